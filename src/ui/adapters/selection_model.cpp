/*
 * Shows the send tab's current selection as a list model and adds to it from the file picker,
 * drops and typed messages. Rows are copied whole from the selected files service and reset on
 * each of its changes. Every file addition goes through addPaths: it marks file preparation as
 * running, reads the paths into records, clears the mark, and adds the records only if the home
 * tab is still on send. Nothing works until setServices has run; before that, the actions return
 * at once.
 */
#include "adapters/selection_model.h"

#include "adapters/app_controller.h"
#include "adapters/home_tab_service.h"
#include "app/app_services.h"
#include "host/portal_file_chooser.h"
#include "selection/file_selection_service.h"
#include "util/file_pick_category.h"
#include "util/file_type_visuals.h"
#include "util/format_helpers.h"

#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QQuickWindow>
#include <QUuid>

namespace tembrix {
namespace {

std::optional<FilePickCategory> categoryAt(int index)
{
    // The index comes from QML, so it is checked: with N categories, index N or -1 gives nullopt,
    // and pick ignores the request.
    if (index < 0 || index >= int(std::size(allFilePickCategories)))
        return std::nullopt;
    return allFilePickCategories[index];
}

QString unreadableNotice()
{
    return QStringLiteral("Could not read the selected files. Try again.");
}

} // namespace

SelectionModel::SelectionModel(QObject *parent)
    : QAbstractListModel(parent)
{}

void SelectionModel::setServices(ServicesHandle *handle)
{
    // Only the first non-null handle is taken; a second call would otherwise connect the signals
    // twice.
    if (!handle || m_handle)
        return;
    m_handle = handle;
    AppServices &container = handle->services();
    m_container = &container;
    m_homeTab = &handle->homeTab();
    connect(&container.selectedFiles(), &SelectedFilesService::stateChanged, this, &SelectionModel::rebuild);
    connect(&container.filePrep(), &FilePrepService::stateChanged, this, &SelectionModel::preparingChanged);
    Q_EMIT servicesChanged();
    Q_EMIT preparingChanged();
    // Pulls the state already held, so rows exist before the service's first change.
    rebuild();
}

void SelectionModel::rebuild()
{
    beginResetModel();
    m_files = m_container->selectedFiles().state();
    endResetModel();
    Q_EMIT changed();
}

int SelectionModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

int SelectionModel::count() const
{
    return int(m_files.size());
}

QString SelectionModel::title() const
{
    return filesReadyTitle(m_files.size());
}

QString SelectionModel::totalSize() const
{
    qint64 sum = 0;
    for (const CrossFile &f : m_files)
        sum += f.size;
    return formatFileSize(sum);
}

QString SelectionModel::sendCue() const
{
    // Files and messages alike are items: each is one row and one entry of the proposal.
    const qsizetype n = m_files.size();
    // An empty selection gives no cue; three items give "Send 3 items: choose a device".
    if (n == 0)
        return {};
    return n == 1 ? QStringLiteral("Send 1 item: choose a device")
                  : QStringLiteral("Send %1 items: choose a device").arg(n);
}

bool SelectionModel::preparing() const
{
    // False before the services arrive, so pick and addDropped refuse nothing then.
    return m_container && m_container->filePrep().state();
}

QVariant SelectionModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= count())
        return {};
    const CrossFile &file = m_files[index.row()];
    // A text message shows "Text message", a preview and the documents accent instead of its name,
    // size and file icon.
    const bool message = isTextMessageFile(file);
    switch (role) {
    case FileIdRole:
        return file.id;
    case IsMessageRole:
        return message;
    case TitleRole:
        return message ? QStringLiteral("Text message") : file.name;
    case SubtitleRole:
        return message ? textPreview(file) : formatFileSize(file.size);
    case IconRole:
        return message ? QStringLiteral("message") : fileIconName(fileIconFor(file.name, file.mimeType));
    case IconColorRole:
        return QColor::fromRgba(message ? filePickAccentColor(FilePickCategory::documents)
                                        : fileIconColorFor(file.name, file.mimeType));
    default:
        return {};
    }
}

QHash<int, QByteArray> SelectionModel::roleNames() const
{
    return {{FileIdRole, "fileId"},     {IsMessageRole, "isMessage"}, {TitleRole, "title"},
            {SubtitleRole, "subtitle"}, {IconRole, "icon"},           {IconColorRole, "iconColor"}};
}

QVariantList SelectionModel::categories() const
{
    QVariantList list;
    for (FilePickCategory c : allFilePickCategories) {
        list.append(QVariantMap{{QStringLiteral("caption"), filePickCaption(c)},
                                {QStringLiteral("icon"), filePickIconName(c)},
                                {QStringLiteral("color"), QColor::fromRgba(filePickAccentColor(c))}});
    }
    return list;
}

QUrl SelectionModel::homeFolder() const
{
    return QUrl::fromLocalFile(QDir::homePath());
}

void SelectionModel::pick(int category)
{
    // While a preparation runs, a second pick is refused, so two readings never overlap.
    if (!m_container || !categoryAt(category) || preparing())
        return;
    runGuarded(this, pickTask(category));
}

