#pragma once

#include "adapters/services_handle.h"

#include "model/cross_file.h"
#include "model/device.h"

#include <QAbstractListModel>
#include <QCoroTask>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QtQml/qqmlregistration.h>
#include <vector>

namespace tembrix {

class AppServices;
class GroupSendMember;

// The group progress page's side of a send to several devices: one row per device (its name,
// type, stage, progress and failure sentence) and the page's actions. The window makes one and
// hands it to each group progress page it opens.
//
// Progress moves many times a second on every device at once: a member's change only marks its
// row, and the marked rows are read again a few times a second, each telling the view only the
// roles that changed.
class GroupSendProgress : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(tembrix::ServicesHandle *services READ servicesHandle WRITE setServices NOTIFY servicesChanged REQUIRED)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    // "Sending to 3 devices".
    Q_PROPERTY(QString title READ title NOTIFY countChanged)
    // Some device's send still runs.
    Q_PROPERTY(bool running READ running NOTIFY summaryChanged)
    // Every device's send is over.
    Q_PROPERTY(bool finished READ finished NOTIFY summaryChanged)
    // "2 of 3 devices received the files", once finished.
    Q_PROPERTY(QString summary READ summary NOTIFY summaryChanged)

public:
    enum Role {
        AliasRole = Qt::UserRole + 1,
        DeviceTypeRole,
        // "waiting", "uploading", "finishing", "completed", "declined", "failed" or "cancelled".
        StatusRole,
        // The stage in words: "Waiting for decision", "Sending", "Done", …
        StatusTextRole,
        ProgressRole,
        // The friendly sentence of a failure other than a decline; empty otherwise.
        ErrorTextRole,
        RunningRole,
    };
    Q_ENUM(Role)

    // How often marked rows are read again.
    static constexpr int kRefreshMs = 100;

    explicit GroupSendProgress(QObject *parent = nullptr);
    ~GroupSendProgress() override;

    ServicesHandle *servicesHandle() const { return m_handle; }
    // Taken once; a controller does not move to other services.
    void setServices(ServicesHandle *handle);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_rows.size()); }
    QString title() const;
    bool running() const { return m_running; }
    bool finished() const { return m_finished; }
    QString summary() const;

    // "Send to N devices" was pressed. Takes the selection and the listed devices among
    // `fingerprints` as they are now and answers true when the page should open; otherwise a
    // notice says why not. While a group still runs, its page opens again as it is.
    Q_INVOKABLE bool prepare(const QStringList &fingerprints);
    // The page is up: starts the send, once per prepare().
    Q_INVOKABLE void start();
    Q_INVOKABLE void cancel(int row);
    Q_INVOKABLE void cancelAll();
    // Ends the page: cancels what still runs, takes the group off show, then asks the screen to
    // close every page.
    Q_INVOKABLE void close();

Q_SIGNALS:
    void servicesChanged();
    void countChanged();
    void summaryChanged();
    void notice(const QString &text);
    void closeRequested();

private:
    struct Row
    {
        QString alias;
        QString deviceType;
        QString status;
        QString statusText;
        double progress = 0.0;
        QString errorText;
        bool running = false;
    };

    static Row rowOf(GroupSendMember &member);
    void rebuild();
    void mark(qsizetype index);
    void refresh();
    void updateSummary();
    QCoro::Task<> send(QList<Device> devices, QList<CrossFile> files);
    QCoro::Task<> dismiss();

    QPointer<ServicesHandle> m_handle;
    AppServices *m_container = nullptr;
    std::vector<Row> m_rows;
    QSet<qsizetype> m_marked;
    QTimer m_refresh;
    bool m_running = false;
    bool m_finished = false;
    QList<Device> m_devices;
    QList<CrossFile> m_files;
    bool m_started = false;
};

} // namespace tembrix
