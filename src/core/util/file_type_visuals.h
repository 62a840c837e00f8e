#pragma once

#include <QString>

namespace tembrix {

enum class FileIcon { image, movie, audioTrack, pdfDocument, textDocument, archive, genericFile };

// The icon of a file row, from its name and MIME type (both compared in lower case). A known
// extension decides: the type counts only where it tells the same kind as the extension.
FileIcon fileIconFor(const QString &name, const QString &mimeType);

// The tint of a file row's icon as 0xAARRGGBB: the accent of the pick tile of the icon's kind
// (filePickAccentColor), so a file looks like the tile that picks its kind.
quint32 fileIconColorFor(const QString &name, const QString &mimeType);

// The icon's name in the UI's icon set.
QString fileIconName(FileIcon icon);

} // namespace tembrix