QCoro::Task<> SelectionModel::pickTask(int index)
{
    // pick has already checked the index, so categoryAt yields a value here.
    const FilePickCategory category = *categoryAt(index);
    // Becomes null if the model is destroyed while the dialog is up; every emit after an await
    // checks it.
    QPointer<SelectionModel> self(this);
    // The services and the window outlive any view of the selection; this one may go while the
    // dialog is up.
    AppServices &container = *m_container;
    HomeTabService &homeTab = *m_homeTab;
    auto &prep = container.filePrep();
    // Marked before the dialog opens, so picks and drops made meanwhile see preparing() and are
    // refused.
    prep.setFilePrepInProgress(true);
    // Named locals: g++ 12 mishandles braced lists inside a coroutine's expressions.
    const QString caption = filePickCaption(category);
    QStringList filters;
    filters.append(filePickNameFilter(category));
    QWindow *window = m_handle->window();
    const std::optional<QStringList> paths = co_await PortalFileChooser::pickFiles(window, caption, filters);
    // nullopt means no portal answered; an empty list (a cancelled dialog) goes on to addPaths,
    // which ends the preparation.
    if (!paths) {
        // No portal: the screen opens Qt's own dialog and answers through pickedInDialog, which
        // ends the preparation.
        if (self)
            Q_EMIT self->fallbackDialogRequested(index, caption, filters);
        else
            prep.setFilePrepInProgress(false);
        co_return;
    }
    // Gets the services and the tab by reference and the model as a guarded pointer, so it can
    // finish after this model is gone.
    co_await addPaths(container, homeTab, self, index, *paths);
}

void SelectionModel::pickedInDialog(int category, const QList<QUrl> &urls)
{
    if (!m_container)
        return;
    QStringList paths;
    // Non-local URLs are skipped; an empty list still reaches addPaths, which ends the preparation
    // the pick started.
    for (const QUrl &url : urls) {
        if (url.isLocalFile())
            paths.append(url.toLocalFile());
    }
    runGuarded(this, addPaths(*m_container, *m_homeTab, this, category, paths));
}

QCoro::Task<> SelectionModel::addPaths(AppServices &container, HomeTabService &homeTab, QPointer<SelectionModel> self,
                                       int index, QStringList paths)
{
    auto &prep = container.filePrep();
    // Set again because drops and dialog answers come here without passing pickTask.
    prep.setFilePrepInProgress(true);
    // An index out of range falls back to the other category's MIME type.
    const FilePickCategory category = categoryAt(index).value_or(FilePickCategory::other);
    // A dialog that was closed, or a pick that finished after the user left the tab, changes
    // nothing.
    const bool stillShown = homeTab.state() == HomeTab::send;
    if (paths.isEmpty() || !stillShown) {
        prep.setFilePrepInProgress(false);
        co_return;
    }
    QList<PickedFile> picked;
    for (const QString &path : paths)
        picked.append(pickedFileAt(path));
    QList<CrossFile> records;
    // On an exception the mark is cleared before the exception goes on to the caller, so
    // preparing() does not stay true.
    try {
        records = co_await crossFilesFromPickerResult(filePickFallbackMimeType(category), picked);
    } catch (...) {
        prep.setFilePrepInProgress(false);
        throw;
    }
    prep.setFilePrepInProgress(false);
    // Checked again: the user may have left the send tab while the files were read.
    if (homeTab.state() != HomeTab::send)
        co_return;
    if (records.isEmpty()) {
        if (self)
            Q_EMIT self->notice(unreadableNotice());
        co_return;
    }
    container.selectedFiles().addFiles(records);
}

void SelectionModel::addDropped(const QList<QUrl> &urls)
{
    if (!m_container || preparing())
        return;
    QStringList paths;
    // Folders are counted and left out; one folder alone gives "cannot be sent", one folder with
    // two files gives "left out" and the two files are added.
    int folders = 0;
    for (const QUrl &url : urls) {
        if (!url.isLocalFile())
            continue;
        const QFileInfo info(url.toLocalFile());
        if (info.isDir())
            ++folders;
        else
            paths.append(info.absoluteFilePath());
    }
    if (folders > 0)
        Q_EMIT notice(folders == 1 && paths.isEmpty()
                          ? QStringLiteral("Folders cannot be sent. Drop the files inside it instead.")
                          : QStringLiteral("Folders were left out. Drop the files inside them instead."));
    if (paths.isEmpty()) {
        // With folders the folder notice has already spoken; only a drop with nothing usable at
        // all gets the unreadable notice.
        if (folders == 0)
            Q_EMIT notice(unreadableNotice());
        return;
    }
    // Dropping switches to the send tab, where the files show up.
    m_homeTab->setState(HomeTab::send);
    // Dropped files take the fallback MIME type of the last category in allFilePickCategories.
    runGuarded(this, addPaths(*m_container, *m_homeTab, this, int(std::size(allFilePickCategories)) - 1, paths));
}

bool SelectionModel::canAddMessage(const QString &text) const
{
    return !text.trimmed().isEmpty();
}

void SelectionModel::addMessage(const QString &text)
{
    // Trimmed as in canAddMessage, so whitespace-only text adds nothing.
    const QString trimmed = text.trimmed();
    if (!m_container || trimmed.isEmpty())
        return;
    // A fresh UUID without braces is the id, so two messages with the same text stay separate rows
    // that can be removed one by one.
    m_container->selectedFiles().addFiles(
        {CrossFile::text(QUuid::createUuid().toString(QUuid::WithoutBraces), trimmed)});
}

void SelectionModel::remove(const QString &id)
{
    if (!m_container)
        return;
    m_container->selectedFiles().removeFile(id);
}

void SelectionModel::clear()
{
    if (!m_container)
        return;
    m_container->selectedFiles().clear();
}

} // namespace tembrix
