#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace tembrix::web_pages {

// A file on offer as its row shows it.
struct SharedItem
{
    QString id;
    QString name;
    qint64 size = 0;
    QString mimeType;
};

// Every page is plain HTML with its style sheet at `base` + "/style.css" (the page's own
// origin, as the Content-Security-Policy allows nothing else), readable on a phone and in both
// colour schemes, and usable without JavaScript. `base` is the share's random path; every name
// and text from outside is escaped here.
QByteArray stylesheet();
// Lists the chosen files' names and sizes in the upload form before it is sent, so this device
// can ask about them before their bytes arrive. The form works without it.
QByteArray uploadScript();
QByteArray sharePage(const QString &base, const QList<SharedItem> &files, const QString &fingerprint);
QByteArray receivePage(const QString &base, const QString &csrfToken, const QString &notice,
                       const QString &fingerprint);
QByteArray pinPage(const QString &base, const QString &error);
// Shown while this device's user decides; reloads itself every few seconds.
QByteArray waitingPage(const QString &base);
QByteArray messagePage(const QString &base, const QString &title, const QString &text);

} // namespace tembrix::web_pages
