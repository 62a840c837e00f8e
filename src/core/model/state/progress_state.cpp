#include "model/state/progress_state.h"

#include <QVariant>

namespace tembrix {

FileProgressEntry FileProgressEntry::copyWith(std::optional<bool> newCompleted, std::optional<bool> newFailed,
                                              std::optional<QString> newFileType, std::optional<double> newProgress,
                                              std::optional<QString> newSavedPath, std::optional<qint64> newSize) const
{
    FileProgressEntry e = *this;
    if (newCompleted)
        e.completed = *newCompleted;
    if (newFailed)
        e.failed = *newFailed;
    if (newFileType)
        e.fileType = std::move(*newFileType);
    if (newProgress)
        e.progress = *newProgress;
    if (newSavedPath)
        e.savedPath = std::move(newSavedPath);
    if (newSize)
        e.size = *newSize;
    return e;
}

ProgressState ProgressState::copyWith(std::optional<QList<FileProgressEntry>> newFiles,
                                      std::optional<double> newOverall) const
{
    ProgressState s = *this;
    if (newFiles)
        s.files = std::move(*newFiles);
    if (newOverall)
        s.overall = *newOverall;
    return s;
}

const FileProgressEntry *ProgressState::file(const QString &id) const
{
    for (const FileProgressEntry &e : files) {
        if (e.id == id)
            return &e;
    }
    return nullptr;
}

QVariantList ProgressState::fileList() const
{
    QVariantList list;
    list.reserve(files.size());
    for (const FileProgressEntry &e : files)
        list.append(QVariant::fromValue(e));
    return list;
}

} // namespace tembrix
