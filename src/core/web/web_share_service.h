#pragma once

#include "model/cross_file.h"

#include <QCoroTask>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

namespace tembrix {

class FileSaver;
class HistoryService;
class SecurityService;
class ServerService;
class SettingsService;
class TransferEngine;
struct WebShareRun;

// What the browser-facing server is doing: nothing, offering files (share via link), or taking
// files and messages from browsers (receive from a browser). One at a time.
enum class WebShareMode { off, share, receive };

// A browser that asked to come in and waits for this device's user (no PIN set).
struct WebBrowserRequest
{
    QString id;      // random, names the request in answerBrowser()
    QString address; // the browser's address, as seen by the server
    QString kind;    // what it says it is ("Chrome on Android"), plain text, bounded

    bool operator==(const WebBrowserRequest &) const = default;
};

struct WebShareState
{
    WebShareMode mode = WebShareMode::off;
    // The links to open on the other device, one per local address ("http://ADDRESS:PORT/PATH"),
    // the first the most likely; empty while off.
    QList<QString> links;
    quint16 port = 0;
    bool https = false;
    // This device's certificate fingerprint (SHA-256), shown so the user can compare it with
    // what the browser shows; empty over plain HTTP.
    QString fingerprint;
    bool pinRequired = false;
    // The files on offer (share mode).
    QList<CrossFile> shared;
    // Browsers waiting to be let in, oldest first.
    QList<WebBrowserRequest> waiting;
    // Addresses let in (and not sent away since).
    QList<QString> admitted;
    // Why the last start failed, as a sentence for the user; empty otherwise.
    QString error;

    bool operator==(const WebShareState &) const = default;
};

// The small web server of its own (port 53320 by default, the next free one above it when taken)
// that lets any device with a web browser download the files on offer, or upload files and a
// text message to this device. Browser uploads go through the same decision, saving, progress
// and history as a proposal from a peer. Stopping ends every browser session at once.
class WebShareService : public QObject
{
    Q_OBJECT
public:
    WebShareService(SettingsService &settings, SecurityService &security, ServerService &server,
                    HistoryService &history, FileSaver &saver, TransferEngine &engine);
    ~WebShareService() override;

    const WebShareState &state() const;

    // Starts offering `files` (replacing whatever runs). With a PIN, browsers type it instead of
    // waiting for this device's user. Never raises: a failure ends in state().error.
    QCoro::Task<void> startShare(QList<CrossFile> files, std::optional<QString> pin = std::nullopt);
    // Starts taking uploads from browsers (replacing whatever runs).
    QCoro::Task<void> startReceive(std::optional<QString> pin = std::nullopt);
    // Stops the server; every browser session ends at once.
    QCoro::Task<void> stop();
    // Lets a waiting browser in, or sends it away. Unknown ids do nothing.
    void answerBrowser(const QString &requestId, bool allow);

    // Every IPv4 address by default; tests keep to loopback. Takes effect at the next start.
    void setBindAddress(const QHostAddress &address);

Q_SIGNALS:
    void stateChanged();

private:
    QCoro::Task<void> start(std::shared_ptr<WebShareRun> run);
    void closeServer();
    void browserWaiting(const std::shared_ptr<WebShareRun> &run, const QString &address, const QString &kind);

    class Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace tembrix
