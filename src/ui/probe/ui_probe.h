#pragma once

#include <QFile>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <memory>

class QQuickWindow;
class QQuickItem;

namespace tembrix {

// Test and benchmark hook, off unless TEMBRIX_UI_PROBE names a log file. It logs which page
// each drawn frame shows ("page splash", "page home", with the wall-clock time), saves a
// screenshot of the splash and the home page next to the log, then walks the window through
// the widths in TEMBRIX_UI_PROBE_WIDTHS (comma-separated), logging the navigation form and
// saving a screenshot at each, optionally shows the QML file TEMBRIX_UI_PROBE_GALLERY over the
// window for one more screenshot, and quits (unless TEMBRIX_UI_PROBE_STAY is set).
class UiProbe : public QObject
{
    Q_OBJECT
public:
    // Null when the probe is off.
    static std::unique_ptr<UiProbe> fromEnvironment(QQuickWindow *window);
    ~UiProbe() override;

private:
    enum class Phase { pages, widths, gallery, done };

    UiProbe(QQuickWindow *window, const QString &logPath);
    void onFrame(const QString &page);
    void nextWidth();
    void showGallery();
    void finish(int exitCode);
    void grab(const QString &name);
    void write(const QString &line);
    QString rootProperty(const char *name) const;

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
    QTimer m_timeout;
};

} // namespace tembrix
