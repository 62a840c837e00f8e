/*
 * Builds and reads the pairing link and parses typed addresses. encodePairingPayload form-encodes
 * a fixed list of parameters into the query. decodePairingPayload lets QUrl check the whole link
 * strictly, then takes the still percent-encoded query and splits and form-decodes it itself. It
 * keeps the first value per key, bounds the texts and fills a Device. parseIpLiteral is the one
 * gate for addresses: the link's ip and the host part of parseHostPort must both pass it, so only
 * plain IPv4 or bracketed IPv6 literals come out.
 */
#include "util/pairing_codec.h"

#include "model/dto/register_dto.h"

#include <QByteArray>
#include <QHostAddress>
#include <QStringDecoder>
#include <QUrl>
#include <algorithm>

namespace tembrix {
namespace {

const QString kScheme = QStringLiteral("tembrix");
const QString kHost = QStringLiteral("pair");
// Used by parseHostPort when the typed text has no port.
constexpr int kDefaultPort = 53317;

// Letters, digits and "-._~" pass through formEncode unescaped; every other byte is escaped.
bool keptAsIs(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// E.g. "a b/é" becomes "a+b%2F%C3%A9": the space turns into "+", and each UTF-8 byte of "/" and
// "é" turns into upper-case %XX.
QByteArray formEncode(const QString &text)
{
    static const char hex[] = "0123456789ABCDEF";
    const QByteArray bytes = text.toUtf8();
    QByteArray out;
    out.reserve(bytes.size() * 3);
    for (const char c : bytes) {
        if (keptAsIs(c)) {
            out.append(c);
        } else if (c == ' ') {
            out.append('+');
        } else {
            // The cast is unsigned so that a byte of 0x80 or more yields the indexes 8..15 rather
            // than a negative index where char is signed.
            const auto b = static_cast<unsigned char>(c);
            out.append('%').append(hex[b >> 4]).append(hex[b & 0xf]);
        }
    }
    return out;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// "+" is a space, "%XX" a byte; the bytes must be well-formed UTF-8.
std::optional<QString> formDecode(QByteArrayView encoded)
{
    QByteArray bytes;
    bytes.reserve(encoded.size());
    for (qsizetype i = 0; i < encoded.size(); ++i) {
        const char c = encoded[i];
        if (c == '+') {
            bytes.append(' ');
        } else if (c == '%') {
            // Two hex digits must follow, so a trailing "%" or "%4" fails the whole text.
            if (i + 2 >= encoded.size())
                return std::nullopt;
            const int high = hexValue(encoded[i + 1]);
            const int low = hexValue(encoded[i + 2]);
            if (high < 0 || low < 0)
                return std::nullopt;
            bytes.append(char(high * 16 + low));
            i += 2;
        } else {
            bytes.append(c);
        }
    }
    // Stateless makes a sequence cut off at the end count as an error instead of being held back,
    // so invalid or truncated UTF-8 gives nothing.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// Each key with its first value, in the order given.
std::optional<QList<std::pair<QString, QString>>> formDecodeQuery(const QByteArray &query)
{
    QList<std::pair<QString, QString>> items;
    // An empty query is an empty list, not a failure; the caller then finds its required keys
    // missing.
    if (query.isEmpty())
        return items;
    for (const QByteArray &part : query.split('&')) {
        // Empty parts from "&&" or a trailing "&" are skipped.
        if (part.isEmpty())
            continue;
        const qsizetype eq = part.indexOf('=');
        // The key runs up to the first "=", or is the whole part if there is none. The value is
        // everything after it, so "a=b=c" gives key a and value "b=c". A bare key gets an empty
        // value, matching how the encoder writes empty values.
        const std::optional<QString> key = formDecode(QByteArrayView(part).first(eq < 0 ? part.size() : eq));
        const std::optional<QString> value =
            eq < 0 ? std::optional<QString>(QString()) : formDecode(QByteArrayView(part).sliced(eq + 1));
        // One undecodable key or value rejects the whole query.
        if (!key || !value)
            return std::nullopt;
        // Duplicates stay in the list, and firstValue returns the earliest one.
        items.append({*key, *value});
    }
    return items;
}

std::optional<QString> firstValue(const QList<std::pair<QString, QString>> &items, const QString &key)
{
    for (const auto &[k, v] : items)
        if (k == key)
            return v;
    return std::nullopt;
}

std::optional<int> parseInteger(const QString &text)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? std::optional<int>(value) : std::nullopt;
}

bool onlyCharacters(const QString &text, QLatin1String allowed)
{
    return std::all_of(text.begin(), text.end(), [&](QChar c) { return allowed.contains(c); });
}

// A port as typed: 1 to 5 decimal digits, no sign or spaces, 1..65535.
std::optional<int> parsePort(const QString &text)
{
    // The five-digit limit keeps toInt within range. Leading zeros pass, so "080" is port 80,
    // while "65536" fails the range test.
    if (text.isEmpty() || text.size() > 5 || !onlyCharacters(text, QLatin1String("0123456789")))
        return std::nullopt;
    const int port = text.toInt();
    return port >= 1 && port <= 65535 ? std::optional(port) : std::nullopt;
}

} // namespace

std::optional<QString> parseIpLiteral(const QString &text)
{
    QHostAddress address;
    // Bracketed text is taken as IPv6; a size above 2 rules out an empty "[]".
    if (text.size() > 2 && text.startsWith(QLatin1Char('[')) && text.endsWith(QLatin1Char(']'))) {
        // Hex digits, colons and an IPv4 tail only: no zone ("%eth0"), escapes or spaces.
        const QString inner = text.mid(1, text.size() - 2);
        if (!onlyCharacters(inner, QLatin1String("0123456789abcdefABCDEF:.")) || !address.setAddress(inner) ||
            address.protocol() != QAbstractSocket::IPv6Protocol)
            return std::nullopt;
        // Returns the address as QHostAddress prints it, without the brackets.
        return address.toString();
    }
    // Dotted decimal exactly as it prints: no short, octal, hexadecimal or integer forms that
    // other parsers read as other addresses.
    if (!onlyCharacters(text, QLatin1String("0123456789.")) || !address.setAddress(text) ||
        address.protocol() != QAbstractSocket::IPv4Protocol || address.toString() != text)
        return std::nullopt;
    return text;
}

namespace {

// The address as a link or a typed address writes it: an IPv6 one in brackets.
QString ipLiteralText(const QString &ip)
{
    const QHostAddress address(ip);
    // The startsWith test keeps an already bracketed address from getting a second pair; IPv4 text
    // is returned as is.
    return address.protocol() == QAbstractSocket::IPv6Protocol && !ip.startsWith(QLatin1Char('['))
               ? QLatin1Char('[') + ip + QLatin1Char(']')
               : ip;
}

} // namespace

QString encodePairingPayload(const QString &alias, const QString &fingerprint, bool https, const QString &ip, int port)
{
    // Parameters are written in this order; "v" is always "2.1", and "https" is "1" or "0".
    const std::pair<const char *, QString> params[] = {
        {"v", QStringLiteral("2.1")},
        {"ip", ipLiteralText(ip)},
        {"port", QString::number(port)},
        {"fp", fingerprint},
        {"alias", alias},
        {"https", https ? QStringLiteral("1") : QStringLiteral("0")},
    };
    QByteArray query;
    for (const auto &[key, value] : params) {
        if (!query.isEmpty())
            query.append('&');
        query.append(key);
        // An empty value, such as an empty alias, is written as the key alone, and formDecodeQuery
        // reads that back as an empty value.
        if (!value.isEmpty())
            query.append('=').append(formEncode(value));
    }
    // After form encoding the query holds only ASCII, so fromLatin1 loses nothing; the keys are
    // written unescaped.
    return kScheme + QStringLiteral("://") + kHost + QLatin1Char('?') + QString::fromLatin1(query);
}

std::optional<Device> decodePairingPayload(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    // StrictMode makes QUrl reject text with characters a URL may not hold instead of repairing
    // it.
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    // The comparison ignores case, so a link written in capitals still matches.
    if (url.scheme().toLower() != kScheme || url.host().toLower() != kHost)
        return std::nullopt;

    // FullyEncoded keeps the "%XX" escapes for formDecode, which also reads "+" as a space, as the
    // encoder wrote it.
    const auto items = formDecodeQuery(url.query(QUrl::FullyEncoded).toLatin1());
    if (!items)
        return std::nullopt;
    const std::optional<QString> ip = firstValue(*items, QStringLiteral("ip"));
    const std::optional<QString> portText = firstValue(*items, QStringLiteral("port"));
    const std::optional<QString> fingerprint = firstValue(*items, QStringLiteral("fp"));
    const std::optional<QString> alias = firstValue(*items, QStringLiteral("alias"));
    // An empty value passes for fp and alias; ip must still pass parseIpLiteral below.
    if (!ip || !portText || !fingerprint || !alias)
        return std::nullopt;
    // The same bounds as a registration payload: a link's texts end up in the same places.
    const std::optional<QString> version = firstValue(*items, QStringLiteral("v"));
    // The version may be missing, and a nullopt entry passes the loop.
    for (const std::optional<QString> &value : {fingerprint, alias, version})
        if (value && value->size() > maxAliasLength)
            return std::nullopt;
    // E.g. "port=0" or "port=70000" fails here.
    const std::optional<int> port = parseInteger(*portText);
    if (!port || *port < 1 || *port > 65535)
        return std::nullopt;
    // An address, never a name or anything a URL could read as more than a host.
    const std::optional<QString> address = parseIpLiteral(*ip);
    if (!address)
        return std::nullopt;

    Device device;
    device.ip = *address;
    device.port = *port;
    device.fingerprint = *fingerprint;
    device.alias = *alias;
    device.version = version.value_or(QStringLiteral("2.1"));
    // Only the exact text "1" counts: a missing key, "0" or "true" all mean no HTTPS.
    device.https = firstValue(*items, QStringLiteral("https")) == QStringLiteral("1");
    device.deviceModel = std::nullopt;
    // The link carries no device type, model or download flag, so these get fixed values: desktop,
    // none and false.
    device.deviceType = DeviceType::desktop;
    device.download = false;
    // lastSeen is the time of decoding.
    device.lastSeen = currentTimeMillis();
    return device;
}

std::optional<std::pair<QString, int>> parseHostPort(const QString &text)
{
    const QString trimmed = text.trimmed();
    QString host = trimmed;
    std::optional<QString> portText;
    // The port follows the last colon after the host: after "]" for IPv6, else after the first
    // colon (a second one then fails as no port).
    const qsizetype hostEnd = trimmed.startsWith(QLatin1Char('[')) ? trimmed.indexOf(QLatin1Char(']')) + 1
                                                                   : trimmed.indexOf(QLatin1Char(':'));
    if (hostEnd > 0 && hostEnd < trimmed.size()) {
        // Anything other than a colon after "]", as in "[::1]x", is no address.
        if (trimmed.at(hostEnd) != QLatin1Char(':'))
            return std::nullopt;
        host = trimmed.left(hostEnd);
        portText = trimmed.mid(hostEnd + 1);
    } else if (hostEnd == 0) {
        // Zero comes from a leading colon such as ":80", or from "[" with no "]", where indexOf
        // gives -1 and one is added.
        return std::nullopt;
    }
    const std::optional<QString> address = parseIpLiteral(host);
    // No port text means the default port.
    const std::optional<int> port = portText ? parsePort(*portText) : std::optional(kDefaultPort);
    if (!address || !port)
        return std::nullopt;
    return std::pair{*address, *port};
}

} // namespace tembrix
