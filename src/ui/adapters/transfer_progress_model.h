#pragma once

#include "model/state/progress_state.h"

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace tembrix {

class AppServices;

// The one progress record as a list of file rows plus the overall figures. A change to a few
// entries updates only their rows, so a transfer of a thousand files does not rebuild the list
// on every progress step.
class TransferProgressModel : public QAbstractListModel
{
    Q_OBJECT
    QML_NAMED_ELEMENT(TransferProgress)
    QML_SINGLETON

    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(double overall READ overall NOTIFY figuresChanged)
    Q_PROPERTY(bool active READ active NOTIFY figuresChanged)
    // "2.4 MB/s · 12 s left", empty until a speed is known.
    Q_PROPERTY(QString rateLine READ rateLine NOTIFY figuresChanged)

public:
    enum Role {
        NameRole = Qt::UserRole + 1,
        FileTypeRole,
        SizeRole,
        ProgressRole,
        CompletedRole,
        FailedRole,
        SavedPathRole,
    };

    explicit TransferProgressModel(AppServices &container);
    static TransferProgressModel *create(QQmlEngine *, QJSEngine *);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_state.files.size()); }
    double overall() const { return m_state.overall; }
    bool active() const { return m_state.active; }
    QString rateLine() const;

    // Opens a received file with the desktop's application for it; answers the sentence to
    // show when that failed, or nothing.
    Q_INVOKABLE QString open(const QString &name, const QString &fileType, const QString &savedPath) const;

Q_SIGNALS:
    void countChanged();
    void figuresChanged();

private:
    void follow();

    AppServices &m_container;
    ProgressState m_state;
};

} // namespace tembrix
