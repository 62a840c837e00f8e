#pragma once

#include <QString>

namespace tembrix {

enum class FileIcon { image, movie, audioTrack, pdfDocument, textDocument, genericFile };

// The icon of a file row, from its name and MIME type (both compared in lower case). A known
// extension decides: the type counts only where it tells the same kind as the extension.
FileIcon fileIconFor(const QString &name, const QString &mimeType);

// The tint of a file row's icon as 0xAARRGGBB. Its list is shorter than the icon's: a
// ".jpeg" without an image MIME type gets the image icon but the neutral colour.
quint32 fileIconColorFor(const QString &name, const QString &mimeType);

// The icon's name in the UI's icon set.
QString fileIconName(FileIcon icon);

} // namespace tembrix
