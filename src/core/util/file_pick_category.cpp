/*
 * Describes each file-pick category: its caption, picker type, extension list, fallback MIME type,
 * desktop dialog name filter, icon name and accent colour. Each function switches over the
 * categories, and "other" breaks out to the default return after the switch. filePickNameFilter
 * ties the rest together. The picker type decides which extension list feeds the dialog filter,
 * and the caption labels it.
 */
#include "util/file_pick_category.h"

namespace tembrix {

namespace {

QStringList words(const char *list)
{
    // Splits on single spaces, so the lists must keep exactly one space between entries; a doubled
    // space would give an empty entry and a bare "*." pattern.
    return QString::fromLatin1(list).split(QLatin1Char(' '));
}

// What a desktop dialog offers for the kinds that mobile pickers filter by type.
const char *const videoExtensions = "mp4 m4v mov mkv webm avi wmv flv mpg mpeg 3gp ts";
const char *const audioExtensions = "mp3 m4a aac wav flac ogg oga opus wma aiff aif mid midi amr";

} // namespace

QString filePickCaption(FilePickCategory category)
{
    switch (category) {
    case FilePickCategory::documents:
        return QStringLiteral("Documents");
    case FilePickCategory::images:
        return QStringLiteral("Images");
    case FilePickCategory::videos:
        return QStringLiteral("Videos");
    case FilePickCategory::audio:
        return QStringLiteral("Audio");
    case FilePickCategory::archives:
        return QStringLiteral("Archives");
    case FilePickCategory::other:
        break;
    }
    // "other", and any value not listed in the switch, gets this default caption.
    return QStringLiteral("Other");
}

FilePickerType filePickerType(FilePickCategory category)
{
    switch (category) {
    case FilePickCategory::videos:
        return FilePickerType::video;
    case FilePickCategory::audio:
        return FilePickerType::audio;
    case FilePickCategory::documents:
    case FilePickCategory::images:
    case FilePickCategory::archives:
        // These three filter by an explicit extension list from filePickExtensions, while videos
        // and audio rely on the picker's own type filter.
        return FilePickerType::custom;
    case FilePickCategory::other:
        break;
    }
    return FilePickerType::any;
}

QStringList filePickExtensions(FilePickCategory category)
{
    switch (category) {
    case FilePickCategory::documents:
        return words("pdf doc docx txt xls xlsx ppt pptx");
    case FilePickCategory::images:
        return words("jpg jpeg png gif webp bmp heic heif");
    case FilePickCategory::archives:
        return words("zip rar 7z tar gz");
    case FilePickCategory::videos:
    case FilePickCategory::audio:
    case FilePickCategory::other:
        break;
    }
    // Videos, audio and other get no list here. The desktop dialog takes the video and audio lists
    // from the constants above instead.
    return {};
}

QString filePickFallbackMimeType(FilePickCategory category)
{
    switch (category) {
    case FilePickCategory::images:
        return QStringLiteral("image/jpeg");
    case FilePickCategory::videos:
        return QStringLiteral("video/mp4");
    case FilePickCategory::audio:
        return QStringLiteral("audio/mpeg");
    case FilePickCategory::archives:
        return QStringLiteral("application/zip");
    case FilePickCategory::documents:
    case FilePickCategory::other:
        break;
    }
    // Documents share the generic type with other because they span several unrelated MIME types.
    return QStringLiteral("application/octet-stream");
}

QString filePickNameFilter(FilePickCategory category)
{
    QStringList extensions;
    // The picker type chooses the source of the patterns. For example, archives gives "Archives
    // (*.zip *.rar *.7z *.tar *.gz)" and other gives "All files (*)".
    switch (filePickerType(category)) {
    case FilePickerType::any:
        return QStringLiteral("All files (*)");
    case FilePickerType::video:
        extensions = words(videoExtensions);
        break;
    case FilePickerType::audio:
        extensions = words(audioExtensions);
        break;
    case FilePickerType::custom:
        extensions = filePickExtensions(category);
        break;
    }
    QStringList patterns;
    for (const QString &e : extensions)
        patterns.append(QStringLiteral("*.") + e);
    // Each extension becomes a "*.ext" pattern, joined by spaces inside the caption's parentheses.
    return filePickCaption(category) + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
}

QString filePickIconName(FilePickCategory category)
{
    switch (category) {
    case FilePickCategory::documents:
        return QStringLiteral("description");
    case FilePickCategory::images:
        return QStringLiteral("image");
    case FilePickCategory::videos:
        return QStringLiteral("movie");
    case FilePickCategory::audio:
        return QStringLiteral("audio_track");
    case FilePickCategory::archives:
        return QStringLiteral("folder_zip");
    case FilePickCategory::other:
        break;
    }
    // "other" and any unlisted value share this icon name.
    return QStringLiteral("generic_file");
}

// One colour per kind for the tiles and the file rows alike (fileIconColorFor). Both schemes draw
// it, on white and on the dark surface, over a plate of itself: mid tones, each at least 3:1 there.
quint32 filePickAccentColor(FilePickCategory category)
{
    // Every value carries 0xFF in its top byte, and the same value serves both colour schemes.
    switch (category) {
    case FilePickCategory::documents:
        return 0xFF1A82DD;
    case FilePickCategory::images:
        return 0xFF199246;
    case FilePickCategory::videos:
        return 0xFF9063F6;
    case FilePickCategory::audio:
        return 0xFFED2E2E;
    case FilePickCategory::archives:
        return 0xFFB07107;
    case FilePickCategory::other:
        break;
    }
    // "other" and any unlisted value get this last colour.
    return 0xFF718199;
}

} // namespace tembrix
