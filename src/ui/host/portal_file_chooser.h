#pragma once

#include <QCoroTask>
#include <QObject>
#include <QStringList>
#include <QWindow>
#include <optional>

namespace tembrix {

// The desktop's own file dialog, through the desktop portal's FileChooser on the session bus.
class PortalFileChooser : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Whether a portal answers on the session bus (checked once; no bus means no portal).
    static bool available();

    // Lets the user pick files to open. `nameFilters` are Qt-style ("Documents (*.pdf *.docx)"; a
    // pattern with a slash is a MIME type: "Videos (video/*)"; "All files (*)" filters nothing);
    // `parentWindow` is the portal's parent handle ("x11:1c00005") or empty. Answers the chosen
    // local paths (empty when the user dismissed the dialog), or nothing when the portal could
    // not be asked, so the caller can fall back to Qt's own dialog.
    QCoro::Task<std::optional<QStringList>> openFiles(QString title, QStringList nameFilters, QString parentWindow);

    // The same for a dialog over `window` (may be null), for callers that fall back to Qt's own
    // dialog: nothing when no portal runs or it could not be asked, whatever went wrong.
    static QCoro::Task<std::optional<QStringList>> pickFiles(QWindow *window, QString title, QStringList nameFilters);
};

} // namespace tembrix
