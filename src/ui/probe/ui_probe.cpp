#include "probe/ui_probe.h"

#include "adapters/app_controller.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QFontInfo>
#include <QGuiApplication>
#include <QMetaEnum>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSaveFile>
#include <algorithm>
#include <cmath>

namespace tembrix {
namespace {

constexpr qint64 kStallNs = 50'000'000;
constexpr std::size_t kMaxStalls = 50;

QString millis(qint64 ns)
{
    return QString::number(double(ns) / 1e6, 'f', 1);
}

// A name or role as one field of a tab-separated line.
QString field(QString text)
{
    return text.replace(QLatin1Char('\t'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
}

} // namespace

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
        window, &QQuickWindow::afterSynchronizing, this,
        [this] {
            m_syncedPage = rootProperty("pageName");
            m_syncedSize = m_window->contentItem()->size().toSize();
            m_syncedFrame = true;
        },
        Qt::DirectConnection);
    connect(
        window, &QQuickWindow::frameSwapped, this,
        [this] {
            recordSwap();
            QMetaObject::invokeMethod(
                this, [this, page = m_syncedPage, size = m_syncedSize] { onFrame(page, size); }, Qt::QueuedConnection);
        },
        Qt::DirectConnection);
    connect(&AppController::instance(), &AppController::readyChanged, this, [this] { write(QStringLiteral("ready")); });
    connect(window, &QQuickWindow::colorChanged, this,
            [this](const QColor &colour) { write(QStringLiteral("colour %1").arg(colour.name())); });
    write(QStringLiteral("start font=%1").arg(QFontInfo(QGuiApplication::font()).family()));

