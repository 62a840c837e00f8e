#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace tembrix::web_rules {

// Text for an HTML page: every character that could open markup or end an attribute escaped.
QString htmlEscape(const QString &text);

// A Content-Disposition value naming `fileName`: an ASCII fallback in `filename` and the exact
// name percent-encoded in `filename*` (RFC 6266, RFC 5987), so no name can break the header.
QByteArray contentDisposition(const QString &fileName, bool attachment = true);

// The Content-Type for a file served by its name; text is labelled UTF-8.
QByteArray contentTypeFor(const QString &fileName);

// What a Range header asks of a body of `size` bytes: the whole body, one inclusive range, or
// nothing that can be served (answered 416). Several ranges or a malformed header mean the
// whole body, as the header may then be ignored.
struct ByteRange
{
    qint64 first = 0;
    qint64 last = 0;
    bool operator==(const ByteRange &) const = default;
};
struct RangeRequest
{
    enum class Kind { whole, range, unsatisfiable } kind = Kind::whole;
    ByteRange range;
};
RangeRequest parseRange(const std::optional<QByteArray> &header, qint64 size);

// The value of the cookie `name` in a Cookie header; none when absent.
std::optional<QByteArray> cookieValue(const std::optional<QByteArray> &header, const QByteArray &name);

// "Chrome on Android" and the like from a User-Agent, for the user to tell browsers apart;
// plain text, at most a few words.
QString browserKind(const std::optional<QByteArray> &userAgent);

// A fingerprint as browsers show it: pairs of upper-case hex digits joined by colons.
QString fingerprintForDisplay(const QString &fingerprint);

// A random id of `bytes` bytes as lower-case hex, from the system's secure source.
QString randomId(int bytes = 16);

// Compares secrets in time that does not depend on where they differ.
bool sameSecret(const QByteArray &a, const QByteArray &b);

} // namespace tembrix::web_rules
