#pragma once

#include <QFile>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QSize>
#include <QStringList>
#include <QTimer>
#include <memory>
#include <optional>

class QQuickWindow;
class QQuickItem;

namespace tembrix {

// Test and benchmark hook, off unless TEMBRIX_UI_PROBE names a log file. It logs which page
// each drawn frame shows ("page splash", "page home", with the wall-clock time), saves a
// screenshot of the splash and the home page next to the log, then walks the window through
// the widths in TEMBRIX_UI_PROBE_WIDTHS (comma-separated), logging the navigation form and
// saving a screenshot at each, optionally shows the QML file TEMBRIX_UI_PROBE_GALLERY over the
// window for one more screenshot, and quits (unless TEMBRIX_UI_PROBE_STAY is set).
//
// For tests that drive the window with real input:
// - TEMBRIX_UI_PROBE_ITEMS=<file>: every 200 ms the file is replaced (atomically) by one line
//   per visible item with an accessible name, "role\tname\tx\ty\tw\th\tenabled", in screen
//   coordinates; items hidden, transparent, outside the window or clipped away are left out.
// - TEMBRIX_UI_PROBE_COMMANDS=<file>: lines appended to the file are run in order and each is
//   acknowledged in the log as "ack <n> <command>": "shot NAME" (a screenshot next to the log),
//   "resize W H" (acknowledged once a frame of that size is drawn), "quit" (closes the window).
// The window colour is logged on every change ("colour #rrggbb"), so a test can tell when a
// colour-scheme switch has been applied.
class UiProbe : public QObject
{
    Q_OBJECT
public:
    // Null when the probe is off.
    static std::unique_ptr<UiProbe> fromEnvironment(QQuickWindow *window);
    ~UiProbe() override;

private:
    enum class Phase { pages, widths, gallery, done };

    struct PendingResize
    {
        int number = 0;
        QString command;
        QSize size;
    };

    UiProbe(QQuickWindow *window, const QString &logPath);
    void onFrame(const QString &page, const QSize &size);
    void nextWidth();
    void showGallery();
    void finish(int exitCode);
    void grab(const QString &name);
    void write(const QString &line);
    QString rootProperty(const char *name) const;

    void writeItems();
    void collectItems(QQuickItem *item, QRectF clip, qreal opacity, const QPoint &origin, QStringList &lines) const;
    void pollCommands();
    void runCommands();
    bool runCommand(int number, const QString &command);
    void acknowledge(int number, const QString &command);

    QPointer<QQuickWindow> m_window;
    QFile m_log;
    QString m_shotPrefix;
    QList<int> m_widths;
    qsizetype m_step = -1;
    QString m_galleryPath;
    bool m_stay = false;
    QPointer<QQuickItem> m_gallery;
    Phase m_phase = Phase::pages;
    QString m_lastPage;
    QString m_syncedPage; // render thread only
    QSize m_syncedSize;   // render thread only
    QTimer m_timeout;

    QString m_itemsPath;
    QTimer m_itemsTimer;
    QString m_commandsPath;
    QTimer m_commandsTimer;
    qint64 m_commandsOffset = 0;
    QByteArray m_commandsPartial;
    QStringList m_commands;
    int m_commandCount = 0;
    std::optional<PendingResize> m_resize;
    QTimer m_resizeTimeout;
};

} // namespace tembrix
