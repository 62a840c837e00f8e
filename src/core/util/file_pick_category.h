#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace tembrix {

// The kinds of pick the Send tab offers, in the order of its tiles.
enum class FilePickCategory { documents, images, videos, audio, archives, other };

// What the file picker is told to show.
enum class FilePickerType { any, video, audio, custom };

inline constexpr FilePickCategory allFilePickCategories[] = {FilePickCategory::documents, FilePickCategory::images,
                                                             FilePickCategory::videos,    FilePickCategory::audio,
                                                             FilePickCategory::archives,  FilePickCategory::other};

QString filePickCaption(FilePickCategory category); // "Documents"
// The picker's type filter; images use a custom list of their own (pickImagesFromFilePicker).
FilePickerType filePickerType(FilePickCategory category);
// The extensions a custom filter allows, lower case without the dot; empty for the picker's own
// video, audio and any filters.
QStringList filePickExtensions(FilePickCategory category);
// The MIME type a picked file gets when its name says nothing better.
QString filePickFallbackMimeType(FilePickCategory category);
// A desktop file dialog's name filter, "Videos (*.mp4 *.mkv …)", or "All files (*)" for
// `other`. The platform filters of mobile pickers become the usual extensions of their kind.
QString filePickNameFilter(FilePickCategory category);
// The tile's icon in the UI's icon set and its accent colour as 0xAARRGGBB.
QString filePickIconName(FilePickCategory category);
quint32 filePickAccentColor(FilePickCategory category);

} // namespace tembrix
