/*
 * Helpers for resuming an upload: they parse a peer's byte offset, check SHA-256 hex text and hash
 * a prefix of a buffer or file without blocking the event loop. prefixDigest hands the read and
 * the hash to the global thread pool and waits on a QFuture that a QPromise completes. It then
 * turns any problem the worker recorded into a FileSystemError.
 */
#include "network/upload_resume.h"

#include "base/platform_errors.h"

#include <QCoroFuture>
#include <QCryptographicHash>
#include <QFile>
#include <QPromise>
#include <QThreadPool>
#include <memory>

namespace tembrix::upload_resume {

// Only digits are accepted, so "-1", "+5", " 5" and "" give nothing. "0" gives 0 and "007" gives
// 7.
std::optional<qint64> parseOffset(const QByteArray &text)
{
    // 18 digits stay below 2^63 whatever they are.
    if (text.isEmpty() || text.size() > 18)
        return std::nullopt;
    qint64 value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// The length is checked before toLatin1 converts the text. A character outside Latin-1 cannot come
// out as a digit, so it is rejected.
std::optional<qint64> parseOffset(const QString &text)
{
    if (text.size() > 18)
        return std::nullopt;
    return parseOffset(text.toLatin1());
}

bool isDigestText(const QString &text)
{
    // Upper-case hex is refused, since 'A' to 'F' fall outside both ranges.
    if (text.size() != 64)
        return false;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f')))
            return false;
    }
    return true;
}

QCoro::Task<QString> prefixDigest(std::optional<QByteArray> bytes, QString path, qint64 length)
{
    struct Outcome
    {
        QString digest;
        QString problem;
    };
    // The outcome and the promise are shared with the pool task, so both outlive whichever side
    // finishes first.
    auto outcome = std::make_shared<Outcome>();
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> done = promise->future();
    // Calling start() before the handoff marks the future as running, so awaiting it waits for
    // finish().
    promise->start();
    QThreadPool::globalInstance()->start([promise, outcome, bytes = std::move(bytes), path, length] {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        if (bytes) {
            // Ten bytes in memory with a length of 12 record a problem. A length of 4 hashes only
            // the first 4 bytes.
            if (length > bytes->size())
                outcome->problem = QStringLiteral("Only %1 bytes to hash, not %2").arg(bytes->size()).arg(length);
            else
                hash.addData(QByteArrayView(*bytes).first(length));
        } else {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) {
                outcome->problem = QStringLiteral("Cannot read %1: %2").arg(path, file.errorString());
            } else {
                constexpr qint64 kBlock = 1 << 20;
                QByteArray block(kBlock, Qt::Uninitialized);
                qint64 left = length;
                // Each step reads at most 1 MiB and never past `length`, so a longer file hashes
                // only its prefix. A read of 0 or -1 before `length` is reached means the file is
                // short or failing.
                while (left > 0) {
                    const qint64 got = file.read(block.data(), std::min(left, kBlock));
                    if (got <= 0) {
                        outcome->problem = QStringLiteral("Cannot read %1: it ended early").arg(path);
                        break;
                    }
                    hash.addData(QByteArrayView(block.constData(), got));
                    left -= got;
                }
            }
        }
        if (outcome->problem.isEmpty())
            outcome->digest = QString::fromLatin1(hash.result().toHex());
        // finish() runs on every path, so the await below always resumes.
        promise->finish();
    });
    co_await done;
    // The exception is raised here, on the awaiting side, rather than on the worker thread.
    if (!outcome->problem.isEmpty())
        throw FileSystemError(outcome->problem, path);
    co_return outcome->digest;
}

} // namespace tembrix::upload_resume
