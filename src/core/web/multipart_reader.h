#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <functional>
#include <optional>

namespace tembrix {

// A multipart/form-data body read part by part as it arrives, so a part of any size passes
// through in pieces. Part headers are bounded; anything that breaks the framing raises
// DecodeError.
class MultipartReader
{
public:
    using Source = std::function<QCoro::Task<std::optional<QByteArray>>()>;

    // The headers of all parts of one body together, and the text before the first part.
    static constexpr qsizetype kMaxPartHeaderBytes = 8 * 1024;
    static constexpr qsizetype kMaxPreambleBytes = 4 * 1024;

    struct Part
    {
        QString name;
        std::optional<QString> fileName; // as sent: a browser gives the base name
        QByteArray contentType;
    };

    // The boundary of a "multipart/form-data; boundary=…" Content-Type, when it is one a
    // sender may use (1 to 70 characters of the permitted set); none otherwise.
    static std::optional<QByteArray> boundaryOf(const std::optional<QByteArray> &contentType);

    MultipartReader(const QByteArray &boundary, Source source);

    // The next part's headers, skipping what is left of the current part; none after the
    // closing boundary.
    QCoro::Task<std::optional<Part>> nextPart();
    // The next piece of the current part's body; none at its end.
    QCoro::Task<std::optional<QByteArray>> readBody();

private:
    QCoro::Task<bool> fill();

    QByteArray m_delimiter; // CRLF "--" boundary
    Source m_source;
    QByteArray m_buffer;
    bool m_sourceDone = false;
    bool m_started = false;
    bool m_inBody = false;
    bool m_finished = false;
};

} // namespace tembrix
