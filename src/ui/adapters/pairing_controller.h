#pragma once

#include "adapters/services_handle.h"
#include "host/qr_decoder.h"
#include "model/device.h"
#include "network/probe_requests.h"

#include <QCoroTask>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>
#include <optional>

class QMediaDevices;

namespace tembrix {

class AppServices;

// The pair device page's state and actions; each page makes its own. It starts working once it
// has its services and stops at close() (the page going): an attempt still running then ends
// without touching anything, and its result is dropped. `busy` and `errorText` are shared by the
// scan and the address tab.
class PairingController : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    // The services it works on, from App.services.
    Q_PROPERTY(tembrix::ServicesHandle *services READ servicesHandle WRITE setServices NOTIFY servicesChanged REQUIRED)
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
    explicit PairingController(QObject *parent = nullptr);

    ServicesHandle *servicesHandle() const { return m_handle; }
    // Taken once, and the controller starts; it does not move to other services.
    void setServices(ServicesHandle *handle);

    bool busy() const { return m_busy; }
    QString errorText() const { return m_errorText; }
    QString myLink() const { return m_myLink; }
    bool cameraAvailable() const { return m_cameraAvailable; }
    bool confirming() const { return m_pending.has_value(); }
    QString pendingAlias() const { return m_pending ? m_pending->alias : QString(); }
    QString pendingAddress() const;

    // The page is going: nothing more is done, and what still runs is dropped.
    Q_INVOKABLE void close();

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

    // Attempts and image scans still running, of every page, abandoned ones included (for tests).
    static int tasksRunning() { return s_tasksRunning; }
    // Test seams: the component tests run without a LAN address and with short time-outs. The
    // addresses are read at the next refreshLink().
    static void setLocalIpsForTesting(std::optional<QStringList> ips);
    static void setTimeoutsForTesting(std::optional<PeerTimeouts> timeouts);

Q_SIGNALS:
    void servicesChanged();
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

    QCoro::Task<> connectManualTask(QString host, int port);
    QCoro::Task<> connectParsed(Device device);
    QCoro::Task<> pickTask();
    QCoro::Task<> scanFilesTask(QStringList paths);
    // One image (the clipboard's), decoded off the GUI thread.
    QCoro::Task<> scanOneTask(std::function<QrFileScan()> decode);
    void scanned(const QStringList &codes, const QList<QrFileProblem> &problems);
    // A code found by an explicit scan (an image, the clipboard), or by the camera.
    void offerCodes(const QStringList &texts, bool byCamera);
    void setPending(std::optional<Device> device, const QString &text = {});

    void setBusy(bool busy);
    void setErrorText(const QString &text);
    void rebuildLink();
    void updateCameras();
    PeerTimeouts timeouts() const;

    QPointer<ServicesHandle> m_handle;
    AppServices *m_container = nullptr;
    // From the services' arrival to close(): a task that ends outside it does nothing.
    bool m_open = false;
    bool m_busy = false;
    QString m_errorText;
    QStringList m_localIps;
    QString m_myLink;
    bool m_cameraAvailable = false;
    QMediaDevices *m_mediaDevices = nullptr;
    static inline int s_tasksRunning = 0;
    std::optional<Device> m_pending;
    QString m_pendingText;
    // The code last cancelled: the camera keeps seeing it until it is taken away.
    QString m_cancelledText;
};

} // namespace tembrix
