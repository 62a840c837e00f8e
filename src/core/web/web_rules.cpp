/*
 * Standalone helpers the web share uses to build responses and read requests. They escape text for
 * HTML, build Content-Disposition and Content-Type values, parse a single byte Range header, read
 * one cookie, name a browser from its User-Agent, group a hex fingerprint into pairs, make random
 * hex ids and compare secrets. Each function keeps no state; only randomId draws on the system
 * random generator.
 */
#include "web/web_rules.h"

#include "util/file_category.h"

#include <QRandomGenerator>
#include <QRegularExpression>

namespace tembrix::web_rules {

QString htmlEscape(const QString &text)
{
    QString out;
    // Reserving an eighth extra is only a size hint for entity expansion; longer output simply
    // grows.
    out.reserve(text.size() + text.size() / 8);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&':
            out += QLatin1String("&amp;");
            break;
        case '<':
            out += QLatin1String("&lt;");
            break;
        case '>':
            out += QLatin1String("&gt;");
            break;
        case '"':
            out += QLatin1String("&quot;");
            break;
        case '\'':
            out += QLatin1String("&#39;");
            break;
        default:
            // Control and format characters (bidirectional overrides among them) would let a
            // name pose as another; they are shown as nothing.
            if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
                continue;
            out += c;
        }
    }
    return out;
}

QByteArray contentDisposition(const QString &fileName, bool attachment)
{
    QByteArray fallback;
    for (const QChar c : fileName) {
        const char16_t u = c.unicode();
        // The quoted fallback keeps printable ASCII except characters that could end or confuse
        // the quoted value; every other UTF-16 unit, each half of a surrogate pair included,
        // becomes one underscore, so "ä.txt" gives "_.txt".
        const bool plain = u >= 0x20 && u < 0x7f && u != '"' && u != '\\' && u != '%' && u != ';';
        fallback += plain ? char(u) : '_';
    }
    // An empty name still yields filename="file", though filename* stays empty.
    if (fallback.isEmpty())
        fallback = "file";
    // RFC 5987 attr-char: ALPHA / DIGIT / "!#$&+-.^_`|~"; everything else percent-encoded.
    const QByteArray exact = fileName.toUtf8().toPercentEncoding("!#$&+.^_`|~");
    return (attachment ? QByteArrayLiteral("attachment") : QByteArrayLiteral("inline")) + "; filename=\"" + fallback +
           "\"; filename*=UTF-8''" + exact;
}

QByteArray contentTypeFor(const QString &fileName)
{
    QByteArray type = resolveMimeType(fileName).toLatin1();
    // A type we could not make into a header value is no type at all.
    for (const char c : type) {
        // Where char is signed, bytes of 0x80 and above are negative and caught by the first test.
        if (c <= ' ' || c == ';' || c == ',' || c == '"' || c >= 0x7f)
            return QByteArrayLiteral("application/octet-stream");
    }
    if (type.startsWith("text/"))
        type += "; charset=utf-8";
    return type;
}

// Only a single range is honoured. Anything malformed or multi-range falls back to whole, so the
// full body is sent. A well-formed start at or past the end, or an empty suffix, is unsatisfiable
// instead.
RangeRequest parseRange(const std::optional<QByteArray> &header, qint64 size)
{
    RangeRequest whole;
    if (!header)
        return whole;
    const QByteArray value = header->trimmed();
    if (!value.startsWith("bytes=") || value.contains(','))
        return whole;
    const QByteArray ranges = value.mid(6).trimmed();
    const qsizetype dash = ranges.indexOf('-');
    if (dash < 0)
        return whole;
    const QByteArray a = ranges.left(dash).trimmed();
    const QByteArray b = ranges.mid(dash + 1).trimmed();
    const auto number = [](const QByteArray &digits) -> std::optional<qint64> {
        // At most 18 digits keeps toLongLong within qint64.
        if (digits.isEmpty() || digits.size() > 18)
            return std::nullopt;
        for (const char c : digits) {
            if (c < '0' || c > '9')
                return std::nullopt;
        }
        return digits.toLongLong();
    };
    RangeRequest r;
    r.kind = RangeRequest::Kind::range;
    if (a.isEmpty()) {
        // The last N bytes.
        const std::optional<qint64> n = number(b);
        if (!n)
            return whole;
        // "bytes=-0", or any suffix on an empty file, cannot be met.
        if (*n == 0 || size == 0)
            return {RangeRequest::Kind::unsatisfiable, {}};
        // With size 1000, "bytes=-200" gives 800 to 999, and "bytes=-5000" is clamped to 0 to 999.
        r.range = {std::max<qint64>(0, size - *n), size - 1};
        return r;
    }
    const std::optional<qint64> first = number(a);
    // An open end means the last byte; on an empty file that is -1, but the start check below
    // rejects it first.
    const std::optional<qint64> last = b.isEmpty() ? std::optional<qint64>(size - 1) : number(b);
    if (!first || !last)
        return whole;
    if (*first >= size)
        return {RangeRequest::Kind::unsatisfiable, {}};
    if (*last < *first)
        return whole;
    // With size 1000, "bytes=900-2000" is clamped to 900 to 999, while "bytes=500-100" was served
    // whole above.
    r.range = {*first, std::min(*last, size - 1)};
    return r;
}

