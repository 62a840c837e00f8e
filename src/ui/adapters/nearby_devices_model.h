#pragma once

#include "adapters/services_handle.h"
#include "model/device.h"

#include <QAbstractListModel>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <optional>
#include <vector>

namespace tembrix {

class AppServices;

// The send tab's device list: the nearby devices but this one, pinned first, then by alias,
// with their pin and trust marks. The send tab makes its own.
class NearbyDevicesModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT

    // The services it works on, from App.services.
    Q_PROPERTY(tembrix::ServicesHandle *services READ servicesHandle WRITE setServices NOTIFY servicesChanged REQUIRED)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(bool scanning READ scanning NOTIFY scanningChanged)

public:
    enum Role {
        FingerprintRole = Qt::UserRole + 1,
        AliasRole,
        SubtitleRole,
        DeviceTypeRole,
        PinnedRole,
        TrustedRole,
    };

    explicit NearbyDevicesModel(QObject *parent = nullptr);
    // Bound at once, for C++ callers.
    explicit NearbyDevicesModel(AppServices &container, QObject *parent = nullptr);

    ServicesHandle *servicesHandle() const { return m_handle; }
    // Taken once; a controller does not move to other services.
    void setServices(ServicesHandle *handle);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_devices.size()); }
    bool scanning() const;

    // The listed device with this fingerprint, if it is still listed.
    std::optional<Device> device(const QString &fingerprint) const;

    // Runs discovery again; ignored while a run is going on.
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void togglePin(const QString &fingerprint);
    Q_INVOKABLE void toggleTrust(const QString &fingerprint);

    // Changes closer together than this are shown together (tests set it).
    void setFoldInterval(qint64 ms) { m_foldIntervalMs = ms; }
    // The interval models made from now on start with (component tests show every change at once).
    static void setDefaultFoldInterval(qint64 ms) { s_defaultFoldIntervalMs = ms; }

Q_SIGNALS:
    void servicesChanged();
    void countChanged();
    void scanningChanged();

private:
    void bind(AppServices &container);
    void scheduleRebuild();
    void rebuild();
    void applyRows(std::vector<Device> next, bool marksChanged);
    void removeGone(const QHash<QString, qsizetype> &next);
    void moveKept(const std::vector<Device> &next);
    int rowOf(const QString &fingerprint) const;

    QPointer<ServicesHandle> m_handle;
    AppServices *m_container = nullptr;
    // Rows by pointer: a flood inserts and removes rows all over a list of a thousand, and each
    // such edit then shifts pointers rather than whole records.
    std::vector<std::unique_ptr<Device>> m_devices;
    bool m_scanning = false;
    bool m_marksChanged = false;
    static inline qint64 s_defaultFoldIntervalMs = 100;
    qint64 m_foldIntervalMs = s_defaultFoldIntervalMs;
    QTimer m_coalesce;
    QElapsedTimer m_lastRebuild;
};

} // namespace tembrix
