#pragma once

#include "host/qr_decoder.h"
#include "model/device.h"
#include "network/probe_requests.h"

#include <QCoroTask>
#include <QImage>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>
#include <optional>

class QQmlEngine;
class QJSEngine;
class QMediaDevices;

namespace tembrix {

class AppServices;

// The pair device page's state and actions. The page calls open() when it comes up and close()
// when it goes (a page torn down after its successor came up must not close the successor); an
// attempt still running at close() ends without touching anything, and its result is dropped. `busy` and `errorText`
// are shared by the scan and the address tab.
class PairingController : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(Pairing)
    QML_SINGLETON

    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged)
    // This device's pairing link, rebuilt when the settings change; empty while the machine has
    // no local IPv4 address.
    Q_PROPERTY(QString myLink READ myLink NOTIFY myLinkChanged)
    // Whether the system lists a camera for the live scanner.
    Q_PROPERTY(bool cameraAvailable READ cameraAvailable NOTIFY cameraAvailableChanged)
    // A scanned code waits for the user: the alias and address it names are shown, and nothing
    // is contacted until confirmPending().
    Q_PROPERTY(bool confirming READ confirming NOTIFY pendingChanged)
    Q_PROPERTY(QString pendingAlias READ pendingAlias NOTIFY pendingChanged)
    // "ip:port", an IPv6 address in brackets.
    Q_PROPERTY(QString pendingAddress READ pendingAddress NOTIFY pendingChanged)

public:
    explicit PairingController(AppServices &container);
    ~PairingController() override;
    static PairingController *create(QQmlEngine *, QJSEngine *);
    // The instance QML made, or null before the first page.
    static PairingController *current();

    bool busy() const { return m_busy; }
    QString errorText() const { return m_errorText; }
    QString myLink() const { return m_myLink; }
    bool cameraAvailable() const { return m_cameraAvailable; }
    bool confirming() const { return m_pending.has_value(); }
    QString pendingAlias() const { return m_pending ? m_pending->alias : QString(); }
    QString pendingAddress() const;

    // A page came up: a fresh state. Answers the page's number for close().
    Q_INVOKABLE int open();
    // That page went; a page that is no longer the current one changes nothing.
    Q_INVOKABLE void close(int page);

    // The address tab's Connect (or its field's done key): "host" or "host:port".
    Q_INVOKABLE void connectManual(const QString &text);
    // One detection event of the camera, one text per code: the first pairing link among them
    // waits for the user's confirmation; texts that are no pairing link are passed over without
    // a word, and so is the code the user just cancelled while it stays in front of the camera.
    Q_INVOKABLE void codesDetected(const QStringList &texts);
    // The user's answer about the scanned code: connect to it, or drop it.
    Q_INVOKABLE void confirmPending();
    Q_INVOKABLE void cancelPending();
    // "Scan from image…": the desktop's file dialog, or Qt's own through imageDialogRequested.
    Q_INVOKABLE void pickImage();
    // An image file chosen in a dialog, scanned like a camera frame.
    Q_INVOKABLE void scanImageFile(const QUrl &url);
    // "Paste": an image, an image file or a pairing link from the clipboard.
    Q_INVOKABLE void pasteFromClipboard();
    Q_INVOKABLE void copyLink();
    // Reads the local addresses again (the My QR tab asks each time it is shown).
    Q_INVOKABLE void refreshLink();

    // Attempts and image scans still running, abandoned ones included (for tests).
    int tasksRunning() const { return m_tasksRunning; }
    // Test seams: the component tests run without a LAN address and with short time-outs.
    static void setLocalIpsForTesting(std::optional<QStringList> ips);
    static void setTimeoutsForTesting(std::optional<PeerTimeouts> timeouts);

Q_SIGNALS:
    void busyChanged();
    void errorTextChanged();
    void myLinkChanged();
    void cameraAvailableChanged();
    void pendingChanged();
    // The peer is registered and remembered: the page closes.
    void paired(const QString &fingerprint, const QString &alias);
    // A transient message for the snack bar.
    void notice(const QString &text);
    // No desktop portal answered: the page opens Qt's own file dialog and answers through
    // scanImageFile.
    void imageDialogRequested(const QString &title, const QStringList &nameFilters);

private:
    class TaskScope;

    QCoro::Task<> connectManualTask(QString host, int port, int page);
    QCoro::Task<> connectParsed(Device device, int page);
    QCoro::Task<> pickTask(int page);
    QCoro::Task<> scanFilesTask(QStringList paths, int page);
    // One image (the clipboard's), decoded off the GUI thread.
    QCoro::Task<> scanOneTask(std::function<QrFileScan()> decode, int page);
    void scanned(const QStringList &codes, const QList<QrFileProblem> &problems);
    // A code found by an explicit scan (an image, the clipboard), or by the camera.
    void offerCodes(const QStringList &texts, bool byCamera);
    void setPending(std::optional<Device> device, const QString &text = {});
    bool isCurrent(int page) const { return m_open && m_page == page; }
    void setBusy(bool busy);
    void setErrorText(const QString &text);
    void rebuildLink();
    void updateCameras();
    PeerTimeouts timeouts() const;

    AppServices &m_container;
    // Counts the pages: a task started for one page does nothing once another number is current.
    int m_page = 0;
    bool m_open = false;
    bool m_busy = false;
    QString m_errorText;
    QStringList m_localIps;
    QString m_myLink;
    bool m_cameraAvailable = false;
    QMediaDevices *m_mediaDevices = nullptr;
    int m_tasksRunning = 0;
    std::optional<Device> m_pending;
    QString m_pendingText;
    // The code last cancelled: the camera keeps seeing it until it is taken away.
    QString m_cancelledText;
};

} // namespace tembrix
