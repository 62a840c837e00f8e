#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariantList>
#include <QtGlobal>
#include <optional>

namespace tembrix {

// Progress of one file of the running transfer, in either direction.
struct FileProgressEntry
{
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id CONSTANT)
    Q_PROPERTY(QString name MEMBER name CONSTANT)
    Q_PROPERTY(QString fileType MEMBER fileType CONSTANT)
    Q_PROPERTY(qint64 size MEMBER size CONSTANT)
    Q_PROPERTY(double progress MEMBER progress CONSTANT)
    Q_PROPERTY(bool completed MEMBER completed CONSTANT)
    Q_PROPERTY(bool failed MEMBER failed CONSTANT)
    Q_PROPERTY(QString savedPath READ savedPathText CONSTANT)

public:
    QString id;
    QString name;
    QString fileType;
    qint64 size = 0;
    double progress = 0.0;
    bool completed = false;
    bool failed = false;
    std::optional<QString> savedPath; // receiving only

    bool operator==(const FileProgressEntry &) const = default;

    // `id` and `name` never change; every absent argument keeps its value.
    FileProgressEntry
    copyWith(std::optional<bool> newCompleted = std::nullopt, std::optional<bool> newFailed = std::nullopt,
             std::optional<QString> newFileType = std::nullopt, std::optional<double> newProgress = std::nullopt,
             std::optional<QString> newSavedPath = std::nullopt, std::optional<qint64> newSize = std::nullopt) const;

    QString savedPathText() const { return savedPath.value_or(QString()); }
};

// What a transfer announces about each file when its progress record starts.
struct ProgressFileInfo
{
    QString id;
    QString name;
    qint64 size = 0;
    QString fileType;
};

// The one progress record of the application. `files` keeps the order given at the start and
// holds at most one entry per id.
struct ProgressState
{
    Q_GADGET
    Q_PROPERTY(QVariantList files READ fileList CONSTANT)
    Q_PROPERTY(double overall MEMBER overall CONSTANT)
    Q_PROPERTY(bool active MEMBER active CONSTANT)
    Q_PROPERTY(qint64 totalBytes MEMBER totalBytes CONSTANT)
    Q_PROPERTY(qint64 transferredBytes MEMBER transferredBytes CONSTANT)
    Q_PROPERTY(double bytesPerSecond MEMBER bytesPerSecond CONSTANT)
    Q_PROPERTY(double secondsLeft MEMBER secondsLeft CONSTANT)

public:
    QList<FileProgressEntry> files;
    double overall = 0.0;
    bool active = false;
    // The whole transfer: announced bytes, bytes moved so far (each file counted up to its size),
    // the speed over the last few seconds (0 until measured) and the time left at that speed
    // (-1 while unknown, 0 once finished).
    qint64 totalBytes = 0;
    qint64 transferredBytes = 0;
    double bytesPerSecond = 0.0;
    double secondsLeft = -1.0;

    bool operator==(const ProgressState &) const = default;

    // `active` is always carried over.
    ProgressState copyWith(std::optional<QList<FileProgressEntry>> newFiles = std::nullopt,
                           std::optional<double> newOverall = std::nullopt) const;

    // The entry for `id`, or null.
    const FileProgressEntry *file(const QString &id) const;
    QVariantList fileList() const;
};

} // namespace tembrix

Q_DECLARE_METATYPE(tembrix::FileProgressEntry)
Q_DECLARE_METATYPE(tembrix::ProgressState)
