#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace tembrix {

class AppServices;

// This device as the this-device card shows it, and where received files go.
class ThisDevice : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(QString alias READ alias NOTIFY changed)
    Q_PROPERTY(QString deviceType READ deviceType NOTIFY changed)
    Q_PROPERTY(QString osLabel READ osLabel NOTIFY changed)
    // The first local IPv4 address, empty when there is none.
    Q_PROPERTY(QString address READ address NOTIFY addressChanged)
    Q_PROPERTY(QString receiveFolder READ receiveFolder CONSTANT)

public:
    explicit ThisDevice(AppServices &container);
    static ThisDevice *create(QQmlEngine *, QJSEngine *);

    QString alias() const;
    QString deviceType() const;
    QString osLabel() const;
    QString address() const { return m_address; }
    QString receiveFolder() const;

    // Reads the addresses again; the cards call it whenever they are shown.
    Q_INVOKABLE void refreshAddress();

Q_SIGNALS:
    void changed();
    void addressChanged();

private:
    AppServices &m_container;
    QString m_address;
};

} // namespace tembrix
