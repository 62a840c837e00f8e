#pragma once

#include <QString>
#include <functional>
#include <optional>

namespace tembrix {

// Outcome of opening a received file; `message` is a user-facing sentence, none on success.
struct OpenFileResult
{
    bool success = false;
    std::optional<QString> message;

    bool operator==(const OpenFileResult &) const = default;
};

// What the host answered when asked to open a file with its default application.
struct HostOpenResult
{
    bool done = false;
    std::optional<QString> message;
};

// Asks the host to open the file at an absolute path; `openType` is "image", "video", "audio"
// or "file", or "folder" for the folder that holds a file.
using FileOpener = std::function<HostOpenResult(const QString &path, const QString &openType)>;

// The MIME type of a file from its name and the type a peer or the host gave for it. A usable
// given type wins unchanged; otherwise the name's extension (or a bare extension given as the
// type) decides; "application/octet-stream" when nothing is known.
QString resolveMimeType(const QString &fileName, const std::optional<QString> &mimeType = std::nullopt);

// The category folder of a received file: "photos", "videos", "audio", "documents",
// "archives" or "other".
QString tembrixCategoryFor(const QString &fileName, const std::optional<QString> &mimeType = std::nullopt);

bool canOpenReceivedFile(const std::optional<QString> &savedPath);

// True when the name's extension (any case) marks a file the desktop would run rather than show:
// programs, installers, scripts, launchers and packages (".desktop", ".exe", ".sh", ".jar",
// ".AppImage", ".deb", ".py" and the like).
bool isRunnableFileName(const QString &fileName);

// Opens a received file with the host's default application. A file isRunnableFileName accepts
// (by its saved or its given name) is shown in its folder instead (open type "folder"): a click
// on a received file never starts a program. Never throws: every problem comes back as a failed
// result with a sentence for the user.
OpenFileResult openReceivedFile(const QString &fileName, const std::optional<QString> &mimeType,
                                const std::optional<QString> &savedPath);

// Shows a folder of received files in the host's file manager (open type "folder"). Never throws.
OpenFileResult openReceivedFolder(const QString &folder);

// Installs the host's way of opening files (the application sets one that uses the desktop
// services; tests set fakes). An empty function restores the default, which starts xdg-open.
void setFileOpener(FileOpener opener);

} // namespace tembrix
