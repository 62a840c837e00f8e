#pragma once

#include "adapters/services_handle.h"

#include "model/cross_file.h"
#include "model/device.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>
#include <optional>

class QQmlEngine;
class QJSEngine;

namespace tembrix {

class AppServices;

// The progress page's side of a send: which device and files the page was opened for, the
// stage of the send, and the page's three actions. The window makes one and hands it to each
// progress page it opens.
class SendProgress : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    // The services it works on, from App.services.
    Q_PROPERTY(tembrix::ServicesHandle *services READ servicesHandle WRITE setServices NOTIFY servicesChanged REQUIRED)

    Q_PROPERTY(QString deviceAlias READ deviceAlias NOTIFY pageChanged)
    // "none", "preparing", "uploading", "completed", "failed" or "cancelled".
    Q_PROPERTY(QString status READ status NOTIFY stateChanged)
    Q_PROPERTY(bool running READ running NOTIFY stateChanged)
    // Uploading with every byte out: the receiver is storing the files before it answers.
    Q_PROPERTY(bool finishing READ finishing NOTIFY stateChanged)
    Q_PROPERTY(bool finished READ finished NOTIFY stateChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY stateChanged)
    Q_PROPERTY(QString closeLabel READ closeLabel NOTIFY stateChanged)

public:
    explicit SendProgress(QObject *parent = nullptr);

    ServicesHandle *servicesHandle() const { return m_handle; }
    // Taken once; a controller does not move to other services.
    void setServices(ServicesHandle *handle);

    QString deviceAlias() const { return m_device ? m_device->alias : QString(); }
    QString status() const;
    bool running() const;
    bool finishing() const;
    bool finished() const;
    QString errorText() const;
    QString closeLabel() const;

    // A device tile was tapped. Takes the selection as it is now and answers true when the
    // progress page should open; otherwise a notice says why not.
    Q_INVOKABLE bool prepare(const QString &fingerprint);
    // The page is up: starts the send, once per prepare().
    Q_INVOKABLE void start();
    Q_INVOKABLE void cancel();
    // Ends the page: lets the send go, then asks the screen to close every page.
    Q_INVOKABLE void close();

Q_SIGNALS:
    void servicesChanged();
    void pageChanged();
    void stateChanged();
    void notice(const QString &text);
    void closeRequested();

private:
    QCoro::Task<> send(Device device, QList<CrossFile> files);
    QCoro::Task<> dismiss(Device device);

    QPointer<ServicesHandle> m_handle;
    AppServices *m_container = nullptr;
    std::optional<Device> m_device;
    QList<CrossFile> m_files;
    bool m_started = false;
};

} // namespace tembrix