    m_itemsPath = qEnvironmentVariable("TEMBRIX_UI_PROBE_ITEMS");
    if (!m_itemsPath.isEmpty()) {
        // Qt Quick Controls name their buttons and fields for assistive technology only while it
        // is active; without a screen reader on the bus it never is, so switch it on here.
        QAccessible::setActive(true);
        m_itemsTimer.setInterval(200);
        connect(&m_itemsTimer, &QTimer::timeout, this, &UiProbe::writeItems);
        m_itemsTimer.start();
    }
    m_commandsPath = qEnvironmentVariable("TEMBRIX_UI_PROBE_COMMANDS");
    if (!m_commandsPath.isEmpty()) {
        m_commandsTimer.setInterval(100);
        connect(&m_commandsTimer, &QTimer::timeout, this, &UiProbe::pollCommands);
        m_commandsTimer.start();
        m_resizeTimeout.setSingleShot(true);
        m_resizeTimeout.setInterval(10000);
        connect(&m_resizeTimeout, &QTimer::timeout, this, [this] {
            if (!m_resize)
                return;
            write(QStringLiteral("error %1 %2: no frame of that size")
                      .arg(QString::number(m_resize->number), m_resize->command));
            m_resize.reset();
            runCommands();
        });
    }
    m_framesPath = qEnvironmentVariable("TEMBRIX_UI_PROBE_FRAMES");
    if (!m_framesPath.isEmpty()) {
        m_clock.start();
    }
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

void UiProbe::onFrame(const QString &page, const QSize &size)
{
    if (!m_window)
        return;
    // Asked for here, on the GUI thread, so the next frame waits for it as for any change.
    if (m_redraw)
        m_window->update();
    if (m_resize && size == m_resize->size) {
        const PendingResize done = *m_resize;
        m_resize.reset();
        m_resizeTimeout.stop();
        acknowledge(done.number, done.command);
        runCommands();
    }
    if (m_phase == Phase::done)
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

void UiProbe::writeItems()
{
    if (!m_window)
        return;
    // A screen reader switching off (or the bridge deciding there is none) would take the
    // controls' names away again.
    if (!QAccessible::isActive())
        QAccessible::setActive(true);
    QStringList lines;
    // A closed window shows nothing, though its items still think themselves visible.
    if (m_window->isVisible()) {
        const QRectF windowRect(0, 0, m_window->width(), m_window->height());
        collectItems(m_window->contentItem(), windowRect, 1.0, m_window->mapToGlobal(QPoint(0, 0)), lines);
    }
    QSaveFile file(m_itemsPath);
    if (!file.open(QIODevice::WriteOnly)) {
        write(QStringLiteral("error items %1: %2").arg(m_itemsPath, file.errorString()));
        return;
    }
    for (const QString &line : std::as_const(lines))
        file.write((line + QLatin1Char('\n')).toUtf8());
    if (!file.commit())
        write(QStringLiteral("error items %1: %2").arg(m_itemsPath, file.errorString()));
}

// `clip` is the part of the scene still visible through the window and every clipping ancestor;
// `opacity` the ancestors' combined opacity.
void UiProbe::collectItems(QQuickItem *item, QRectF clip, qreal opacity, const QPoint &origin, QStringList &lines) const
{
    // isVisible() is the effective visibility: false when any ancestor is hidden.
    if (!item->isVisible())
        return;
    opacity *= item->opacity();
    if (opacity <= 0)
        return;
    const QRectF scene = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    if (!scene.intersected(clip).isEmpty()) {
        if (QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(item)) {
            const QString name = accessible->text(QAccessible::Name);
            if (!name.isEmpty()) {
                const QRect rect = scene.toRect().translated(origin);
                const bool enabled = item->isEnabled() && !accessible->state().disabled;
                // One multi-argument arg(), so that a '%' in a name is never taken for a marker.
                lines.append(
                    QStringLiteral("%1\t%2\t%3\t%4\t%5\t%6\t%7")
                        .arg(QLatin1String(QMetaEnum::fromType<QAccessible::Role>().valueToKey(accessible->role())),
                             field(name), QString::number(rect.x()), QString::number(rect.y()),
                             QString::number(rect.width()), QString::number(rect.height()),
                             enabled ? QStringLiteral("1") : QStringLiteral("0")));
            }
        }
    }
    // A Flickable shows its content only through its own bounds, even when it does not clip:
    // rows scrolled out of a list are not on screen for a user.
    if (item->clip() || item->inherits("QQuickFlickable")) {
        clip = clip.intersected(scene);
        if (clip.isEmpty())
            return;
    }
    const QList<QQuickItem *> children = item->childItems();
    for (QQuickItem *child : children)
        collectItems(child, clip, opacity, origin, lines);
}

void UiProbe::pollCommands()
{
    QFile file(m_commandsPath);
    if (!file.open(QIODevice::ReadOnly))
        return; // not written yet
    if (file.size() < m_commandsOffset)
        return; // only ever appended to
    file.seek(m_commandsOffset);
    const QByteArray added = file.readAll();
    m_commandsOffset += added.size();
    m_commandsPartial += added;
    qsizetype end;
    while ((end = m_commandsPartial.indexOf('\n')) >= 0) {
        const QString command = QString::fromUtf8(m_commandsPartial.left(end)).trimmed();
        m_commandsPartial.remove(0, end + 1);
        if (!command.isEmpty())
            m_commands.append(command);
    }
    runCommands();
}

void UiProbe::runCommands()
{
    // A resize holds back the commands after it until its frame is on screen.
    while (!m_resize && !m_commands.isEmpty()) {
        const QString command = m_commands.takeFirst();
        const int number = ++m_commandCount;
        if (!runCommand(number, command))
            write(QStringLiteral("error %1 %2: unknown or malformed command").arg(QString::number(number), command));
    }
}

bool UiProbe::runCommand(int number, const QString &command)
{
    if (!m_window)
        return false;
    const QStringList words = command.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QString verb = words.value(0);
    if (verb == QLatin1String("shot") && words.size() == 2) {
        static const QRegularExpression safeName(QStringLiteral("^[A-Za-z0-9._-]+$"));
        if (!safeName.match(words[1]).hasMatch())
            return false;
        grab(words[1]);
        acknowledge(number, command);
        return true;
    }
    if (verb == QLatin1String("resize") && words.size() == 3) {
        bool wOk = false;
        bool hOk = false;
        const QSize size(words[1].toInt(&wOk), words[2].toInt(&hOk));
        if (!wOk || !hOk || size.isEmpty())
            return false;
        m_resize = PendingResize{number, command, size};
        m_resizeTimeout.start();
        // An unchanged size draws no frame by itself.
        if (m_window->size() == size)
            m_window->update();
        else
            m_window->resize(size);
        return true;
    }
    if (verb == QLatin1String("frames"))
        return runFramesCommand(number, command, words);
    if (verb == QLatin1String("quit") && words.size() == 1) {
        acknowledge(number, command);
        // Through the window, so that the application shuts down as it does for a user.
        m_window->close();
        return true;
    }
    return false;
}

void UiProbe::acknowledge(int number, const QString &command)
{
    // The map is brought up to date first: a test that reads it after the acknowledgement sees
    // the window as the command left it.
    if (!m_itemsPath.isEmpty())
        writeItems();
    write(QStringLiteral("ack %1 %2").arg(QString::number(number), command));
}

bool UiProbe::runFramesCommand(int number, const QString &command, const QStringList &words)
{
    if (m_framesPath.isEmpty() || !m_window)
        return false;
    const QString action = words.value(1);
    if (action == QLatin1String("start") &&
        (words.size() == 2 || (words.size() == 3 && words[2] == QLatin1String("redraw")))) {
        // The map's walk holds the GUI thread for tens of milliseconds on a full page: the
        // probe's own cost, not the window's. It rests while recording; the map is written
        // once more first, with the acknowledgement, so a test can still click from it.
        m_itemsTimer.stop();
        acknowledge(number, command);
        const qint64 now = m_clock.nsecsElapsed();
        m_redraw = words.size() == 3;
        {
            QMutexLocker lock(&m_framesMutex);
            m_frames = FrameRecord{};
            m_frames.recording = true;
            m_frames.startNs = now;
            // Redrawing, a frame is due from now on: the wait for the first one counts too.
            if (m_redraw)
                m_frames.lastSwapNs = now;
            m_frames.intervalsNs.reserve(16384);
        }
        m_startEpochMs = QDateTime::currentMSecsSinceEpoch();
        m_lateness.start();
        if (m_redraw)
            m_window->update();
        return true;
    }
    if (action == QLatin1String("stop") && words.size() <= 3 && m_lateness.isActive()) {
        writeFrames(words.value(2, QStringLiteral("run")));
        acknowledge(number, command);
        return true;
    }
    return false;
}

void UiProbe::recordSwap()
{
    if (m_framesPath.isEmpty())
        return;
    const qint64 now = m_clock.nsecsElapsed();
    // Only a frame that was synchronised shows the GUI thread's state: the render thread also
    // draws frames of its own for animators (a busy indicator spins on through a GUI stall).
    const bool synced = std::exchange(m_syncedFrame, false);
    QMutexLocker lock(&m_framesMutex);
    if (!m_frames.recording)
        return;
    if (!synced) {
        ++m_frames.renderOnly;
        return;
    }
    ++m_frames.swaps;
    if (m_frames.lastSwapNs >= 0) {
        const qint64 interval = now - m_frames.lastSwapNs;
        m_frames.intervalsNs.push_back(interval);
        if (interval > kStallNs && m_frames.stalls.size() < kMaxStalls)
            m_frames.stalls.push_back({m_frames.lastSwapNs - m_frames.startNs, interval});
    }
    m_frames.lastSwapNs = now;
}

void UiProbe::writeFrames(const QString &label)
{
    const qint64 now = m_clock.nsecsElapsed();
    // A tick overdue now counts too: the stall it measures is not over yet.
    m_lateness.stop();
    const bool redrawn = std::exchange(m_redraw, false);
    if (!m_itemsPath.isEmpty())
        m_itemsTimer.start();
    FrameRecord record;
    {
        QMutexLocker lock(&m_framesMutex);
        record = std::exchange(m_frames, FrameRecord{});
    }
    // A stall still going on when recording stops has drawn no frame to end its interval (only
    // when redrawing: otherwise a gap between frames is no more than a still window).
    if (redrawn) {
        const qint64 open = now - record.lastSwapNs;
        record.intervalsNs.push_back(open);
        if (open > kStallNs && record.stalls.size() < kMaxStalls)
            record.stalls.push_back({record.lastSwapNs - record.startNs, open});
    }
    std::vector<qint64> sorted = record.intervalsNs;
    std::sort(sorted.begin(), sorted.end());
    const auto quantile = [&sorted](double q) -> qint64 {
        if (sorted.empty())
            return 0;
        const auto rank = std::size_t(std::ceil(q * double(sorted.size())));
        return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
    };
    QString text = QStringLiteral("frames %1").arg(label);
    const auto add = [&text](const char *key, const QString &value) {
        text += QLatin1Char(' ') + QLatin1String(key) + QLatin1Char('=') + value;
    };
    add("seconds", QString::number(double(now - record.startNs) / 1e9, 'f', 2));
    add("frames", QString::number(record.swaps));
    add("worst_ms", millis(sorted.empty() ? 0 : sorted.back()));
    add("p99_ms", millis(quantile(0.99)));
    add("median_ms", millis(quantile(0.5)));
    add("render_only", QString::number(record.renderOnly));
    add("ticks", QString::number(m_lateness.ticks()));
    add("late_worst_ms", millis(m_lateness.worstNs()));
    add("late_over_50", QString::number(m_lateness.lateOverStall()));
    add("start_epoch_ms", QString::number(m_startEpochMs));
    text += QLatin1Char('\n');
    for (const Stall &stall : std::as_const(record.stalls))
        text += QStringLiteral("stall %1 frame at_ms=%2 ms=%3\n").arg(label, millis(stall.atNs), millis(stall.ns));
    for (const test::LatenessTimer::Stall &stall : m_lateness.stalls())
        text += QStringLiteral("stall %1 tick at_ms=%2 ms=%3\n").arg(label, millis(stall.atNs), millis(stall.ns));
    QFile file(m_framesPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text) || file.write(text.toUtf8()) < 0)
        write(QStringLiteral("error frames %1: %2").arg(m_framesPath, file.errorString()));
}

} // namespace tembrix
