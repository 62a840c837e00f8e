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
#include <QFileInfo>
#include <QQuickWindow>
#include <QUuid>

namespace tembrix {
namespace {

std::optional<FilePickCategory> categoryAt(int index)
{
    if (index < 0 || index >= int(std::size(allFilePickCategories)))
        return std::nullopt;
    return allFilePickCategories[index];
}

QString unreadableNotice()
{
    return QStringLiteral("Could not read the selected files. Try again.");
}

} // namespace

SelectionModel::SelectionModel(AppServices &container)
    : m_container(container)
{
    connect(&container.selectedFiles(), &SelectedFilesService::stateChanged, this, &SelectionModel::rebuild);
    connect(&container.filePrep(), &FilePrepService::stateChanged, this, &SelectionModel::preparingChanged);
    rebuild();
}

SelectionModel *SelectionModel::create(QQmlEngine *, QJSEngine *)
{
    return new SelectionModel(AppController::instance().container());
}

void SelectionModel::rebuild()
{
    beginResetModel();
    m_files = m_container.selectedFiles().state();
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

bool SelectionModel::preparing() const
{
    return m_container.filePrep().state();
}

QVariant SelectionModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= count())
        return {};
    const CrossFile &file = m_files[index.row()];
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
        return message ? QColor::fromRgb(0x0056D2) : QColor::fromRgba(fileIconColorFor(file.name, file.mimeType));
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

void SelectionModel::pick(int category)
{
    if (!categoryAt(category) || preparing())
        return;
    runGuarded(this, pickTask(category));
}

QCoro::Task<> SelectionModel::pickTask(int index)
{
    const FilePickCategory category = *categoryAt(index);
    auto &prep = m_container.filePrep();
    prep.setFilePrepInProgress(true);
    // Named locals: g++ 12 mishandles braced lists inside a coroutine's expressions.
    const QString caption = filePickCaption(category);
    QStringList filters;
    filters.append(filePickNameFilter(category));
    QWindow *window = AppController::instance().window();
    const std::optional<QStringList> paths = co_await PortalFileChooser::pickFiles(window, caption, filters);
    if (!paths) {
        // No portal: the screen opens Qt's own dialog and answers through pickedInDialog, which
        // ends the preparation.
        Q_EMIT fallbackDialogRequested(index, caption, filters);
        co_return;
    }
    co_await addPaths(index, *paths);
}

void SelectionModel::pickedInDialog(int category, const QList<QUrl> &urls)
{
    QStringList paths;
    for (const QUrl &url : urls) {
        if (url.isLocalFile())
            paths.append(url.toLocalFile());
    }
    runGuarded(this, addPaths(category, paths));
}

QCoro::Task<> SelectionModel::addPaths(int index, QStringList paths)
{
    auto &prep = m_container.filePrep();
    prep.setFilePrepInProgress(true);
    const FilePickCategory category = categoryAt(index).value_or(FilePickCategory::other);
    // A dialog that was closed, or a pick that finished after the user left the tab, changes
    // nothing.
    const bool stillShown = AppController::instance().homeTab().state() == HomeTab::send;
    if (paths.isEmpty() || !stillShown) {
        prep.setFilePrepInProgress(false);
        co_return;
    }
    QList<PickedFile> picked;
    for (const QString &path : paths)
        picked.append(pickedFileAt(path));
    QList<CrossFile> records;
    try {
        records = co_await crossFilesFromPickerResult(filePickFallbackMimeType(category), picked);
    } catch (...) {
        prep.setFilePrepInProgress(false);
        throw;
    }
    prep.setFilePrepInProgress(false);
    if (AppController::instance().homeTab().state() != HomeTab::send)
        co_return;
    if (records.isEmpty()) {
        Q_EMIT notice(unreadableNotice());
        co_return;
    }
    m_container.selectedFiles().addFiles(records);
}

void SelectionModel::addDropped(const QList<QUrl> &urls)
{
    if (preparing())
        return;
    QStringList paths;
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
        if (folders == 0)
            Q_EMIT notice(unreadableNotice());
        return;
    }
    // Dropping switches to the send tab, where the files show up.
    AppController::instance().homeTab().setState(HomeTab::send);
    runGuarded(this, addPaths(int(std::size(allFilePickCategories)) - 1, paths));
}

bool SelectionModel::canAddMessage(const QString &text) const
{
    return !text.trimmed().isEmpty();
}

void SelectionModel::addMessage(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return;
    m_container.selectedFiles().addFiles(
        {CrossFile::text(QUuid::createUuid().toString(QUuid::WithoutBraces), trimmed)});
}

void SelectionModel::remove(const QString &id)
{
    m_container.selectedFiles().removeFile(id);
}

void SelectionModel::clear()
{
    m_container.selectedFiles().clear();
}

} // namespace tembrix
