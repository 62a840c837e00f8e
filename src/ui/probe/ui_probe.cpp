#include "probe/ui_probe.h"

#include "adapters/app_controller.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QFontInfo>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

namespace tembrix {

std::unique_ptr<UiProbe> UiProbe::fromEnvironment(QQuickWindow *window)
{
    const QString logPath = qEnvironmentVariable("TEMBRIX_UI_PROBE");
    if (logPath.isEmpty() || !window)
        return nullptr;
    return std::unique_ptr<UiProbe>(new UiProbe(window, logPath));
}

UiProbe::UiProbe(QQuickWindow *window, const QString &logPath)
    : m_window(window)
    , m_log(logPath)
{
    if (!m_log.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        qWarning("UI probe: cannot open %s", qPrintable(logPath));
    const QFileInfo info(logPath);
    m_shotPrefix = info.absolutePath() + QLatin1Char('/') + info.completeBaseName() + QLatin1Char('-');
    for (const QString &w : qEnvironmentVariable("TEMBRIX_UI_PROBE_WIDTHS").split(QLatin1Char(','), Qt::SkipEmptyParts))
        m_widths.append(w.trimmed().toInt());
    m_galleryPath = qEnvironmentVariable("TEMBRIX_UI_PROBE_GALLERY");
    m_stay = qEnvironmentVariableIsSet("TEMBRIX_UI_PROBE_STAY");

    m_timeout.setSingleShot(true);
    m_timeout.setInterval(10000);
    connect(&m_timeout, &QTimer::timeout, this, [this] {
        write(QStringLiteral("error timeout phase=%1 step=%2").arg(int(m_phase)).arg(m_step));
        finish(3);
    });
    // Which page a frame shows is decided when the scene is synchronised (the GUI thread is
    // blocked then); the frame is on screen at the swap. Both may come from the render thread.
    connect(
        window, &QQuickWindow::afterSynchronizing, this, [this] { m_syncedPage = rootProperty("pageName"); },
        Qt::DirectConnection);
    connect(
        window, &QQuickWindow::frameSwapped, this,
        [this] {
            QMetaObject::invokeMethod(
                this, [this, page = m_syncedPage] { onFrame(page); }, Qt::QueuedConnection);
        },
        Qt::DirectConnection);
    connect(&AppController::instance(), &AppController::readyChanged, this, [this] { write(QStringLiteral("ready")); });
    write(QStringLiteral("start font=%1").arg(QFontInfo(QGuiApplication::font()).family()));
}

UiProbe::~UiProbe() = default;

QString UiProbe::rootProperty(const char *name) const
{
    return m_window ? m_window->property(name).toString() : QString();
}

void UiProbe::write(const QString &line)
{
    const QString stamped = line + QStringLiteral(" epoch_ms=%1\n").arg(QDateTime::currentMSecsSinceEpoch());
    m_log.write(stamped.toUtf8());
    m_log.flush();
}

void UiProbe::grab(const QString &name)
{
    const QString path = m_shotPrefix + name + QStringLiteral(".png");
    const QImage image = m_window->grabWindow();
    if (image.isNull() || !image.save(path))
        write(QStringLiteral("error shot %1").arg(path));
    else
        write(QStringLiteral("shot %1 %2x%3").arg(path).arg(image.width()).arg(image.height()));
}

void UiProbe::onFrame(const QString &page)
{
    if (!m_window || m_phase == Phase::done)
        return;
    if (page != m_lastPage) {
        m_lastPage = page;
        write(QStringLiteral("page %1").arg(page));
        if (page == QLatin1String("splash") || page == QLatin1String("home"))
            grab(page);
        if (page == QLatin1String("home") && m_phase == Phase::pages) {
            m_phase = Phase::widths;
            nextWidth();
        }
        return;
    }
    if (m_phase == Phase::widths && m_step < m_widths.size() && m_window->contentItem()->width() == m_widths[m_step]) {
        const int width = m_widths[m_step];
        write(QStringLiteral("nav %1 width=%2").arg(rootProperty("navigationForm")).arg(width));
        grab(QStringLiteral("home-%1").arg(width));
        ++m_step;
        nextWidth();
    } else if (m_phase == Phase::gallery && m_gallery) {
        grab(QStringLiteral("gallery"));
        finish(0);
    }
}

void UiProbe::nextWidth()
{
    if (m_step < 0)
        m_step = 0;
    if (m_step >= m_widths.size()) {
        showGallery();
        return;
    }
    m_timeout.start();
    const int width = m_widths[m_step];
    if (m_window->width() == width)
        m_window->update();
    else
        m_window->resize(width, m_window->height());
}

void UiProbe::showGallery()
{
    if (m_galleryPath.isEmpty()) {
        finish(0);
        return;
    }
    m_phase = Phase::gallery;
    m_timeout.start();
    QQmlEngine *engine = qmlEngine(m_window);
    QQmlComponent component(engine, QUrl::fromLocalFile(m_galleryPath));
    QObject *created = component.create(engine->rootContext());
    m_gallery = qobject_cast<QQuickItem *>(created);
    if (!m_gallery) {
        write(QStringLiteral("error gallery %1").arg(component.errorString().simplified()));
        delete created;
        finish(4);
        return;
    }
    m_gallery->setParent(m_window);
    m_gallery->setParentItem(m_window->contentItem());
    m_gallery->setSize(m_window->contentItem()->size());
    m_gallery->setZ(1000);
}

void UiProbe::finish(int exitCode)
{
    m_timeout.stop();
    m_phase = Phase::done;
    write(QStringLiteral("done code=%1").arg(exitCode));
    if (!m_stay)
        QCoreApplication::exit(exitCode);
}

} // namespace tembrix
