#pragma once

#include "adapters/services_handle.h"
#include "model/transfer_history_entry.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace tembrix {

class AppServices;

// The recorded transfers, newest first, through the history tab's filter. Each tab makes its
// own, so the filter lives as long as the tab.
class HistoryModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT

    // The services it works on, from App.services.
    Q_PROPERTY(tembrix::ServicesHandle *services READ servicesHandle WRITE setServices NOTIFY servicesChanged REQUIRED)
    // "all", "sending" or "receiving".
    Q_PROPERTY(QString filter READ filter WRITE setFilter NOTIFY filterChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    // Whether there is any entry at all, whatever the filter.
    Q_PROPERTY(bool anyEntries READ anyEntries NOTIFY countChanged)

public:
    enum Role {
        SentRole = Qt::UserRole + 1,
        AliasRole,
        SubtitleRole,
        OutcomeRole,
        OutcomeTextRole,
        WhenRole,
        PeerIpRole,
        FilesRole,
        OpenHintRole,
        ErrorTextRole,
    };

    explicit HistoryModel(QObject *parent = nullptr);

    ServicesHandle *servicesHandle() const { return m_handle; }
    // Taken once; a controller does not move to other services.
    void setServices(ServicesHandle *handle);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QString filter() const { return m_filter; }
    void setFilter(const QString &filter);
    int count() const { return int(m_rows.size()); }
    bool anyEntries() const;

    Q_INVOKABLE void clearHistory();

Q_SIGNALS:
    void servicesChanged();
    void filterChanged();
    void countChanged();

private:
    void rebuild();

    QPointer<ServicesHandle> m_handle;
    AppServices *m_container = nullptr;
    QString m_filter = QStringLiteral("all");
    std::vector<TransferHistoryEntry> m_rows;
};

} // namespace tembrix
