#pragma once

#include "selection/share_intent_service.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <optional>

class QLocalServer;
class QLocalSocket;

namespace tembrix {

// The files a start of Tembrix was asked to open: absolute paths of files that exist, and how
// many of the arguments had to be left out.
struct LaunchFiles
{
    QStringList paths;
    int unusable = 0; // not found, not readable, or not on this computer (a remote URI)
    int folders = 0;  // folders cannot be sent
    // The desktop's token for bringing a window forward, given to the start that was launched
    // (XDG_ACTIVATION_TOKEN, else DESKTOP_STARTUP_ID); the running window needs it to come to
    // the front on desktops that prevent focus stealing. Empty when there was none.
    QString activationToken;

    bool operator==(const LaunchFiles &) const = default;
};

// The window's arguments, once Qt has taken its own, as files: paths relative to `workingDir`
// and "file:" URIs (how a file manager's "Open with" passes them). Other options are ignored;
// everything after "--" is a file.
LaunchFiles launchFilesFromArguments(const QStringList &arguments, const QString &workingDir);

// The notice for what was left out; empty when nothing was.
QString launchFilesNotice(const LaunchFiles &files);

// How one start hands its files to the running one over the local socket: a 4-byte big-endian
// length, then the body. The answer is a 4-byte big-endian count of the paths taken.
QByteArray encodeLaunchMessage(const LaunchFiles &files);
// The body of a message; none when it breaks the format or its limits.
std::optional<LaunchFiles> decodeLaunchMessage(const QByteArray &body);

// One window per user: the first start listens on a local socket in the user's private runtime
// folder; a later start hands its files (or just a wish to see the window) to it and ends.
// Only the same user's processes are heard: the folder must be private, the socket is the
// owner's alone, and each peer's user id is checked when it connects.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    // A larger message is refused unread: 10,000 paths of 4 KiB take 41 MB.
    static constexpr qint64 kMaxMessageBytes = 64 * 1024 * 1024;
    // Longest path a message may carry, in bytes (the system's own limit).
    static constexpr int kMaxPathBytes = 4096;
    // Longest activation token a message may carry, in bytes; real ones are a few dozen.
    static constexpr int kMaxTokenBytes = 1024;

    enum class Start {
        primary,        // this process runs the window and listens for later starts
        handedOver,     // a running instance took the files; this process ends
        handOverFailed, // an instance runs but did not take the files
        standalone,     // no private runtime folder or socket: this window runs on its own
    };

    // `socketPath` empty: "tembrix-<uid>" in the user's runtime folder.
    explicit SingleInstance(QString socketPath = {}, QObject *parent = nullptr);
    ~SingleInstance() override;

    // $XDG_RUNTIME_DIR (or Qt's runtime folder) + "/tembrix-<uid>"; empty when that folder is
    // not private to this user.
    static QString defaultSocketPath(QString *why = nullptr);

    // Becomes the running instance, or hands `files` to the one that runs. `why` gets the
    // reason for the last two outcomes.
    Start start(const LaunchFiles &files, QString *why = nullptr);

    QString socketPath() const { return m_path; }

Q_SIGNALS:
    // A later start handed these over; no paths when it only wanted the window.
    void launched(const tembrix::LaunchFiles &files);

private:
    void acceptConnections();
    void serve(QLocalSocket *socket);

    QString m_path;
    QPointer<QLocalServer> m_server;
    int m_connections = 0;
};

// The host side of the share channel on the desktop: the files of this start and of later
// starts, as the maps the share service reads. Files that come before the application asks
// for its initial share are answered to that question; later ones arrive as "onShare" calls.
class DesktopShareChannel : public QObject, public ShareChannel
{
    Q_OBJECT
public:
    explicit DesktopShareChannel(QObject *parent = nullptr);

    void share(const QStringList &paths);

    QCoro::Task<QVariant> invokeMethod(QString method) override;
    void setMethodCallHandler(MethodCallHandler handler) override;

private:
    MethodCallHandler m_handler;
    QVariantList m_pending;
    bool m_initialTaken = false;
};

} // namespace tembrix
