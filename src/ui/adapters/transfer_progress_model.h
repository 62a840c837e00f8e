#pragma once

#include "model/state/progress_state.h"
#include "transfer/transfer_engine.h"

#include "adapters/services_handle.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace tembrix {

// The progress of the transfer on show in one direction, as a list of file rows plus the overall
// figures; a page makes one for the direction it shows. A change to a few entries updates only
// their rows, so a transfer of a thousand files does not rebuild the list on every step.
class TransferProgressModel : public QAbstractListModel
{
    Q_OBJECT
    QML_NAMED_ELEMENT(TransferProgress)

    Q_PROPERTY(tembrix::ServicesHandle *services READ services WRITE setServices NOTIFY servicesChanged REQUIRED)
    // The transfer this device sends rather than the one it receives.
    Q_PROPERTY(bool outgoing READ outgoing WRITE setOutgoing NOTIFY servicesChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(double overall READ overall NOTIFY figuresChanged)
    Q_PROPERTY(bool active READ active NOTIFY figuresChanged)
    // "2.4 MB/s · 12 s left", empty until a speed is known.
    Q_PROPERTY(QString rateLine READ rateLine NOTIFY figuresChanged)
    // Received transfers only: who sends ("From Kim", a peer's alias: plain text), where it
    // stands ("2 of 5 files saved", or who cancelled it), and whether this side may still end it.
    Q_PROPERTY(QString title READ title NOTIFY figuresChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY figuresChanged)
    Q_PROPERTY(bool canCancel READ canCancel NOTIFY figuresChanged)

public:
    enum Role {
        NameRole = Qt::UserRole + 1,
        FileTypeRole,
        SizeRole,
        ProgressRole,
        CompletedRole,
        FailedRole,
        SavedPathRole,
        // The text of a received text message once it is saved; empty for any other row.
        MessageRole,
    };

    explicit TransferProgressModel(QObject *parent = nullptr);

    ServicesHandle *services() const { return m_services; }
    void setServices(ServicesHandle *services);
    bool outgoing() const { return m_outgoing; }
    void setOutgoing(bool outgoing);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_state.files.size()); }
    double overall() const { return m_state.overall; }
    bool active() const { return m_state.active; }
    QString rateLine() const;
    QString title() const;
    QString statusText() const;
    bool canCancel() const;

    // Ends the received transfer on show while it runs; files already saved stay.
    Q_INVOKABLE void cancel();
    // Shows where the received files went; answers the sentence to show when that failed.
    Q_INVOKABLE QString openFolder() const;
    // Puts the whole received text of that row on the clipboard.
    Q_INVOKABLE void copyMessage(int row) const;

Q_SIGNALS:
    void servicesChanged();
    void countChanged();
    void figuresChanged();

private:
    void attach();
    void follow();

    QPointer<ServicesHandle> m_services;
    bool m_outgoing = false;
    QMetaObject::Connection m_watch;
    ProgressState m_state;
    // Of the received transfer on show.
    QString m_sessionId;
    QString m_senderAlias;
    std::optional<TransferOutcome> m_outcome;
    std::optional<Transfer::CancelledBy> m_cancelledBy;
    QHash<QString, QString> m_messages; // saved file id → its text if it is a message, else empty
};

} // namespace tembrix
