#pragma once

#include "model/cross_file.h"
#include "web/web_access.h"
#include "web/web_share_service.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <functional>
#include <memory>

namespace tembrix {

class FileSaver;
class HttpRequest;
class ReceiveRoutes;

// What one run of the web share (from a start to its stop) offers and who it lets in.
struct WebShareRun
{
    WebShareMode mode = WebShareMode::off;
    // The random first segment of every path: the link cannot be guessed, and nothing outside
    // it is served.
    QString key;
    WebAccess access;
    QList<CrossFile> files; // share mode; ids are random
    QString fingerprint;    // over HTTPS
    bool https = false;

    QString base() const { return QStringLiteral("/s/") + key; }
};

// The pages and downloads of a run, and the uploads it takes: every request of the web share's
// server comes here.
class WebRoutes
{
public:
    // A browser without a session from an address nobody has decided on yet (no PIN set).
    using BrowserWaiting = std::function<void(const QString &address, const QString &kind)>;

    WebRoutes(std::shared_ptr<WebShareRun> run, ReceiveRoutes &receive, FileSaver &saver, BrowserWaiting waiting);

    QCoro::Task<void> handle(HttpRequest &request);

private:
    QCoro::Task<void> handleAdmission(HttpRequest &request, const QString &rest, const QString &address);
    QCoro::Task<void> handlePin(HttpRequest &request, const QString &address);
    QCoro::Task<void> serveFile(HttpRequest &request, const CrossFile &file);
    QCoro::Task<void> serveZip(HttpRequest &request);
    QCoro::Task<void> handleUpload(HttpRequest &request, const WebAccess::Session &session);

    std::shared_ptr<WebShareRun> m_run;
    ReceiveRoutes &m_receive;
    FileSaver &m_saver;
    BrowserWaiting m_waiting;
};

} // namespace tembrix
