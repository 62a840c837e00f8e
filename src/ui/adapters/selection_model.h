#pragma once

#include "adapters/services_handle.h"
#include "model/cross_file.h"

#include <QAbstractListModel>
#include <QCoroTask>
#include <QPointer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace tembrix {

class AppServices;
class HomeTabService;

// The send tab's selection: its rows, its summary, and the ways files and messages join it
// (the category tiles, dropped files, the message composer). The selection itself is the
// service's: the tab, the drop area and the message composer each make their own view of it.
class SelectionModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT

    // The services it works on, from App.services.
    Q_PROPERTY(tembrix::ServicesHandle *services READ servicesHandle WRITE setServices NOTIFY servicesChanged REQUIRED)
    Q_PROPERTY(int count READ count NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString totalSize READ totalSize NOTIFY changed)
    // What to do next once something is selected ("Send 3 items: choose a device"); empty before.
    Q_PROPERTY(QString sendCue READ sendCue NOTIFY changed)
    Q_PROPERTY(bool preparing READ preparing NOTIFY preparingChanged)

public:
    enum Role {
        FileIdRole = Qt::UserRole + 1,
        IsMessageRole,
        TitleRole,
        SubtitleRole,
        IconRole,
        IconColorRole,
    };

    explicit SelectionModel(QObject *parent = nullptr);

    ServicesHandle *servicesHandle() const { return m_handle; }
    // Taken once; a controller does not move to other services.
    void setServices(ServicesHandle *handle);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const;
    QString title() const;
    QString totalSize() const;
    QString sendCue() const;
    bool preparing() const;

    // A category tile was clicked (its index in the grid): asks the desktop's file dialog, or
    // asks the screen for Qt's own dialog through fallbackDialogRequested.
    Q_INVOKABLE void pick(int category);
    // The answer of Qt's own dialog; an empty list when it was closed.
    Q_INVOKABLE void pickedInDialog(int category, const QList<QUrl> &urls);
    // Files dropped on the window. Folders are refused with a notice, the files join.
    Q_INVOKABLE void addDropped(const QList<QUrl> &urls);
    // Whether "Add" may take this text: something must be left once trimmed.
    Q_INVOKABLE bool canAddMessage(const QString &text) const;
    Q_INVOKABLE void addMessage(const QString &text);
    Q_INVOKABLE void remove(const QString &id);
    Q_INVOKABLE void clear();

    // Where our own file list opens: the user's home folder.
    Q_INVOKABLE QUrl homeFolder() const;

    // The six tiles: caption, icon and accent colour, in grid order.
    Q_INVOKABLE QVariantList categories() const;

Q_SIGNALS:
    void servicesChanged();
    void changed();
    void preparingChanged();
    // Qt's own file dialog is wanted: no desktop portal answered.
    void fallbackDialogRequested(int category, const QString &title, const QStringList &nameFilters);
    // A transient message for the snack bar.
    void notice(const QString &text);

private:
    QCoro::Task<> pickTask(int category);
    // Static: the view that started it may be gone by the time the files are read.
    static QCoro::Task<> addPaths(AppServices &container, HomeTabService &homeTab, QPointer<SelectionModel> self,
                                  int category, QStringList paths);
    void rebuild();

    QPointer<ServicesHandle> m_handle;
    AppServices *m_container = nullptr;
    HomeTabService *m_homeTab = nullptr;
    QList<CrossFile> m_files;
};

} // namespace tembrix
