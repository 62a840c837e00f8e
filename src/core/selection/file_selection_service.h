#pragma once

#include "model/cross_file.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

namespace tembrix {

// One file as the host's file picker hands it over: a local path, content bytes, or both. On the
// desktop a picked or dropped file is a path; content without a path comes from other sources
// (the clipboard, a drag out of another program).
struct PickedFile
{
    QString name;
    QString extension; // without the dot; may be empty
    qint64 size = 0;   // as the picker reports it; 0 when it did not say
    std::optional<QString> path;
    std::optional<QByteArray> bytes;
};

// Whether the file at `path` (links followed) can be sent as it is: a regular file whose size
// is its length. Pipes, devices and sockets have no length to announce, and the system's
// generated files (/proc) announce 0 bytes while they hold more: either would arrive empty.
bool isRegularFile(const QString &path);

// A local path as a picked file: its name and extension from the path, its size left to be
// measured.
PickedFile pickedFileAt(const QString &path);

// The files of a picker result (none when the user closed the picker) as records to send, in
// the picker's order, converted at most six at a time; files without a readable path or content
// are left out. A file-system error while measuring or copying fails the whole call.
QCoro::Task<QList<CrossFile>> crossFilesFromPickerResult(QString fallbackMimeType,
                                                         std::optional<QList<PickedFile>> result);

// One picked file as a record to send: by its path when a regular file is there, else as a
// temporary copy of its content, else none. The MIME type comes from the name and extension, or is the
// fallback when they tell nothing.
QCoro::Task<std::optional<CrossFile>> crossFileFromPlatformFile(QString fallbackMimeType, PickedFile file);

// Content-only files are copied here, as "<uuid>_<name>"; only the selection deletes from it.
QString temporaryCopyFolder();
// Whether the file's path is one of the temporary copies made for content-only picks.
bool isTemporaryCopy(const CrossFile &file);

// The files chosen for sending, in the order they were added; the same file may be in it twice
// under two ids. A temporary copy is deleted once no entry refers to it any more, and the
// remaining ones when the service goes.
class SelectedFilesService : public QObject
{
    Q_OBJECT
public:
    SelectedFilesService() = default;
    ~SelectedFilesService() override;

    const QList<CrossFile> &state() const { return m_state; }

    void setFiles(QList<CrossFile> files);
    // The current files followed by `files`.
    void addFiles(const QList<CrossFile> &files);
    // Drops every entry with this id; an unknown id changes nothing.
    void removeFile(const QString &id);
    void clear();

Q_SIGNALS:
    void stateChanged();

private:
    QList<CrossFile> m_state;
};

// Whether the Send tab is still turning picked files into records.
class FilePrepService : public QObject
{
    Q_OBJECT
public:
    FilePrepService() = default;

    bool state() const { return m_filePrepInProgress; }
    void setFilePrepInProgress(bool inProgress);

Q_SIGNALS:
    void stateChanged();

private:
    bool m_filePrepInProgress = false;
};

} // namespace tembrix
