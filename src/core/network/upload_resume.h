#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <optional>

namespace tembrix::upload_resume {

// Taking a broken upload up where it stopped, between two copies of Tembrix only:
// - the sender puts "resumeUploads": 1 into the "info" of its proposal (a registration payload,
//   whose unknown keys every receiver ignores);
// - a receiver that knows it, and only for such a sender, adds "resumeUploads": 1 beside
//   "sessionId" in its answer, and keeps a broken upload's bytes under their temporary name
//   while it waits for the retry;
// - only with that answer does the sender, before it tries an upload again, ask the route
//   below (same query as the upload) how much the receiver holds ({"offset": n}), then asks
//   again with "offset" and "sha256" (hex) of its own first n bytes; the receiver answers that
//   offset when the digests match and 0 (its bytes dropped) otherwise;
// - the upload then carries the rest of the file and the agreed offset in offsetHeader.
// The route answers 404 "Not found" to anyone else, as an unknown path would.
inline constexpr const char *key = "resumeUploads";
inline constexpr int version = 1;
inline constexpr const char *route = "/upload-resume";
inline const QByteArray offsetHeader = QByteArrayLiteral("X-Tembrix-Offset");

// A byte count as a peer writes it: plain decimal digits, no sign, at most 18 of them.
std::optional<qint64> parseOffset(const QByteArray &text);
std::optional<qint64> parseOffset(const QString &text);
// 64 lower-case hexadecimal digits.
bool isDigestText(const QString &text);

// The SHA-256 (lower-case hex) of the first `length` bytes of `bytes`, else of the file at
// `path`; read and hashed on a worker thread, as the prefix of a large file takes a while.
// Raises FileSystemError when the file cannot be read or is shorter than `length`.
QCoro::Task<QString> prefixDigest(std::optional<QByteArray> bytes, QString path, qint64 length);

} // namespace tembrix::upload_resume
