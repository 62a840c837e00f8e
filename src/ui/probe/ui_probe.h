#pragma once

#include "lateness_timer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QSize>
#include <QStringList>
#include <QTimer>
#include <memory>
#include <optional>
#include <vector>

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
// - TEMBRIX_UI_PROBE_FRAMES=<file>: "frames start [redraw]" begins recording frame times and the
//   GUI thread's lateness; "frames stop [LABEL]" appends what was recorded to the file and then
//   acknowledges. One line "frames LABEL key=value…" (seconds, frames, worst_ms, p99_ms,
//   median_ms, render_only, ticks, late_worst_ms, late_over_50, start_epoch_ms), then one line
//   per stall past 50 ms, "stall LABEL frame|tick at_ms=… ms=…" (at most 50 of each). Frames
//   are timed at their swap, and only those synchronised with the GUI thread count (the render
//   thread's own animator frames are only counted, as render_only); lateness is that of a 5 ms
//   timer on the GUI thread.
//   With "redraw" the window draws frame after frame while recording, so every frame interval
//   includes the GUI thread's wait: a window with nothing animating draws nothing to time. The
//   item map is not rewritten by its timer while recording (its walk would be timed too).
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

    bool runFramesCommand(int number, const QString &command, const QStringList &words);
    void recordSwap();
    void writeFrames(const QString &label);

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
    QString m_syncedPage;       // render thread only
    QSize m_syncedSize;         // render thread only
    bool m_syncedFrame = false; // render thread only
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

    struct Stall
    {
        qint64 atNs = 0; // since recording started
        qint64 ns = 0;
    };
    // Written by whichever thread swaps the frames (the render thread, or the GUI thread with
    // the basic render loop), read by the GUI thread; the mutex is held for a push_back or a swap only.
    struct FrameRecord
    {
        bool recording = false;
        qint64 startNs = 0;
        qint64 lastSwapNs = -1;
        long long swaps = 0;
        long long renderOnly = 0;
        std::vector<qint64> intervalsNs;
        std::vector<Stall> stalls;
    };
    QString m_framesPath;
    QElapsedTimer m_clock;
    QMutex m_framesMutex;
    FrameRecord m_frames;
    bool m_redraw = false;
    // GUI thread only: a 5 ms timer's lateness while frames are recorded.
    test::LatenessTimer m_lateness{std::chrono::milliseconds(5)};
    qint64 m_startEpochMs = 0;
};

} // namespace tembrix
