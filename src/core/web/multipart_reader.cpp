/*
 * Reads a multipart/form-data body bit by bit from an awaited chunk source. boundaryOf checks the
 * Content-Type and takes the boundary out of it with headerParameter. The reader keeps one buffer,
 * topped up by fill, and scans it for the CRLF "--" boundary delimiter. nextPart and readBody take
 * turns: nextPart consumes a boundary and the header block after it and sets m_inBody, and
 * readBody hands out body pieces until the delimiter and then clears it. nextPart first drains any
 * body the caller left unread, and after the closing "--" it returns none for good.
 */
#include "web/multipart_reader.h"

#include "base/errors.h"

namespace tembrix {

namespace {

// The value of `key` in a header's parameters (`; key="value"` or `; key=value`), with the
// quoted-string escapes undone.
std::optional<QByteArray> headerParameter(const QByteArray &header, const QByteArray &key)
{
    // Parameters start after the first ';', so the media type itself is never read as a name. Each
    // pass of the loop consumes one name=value pair and moves i to the ';' after it, or to -1 when
    // there is none, which ends the loop.
    qsizetype i = header.indexOf(';');
    while (i >= 0 && i < header.size()) {
        ++i;
        while (i < header.size() && (header[i] == ' ' || header[i] == '\t'))
            ++i;
        // A parameter with no '=' ends the search with no result, even if the key would come
        // later.
        const qsizetype eq = header.indexOf('=', i);
        if (eq < 0)
            return std::nullopt;
        const QByteArray name = header.mid(i, eq - i).trimmed().toLower();
        qsizetype j = eq + 1;
        QByteArray value;
        // A quoted value runs to the next unescaped '"'. A backslash is dropped and the byte after
        // it is kept, so `name="a\"b"` gives a"b.
        if (j < header.size() && header[j] == '"') {
            ++j;
            while (j < header.size() && header[j] != '"') {
                if (header[j] == '\\' && j + 1 < header.size())
                    ++j;
                value += header[j++];
            }
            const qsizetype next = header.indexOf(';', j);
            i = next;
        } else {
            const qsizetype next = header.indexOf(';', j);
            // An unquoted value runs to the next ';' and is trimmed. In `multipart/form-data;
            // boundary=abc`, for example, it runs to the end and gives abc.
            value = header.mid(j, next < 0 ? -1 : next - j).trimmed();
            i = next;
        }
        // Names are compared after lowercasing, so `Boundary=` matches "boundary". The first
        // matching pair wins.
        if (name == key)
            return value;
    }
    return std::nullopt;
}

bool isBoundaryChar(char c)
{
    // Digits, ASCII letters and the listed punctuation (space included) pass. Any other byte makes
    // boundaryOf refuse the whole Content-Type.
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           QByteArrayView("'()+_,-./:=? ").contains(c);
}

} // namespace

std::optional<QByteArray> MultipartReader::boundaryOf(const std::optional<QByteArray> &contentType)
{
    // Only a type that starts with multipart/form-data after trimming and lowercasing is read; any
    // other multipart subtype gives none.
    if (!contentType || !contentType->trimmed().toLower().startsWith("multipart/form-data"))
        return std::nullopt;
    const std::optional<QByteArray> boundary = headerParameter(*contentType, "boundary");
    // An empty boundary, one of more than 70 bytes, or one ending in a space is refused before its
    // characters are checked.
    if (!boundary || boundary->isEmpty() || boundary->size() > 70 || boundary->endsWith(' '))
        return std::nullopt;
    for (const char c : *boundary) {
        if (!isBoundaryChar(c))
            return std::nullopt;
    }
    return boundary;
}

// The delimiter carries the leading line break, so `--boundary` that does not start a line passes
// through as data.
MultipartReader::MultipartReader(const QByteArray &boundary, Source source)
    : m_delimiter("\r\n--" + boundary)
    , m_source(std::move(source))
    // The first boundary need not follow a line break: one is put before the body so that every
    // boundary is found the same way.
    , m_buffer("\r\n")
{}

QCoro::Task<bool> MultipartReader::fill()
{
    // Once the source has reported its end it is not awaited again, and every later call returns
    // false.
    if (m_sourceDone)
        co_return false;
    // A chunk is appended whole after the bytes not yet consumed; a none from the source marks its
    // end.
    std::optional<QByteArray> chunk = co_await m_source();
    if (!chunk) {
        m_sourceDone = true;
        co_return false;
    }
    m_buffer += *chunk;
    co_return true;
}

QCoro::Task<std::optional<MultipartReader::Part>> MultipartReader::nextPart()
{
    // After the closing delimiter the reader stays finished and never touches the source again.
    if (m_finished)
        co_return std::nullopt;
    // If the caller moves on before reading a part's body to its end, the rest is read and thrown
    // away here, so the buffer starts just after the next delimiter.
    if (m_inBody) {
        for (;;) {
            const std::optional<QByteArray> rest = co_await readBody();
            if (!rest)
                break;
        }
    }
    if (!m_started) {
        // The preamble, bounded, up to the first boundary.
        qsizetype at;
        while ((at = m_buffer.indexOf(m_delimiter)) < 0) {
            // The preamble search gives up once the buffer holds more than the preamble allowance
            // plus one delimiter without a match. For boundary abc (delimiter "\r\n--abc", 7
            // bytes), that is more than 4103 bytes.
            if (m_buffer.size() > kMaxPreambleBytes + m_delimiter.size())
                throw DecodeError(QStringLiteral("Multipart body has no boundary where it should"));
            const bool more = co_await fill();
            if (!more)
                throw DecodeError(QStringLiteral("Multipart body has no boundary"));
        }
        // Everything up to and including the first delimiter is dropped. The CRLF put in by the
        // constructor lets a boundary on the body's very first line match here.
        m_buffer.remove(0, at + m_delimiter.size());
        m_started = true;
    }
    // After a boundary: "--" ends the body, a line break starts a part's headers.
    while (m_buffer.size() < 2) {
        // Two bytes are needed to tell "--" (end of body) apart from the padding or line break
        // that opens a part.
        const bool more = co_await fill();
        if (!more)
            throw DecodeError(QStringLiteral("Multipart body ends early"));
    }
    // The closing delimiter sets m_finished; any epilogue after it is left unread.
    if (m_buffer.startsWith("--")) {
        m_finished = true;
        co_return std::nullopt;
    }
    // Transport padding (spaces and tabs) may stand before the line break.
    qsizetype end;
    // The header block ends at the first blank line. The reader waits for more data only while the
    // buffer is within kMaxPartHeaderBytes.
    while ((end = m_buffer.indexOf("\r\n\r\n")) < 0) {
        if (m_buffer.size() > kMaxPartHeaderBytes)
            throw DecodeError(QStringLiteral("Multipart part headers are too long"));
        const bool more = co_await fill();
        if (!more)
            throw DecodeError(QStringLiteral("Multipart body ends early"));
    }
    // If one large chunk pushed the buffer past the limit, a blank line found beyond
    // kMaxPartHeaderBytes is still refused.
    if (end > kMaxPartHeaderBytes)
        throw DecodeError(QStringLiteral("Multipart part headers are too long"));
    const QByteArray head = m_buffer.left(end);
    m_buffer.remove(0, end + 4);
    // The block is split on '\n'. The first piece is whatever followed the boundary on its own
    // line, and only padding is allowed there. For example, `  \r\nContent-Disposition: form-data;
    // name="a"` gives "  \r" and then the header line.
    const QList<QByteArray> lines = head.split('\n');
    if (!lines.first().trimmed().isEmpty())
        throw DecodeError(QStringLiteral("Multipart boundary is followed by text"));
    Part part;
    bool disposition = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // A trailing '\r' is cut so CRLF lines parse. A line with no ':' or with an empty name
        // before it is refused.
        const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            throw DecodeError(QStringLiteral("Multipart part header is malformed"));
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "content-disposition") {
            if (!value.toLower().startsWith("form-data"))
                throw DecodeError(QStringLiteral("Multipart part is not form data"));
            disposition = true;
            // A missing name parameter gives an empty name. A filename parameter, even an empty
            // one, makes fileName present, which callers use to tell file inputs from fields.
            part.name = QString::fromUtf8(headerParameter(value, "name").value_or(QByteArray()));
            if (const auto file = headerParameter(value, "filename"))
                part.fileName = QString::fromUtf8(*file);
        } else if (name == "content-type") {
            part.contentType = value;
        }
    }
    // A part without Content-Disposition is refused. Headers other than that one and Content-Type
    // are ignored.
    if (!disposition)
        throw DecodeError(QStringLiteral("Multipart part has no name"));
    // From here readBody hands out this part's bytes; m_inBody stays set until the part's
    // delimiter is consumed.
    m_inBody = true;
    co_return part;
}

