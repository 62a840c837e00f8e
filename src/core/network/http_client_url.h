#pragma once

#include "model/device.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <utility>

namespace tembrix {

using UrlQueryItems = QList<std::pair<QString, QString>>;

// A request URL made from its parts, never by pasting text: the host is set as a host (an IPv6
// address gets its brackets) and every query key and value is percent-encoded, "+" included,
// which the server would read as a space. Text that is no host, or a port outside 1..65535,
// gives an empty URL, which the client refuses.
QUrl peerUrl(bool https, const QString &host, int port, const QString &path, const UrlQueryItems &query = {});

// `path` (and `query`) on a known device, over the scheme it was found with.
QUrl deviceUrl(const Device &device, const QString &path, const UrlQueryItems &query = {});

} // namespace tembrix
