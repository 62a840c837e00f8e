#pragma once

#include "adapters/services_handle.h"
#include "web/web_share_service.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace tembrix {

class AppServices;

// The window's side of the browser link: starts sharing the selection or receiving from
// browsers, shows what the link page needs (the link, the fingerprint, who waits to come in) and
// passes the user's answers on. Every controller is a view over the one service, so the one the
// selection panel makes to start a share and the one the window's sheet shows agree.
//
// A browser's address and kind come from the other device: they reach QML as plain text without
// control or format characters, bounded in length.
class WebShareController : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    // The services it works on, from App.services.
    Q_PROPERTY(tembrix::ServicesHandle *services READ servicesHandle WRITE setServices NOTIFY servicesChanged REQUIRED)

    // "off", "share" or "receive".
    Q_PROPERTY(QString mode READ mode NOTIFY stateChanged)
    Q_PROPERTY(bool active READ active NOTIFY stateChanged)
    // A start, restart or stop asked for here has not finished yet.
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    // The link to open on the other device, and the others this device answers on.
    Q_PROPERTY(QString link READ link NOTIFY stateChanged)
    Q_PROPERTY(QStringList otherLinks READ otherLinks NOTIFY stateChanged)
    Q_PROPERTY(bool https READ https NOTIFY stateChanged)
    // The certificate's SHA-256 as browsers show it: upper-case pairs joined by colons.
    Q_PROPERTY(QString fingerprint READ fingerprint NOTIFY stateChanged)
    Q_PROPERTY(bool pinRequired READ pinRequired NOTIFY stateChanged)
    // "3 files · 12.4 MB" while sharing; empty otherwise.
    Q_PROPERTY(QString summary READ summary NOTIFY stateChanged)
    // Browsers waiting to come in, oldest first: {id, address, kind}, plain text.
    Q_PROPERTY(QVariantList waiting READ waiting NOTIFY stateChanged)
    Q_PROPERTY(int admittedCount READ admittedCount NOTIFY stateChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY stateChanged)

public:
    explicit WebShareController(QObject *parent = nullptr);

    ServicesHandle *servicesHandle() const { return m_handle; }
    // Taken once; a controller does not move to other services.
    void setServices(ServicesHandle *handle);

    QString mode() const;
    bool active() const { return m_state.mode != WebShareMode::off; }
    bool busy() const { return m_busy > 0; }
    QString link() const;
    QStringList otherLinks() const;
    bool https() const { return m_state.https; }
    QString fingerprint() const;
    bool pinRequired() const { return m_state.pinRequired; }
    QString summary() const;
    QVariantList waiting() const;
    int admittedCount() const { return int(m_state.admitted.size()); }
    QString errorText() const { return m_state.error; }

    // Starts offering the current selection; `pin` empty for none. With nothing selected a
    // notice says so, nothing starts and the answer is false.
    Q_INVOKABLE bool shareSelection(const QString &pin = {});
    Q_INVOKABLE void receive(const QString &pin = {});
    // The same offer (or receive) again with another PIN, empty for none: every browser comes in
    // anew, which is the point of changing it.
    Q_INVOKABLE void restart(const QString &pin);
    Q_INVOKABLE void stop();
    // The user's answer about a waiting browser. Its row goes at once: a second click on a row
    // already answered does nothing.
    Q_INVOKABLE void answer(const QString &requestId, bool allow);
    Q_INVOKABLE void copyLink();

    // What the service's stateChanged feeds in; the component tests feed states of their own.
    void show(const WebShareState &state);

    // Text from a browser as a screen shows it: control and format characters gone, runs of
    // white space as one space, at most `limit` characters (the last one an ellipsis when cut).
    static QString peerText(const QString &text, int limit);
    // "::ffff:192.168.1.5" as "192.168.1.5"; other addresses as peer text.
    static QString peerAddress(const QString &address);
    // A hex SHA-256 as "AB:CD:…"; anything else as peer text.
    static QString groupedFingerprint(const QString &hex);

Q_SIGNALS:
    void servicesChanged();
    void stateChanged();
    void busyChanged();
    // A share or receive began (or what is on offer changed), or a browser started waiting: the
    // window shows the sheet, so nobody is left at the door unseen.
    void attentionWanted();
    // A transient message for the snack bar.
    void notice(const QString &text);

private:
    QCoro::Task<> run(QCoro::Task<> task);

    QPointer<ServicesHandle> m_handle;
    AppServices *m_container = nullptr;
    WebShareState m_state;
    // Browsers answered here, until the service's state no longer lists them.
    QStringList m_answered;
    int m_busy = 0;
};

} // namespace tembrix