QCoro::Task<std::optional<QByteArray>> MultipartReader::readBody()
{
    // Between parts, or after the end, there is nothing to read.
    if (!m_inBody)
        co_return std::nullopt;
    while (true) {
        const qsizetype at = m_buffer.indexOf(m_delimiter);
        if (at >= 0) {
            // Bytes before a found delimiter end the part. The delimiter is consumed and, if there
            // were such bytes, put back. The next call then finds it at offset 0, gets an empty
            // piece and returns none, so the end of a part is always signalled by a separate none.
            QByteArray piece = m_buffer.left(at);
            m_buffer.remove(0, at + m_delimiter.size());
            m_inBody = false;
            if (piece.isEmpty())
                co_return std::nullopt;
            // The part's end is known: the next read says so.
            m_inBody = true;
            m_buffer.prepend(m_delimiter);
            co_return piece;
        }
        // Everything but a tail that could be the start of the delimiter is body.
        const qsizetype safe = m_buffer.size() - (m_delimiter.size() - 1);
        if (safe > 0) {
            QByteArray piece = m_buffer.left(safe);
            m_buffer.remove(0, safe);
            co_return piece;
        }
        // The buffer is too short to release anything, so more is read. A source that ends inside
        // a part is a framing error.
        const bool more = co_await fill();
        if (!more)
            throw DecodeError(QStringLiteral("Multipart body ends early"));
    }
}

} // namespace tembrix
