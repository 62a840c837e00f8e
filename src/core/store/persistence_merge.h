#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace tembrix {

// Several processes (the window, `tembrix send`, `tembrix receive`) share one preference file.
// A process writes a list value as the change it made to it, from the value it last wrote
// (`base`) to its value now (`ours`), applied onto what is on disk now (`disk`, none when the
// key is absent): items it added are added, items it removed are removed, and whatever other
// processes added meanwhile stays. A removal is never undone by another process's write, since
// that process only writes what it changed itself.
namespace persistence_merge {

// Fingerprint lists (trusted, pinned): a set in first-insertion order. New items go last.
QStringList mergeStringSet(const std::optional<QStringList> &disk, const QStringList &base, const QStringList &ours);

// The JSON array of manual devices, keyed by fingerprint: a record this process added or changed
// replaces the one on disk in place (or goes last), one it removed is removed. Answers `ours`
// when `ours` or `disk` is not such an array.
QString mergeManualDevices(const std::optional<QString> &disk, const QString &base, const QString &ours);

// The JSON array of history entries, newest first: an entry is its whole stored text. Entries
// this process added are placed among those on disk by their timestamps (on a tie, the added
// one first), entries it dropped are dropped, and the newest `maxEntries` are kept. Answers
// `ours` when `ours` or `disk` is not a JSON array.
QString mergeHistory(const std::optional<QString> &disk, const QString &base, const QString &ours, int maxEntries);

} // namespace persistence_merge
} // namespace tembrix