std::optional<QByteArray> cookieValue(const std::optional<QByteArray> &header, const QByteArray &name)
{
    if (!header)
        return std::nullopt;
    for (const QByteArray &pair : header->split(';')) {
        const QByteArray item = pair.trimmed();
        const qsizetype eq = item.indexOf('=');
        // eq > 0 skips items with no name; the first matching pair wins, and its value is returned
        // without unquoting.
        if (eq > 0 && item.left(eq).trimmed() == name)
            return item.mid(eq + 1).trimmed();
    }
    return std::nullopt;
}

QString browserKind(const std::optional<QByteArray> &userAgent)
{
    // Only the first 512 bytes are examined.
    const QString ua = userAgent ? QString::fromLatin1(userAgent->left(512)) : QString();
    QString browser = QStringLiteral("Browser");
    // The order matters: Edge and Opera strings also carry Chrome/ and Safari/, and Chrome's
    // carries Safari/; likewise Android is tested before Linux.
    if (ua.contains(QLatin1String("Edg/")))
        browser = QStringLiteral("Edge");
    else if (ua.contains(QLatin1String("OPR/")))
        browser = QStringLiteral("Opera");
    else if (ua.contains(QLatin1String("Firefox/")))
        browser = QStringLiteral("Firefox");
    else if (ua.contains(QLatin1String("Chrome/")) || ua.contains(QLatin1String("Chromium/")))
        browser = QStringLiteral("Chrome");
    else if (ua.contains(QLatin1String("Safari/")))
        browser = QStringLiteral("Safari");
    QString system;
    if (ua.contains(QLatin1String("Android")))
        system = QStringLiteral("Android");
    else if (ua.contains(QLatin1String("iPhone")) || ua.contains(QLatin1String("iPad")))
        system = QStringLiteral("iOS");
    else if (ua.contains(QLatin1String("Windows")))
        system = QStringLiteral("Windows");
    else if (ua.contains(QLatin1String("Mac OS X")))
        system = QStringLiteral("macOS");
    else if (ua.contains(QLatin1String("CrOS")))
        system = QStringLiteral("ChromeOS");
    else if (ua.contains(QLatin1String("Linux")))
        system = QStringLiteral("Linux");
    return system.isEmpty() ? browser : browser + QStringLiteral(" on ") + system;
}

QString fingerprintForDisplay(const QString &fingerprint)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9a-fA-F]+$"));
    // Anything but an even-length hex string comes back unchanged; "ab12" becomes "AB:12".
    if (fingerprint.size() % 2 != 0 || !hex.match(fingerprint).hasMatch())
        return fingerprint;
    QStringList pairs;
    for (qsizetype i = 0; i < fingerprint.size(); i += 2)
        pairs.append(fingerprint.mid(i, 2).toUpper());
    return pairs.join(QLatin1Char(':'));
}

QString randomId(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(raw.begin(), raw.end());
    // Hex doubles the length: 16 bytes give 32 characters.
    return QString::fromLatin1(raw.toHex());
}

bool sameSecret(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    // Differences are OR-ed over every byte without stopping early, so after the length check the
    // time does not depend on where the inputs differ.
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

} // namespace tembrix::web_rules
