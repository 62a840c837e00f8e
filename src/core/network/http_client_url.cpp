#include "network/http_client_url.h"

#include <QUrlQuery>

namespace tembrix {
namespace {

QString encoded(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

} // namespace

QUrl peerUrl(bool https, const QString &host, int port, const QString &path, const UrlQueryItems &query)
{
    // No port would mean the scheme's default: an impossible one gives no URL at all.
    if (port < 1 || port > 65535)
        return {};
    QUrl url;
    url.setScheme(https ? QStringLiteral("https") : QStringLiteral("http"));
    url.setHost(host, QUrl::StrictMode);
    url.setPort(port);
    url.setPath(path, QUrl::StrictMode);
    if (!query.isEmpty()) {
        // Handed over already encoded: QUrlQuery keeps a "%XX" it is given as it is.
        QUrlQuery items;
        for (const auto &[key, value] : query)
            items.addQueryItem(encoded(key), encoded(value));
        url.setQuery(items);
    }
    return url.isValid() && !url.host().isEmpty() ? url : QUrl();
}

QUrl deviceUrl(const Device &device, const QString &path, const UrlQueryItems &query)
{
    return peerUrl(device.https, device.ip, device.port, path, query);
}

} // namespace tembrix
