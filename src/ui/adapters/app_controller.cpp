/*
 * Ties the QML interface to the application services through a single AppController. The
 * constructor registers the instance, which create hands to QML without giving up ownership, and
 * switches the home tab when a trusted proposal is accepted or shared files are taken.
 * startAfterFirstFrame holds the second start-up phase back until the window has drawn a frame.
 * After that phase it marks the controller ready and shows home one frame later.
 */
#include "adapters/app_controller.h"

#include "app/app_services.h"
#include "app/init.h"
#include "base/errors.h"
#include "base/logging.h"
#include "host/incoming_alert.h"
#include "selection/share_intent_service.h"
#include "transfer/server_service.h"

#include <QJSEngine>

namespace tembrix {
namespace {

// Set only while a controller exists; create and instance assert that it does.
AppController *s_instance = nullptr;

} // namespace

AppController::AppController(AppServices &container)
    : m_container(container)
    , m_services(container, m_homeTab)
    , m_navigation(m_homeTab)
    , m_incoming(container.server())
{
    Q_ASSERT(!s_instance);
    s_instance = this;
    connect(&container.server(), &ServerService::trustedProposalAccepted, this,
            [this] { m_homeTab.setState(HomeTab::receive); });
    connect(&container.shareIntent(), &ShareIntentService::filesTaken, this,
            [this] { m_homeTab.setState(HomeTab::send); });
}

AppController::~AppController()
{
    s_instance = nullptr;
}

AppController *AppController::create(QQmlEngine *, QJSEngine *)
{
    Q_ASSERT(s_instance);
    // CppOwnership keeps the QML engine from deleting a controller it did not create.
    QJSEngine::setObjectOwnership(s_instance, QJSEngine::CppOwnership);
    return s_instance;
}

AppController &AppController::instance()
{
    Q_ASSERT(s_instance);
    return *s_instance;
}

namespace {

// frameSwapped comes from the render thread; queue it onto ours, once.
constexpr auto onceQueued = Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection);

} // namespace

void AppController::startAfterFirstFrame(QQuickWindow *window)
{
    m_window = window;
    m_services.setWindow(window);
    m_alert = std::make_unique<IncomingAlert>(m_incoming, *window);
    connect(m_alert.get(), &IncomingAlert::activated, this, &AppController::bringToFront);
    connect(
        window, &QQuickWindow::frameSwapped, this,
        [this] {
            // m_started keeps postInit to a single run even if this slot is reached again.
            if (m_started)
                return;
            m_started = true;
            // The task runs on its own; the empty continuation only ties it to this object's
            // lifetime.
            QCoro::connect(runPostInit(), this, [] {});
        },
        onceQueued);
}

QCoro::Task<> AppController::runPostInit()
{
    try {
        co_await postInit(m_container);
    } catch (const std::exception &e) {
        // postInit reports its own failures; this only keeps a stray one from hiding the UI.
        logging::debugFailure(QStringLiteral("postInit failed: "), QString::fromUtf8(e.what()));
    }
    // Ready is set whether or not postInit threw, so the UI never stays on the splash.
    m_ready = true;
    Q_EMIT readyChanged();
    showHomeAfterNextFrame();
}

void AppController::showHomeAfterNextFrame()
{
    const auto show = [this] {
        m_homeShown = true;
        Q_EMIT homeShownChanged();
    };
    // Without a window there is no frame to wait for, so home is shown at once.
    if (!m_window) {
        show();
        return;
    }
    // A frame already in flight still shows the splash: wait for a scene sync that carries the
    // change, then for the next swap, so at least one frame shows the bare background.
    connect(
        m_window, &QQuickWindow::afterSynchronizing, this,
        [this, show] {
            connect(m_window, &QQuickWindow::frameSwapped, this, show, onceQueued);
            m_window->update();
        },
        onceQueued);
    m_window->update();
}

void AppController::bringToFront()
{
    if (!m_window)
        return;
    if (m_window->visibility() == QWindow::Minimized || !m_window->isVisible())
        m_window->showNormal();
    m_window->raise();
    m_window->requestActivate();
}

void AppController::requestQuit()
{
    if (!m_quitting) {
        m_quitting = true;
        Q_EMIT quittingChanged();
    }
    // quitRequested is emitted on every call; quittingChanged only on the first.
    Q_EMIT quitRequested();
}

namespace {

QCoro::Task<> guarded(QCoro::Task<> task)
{
    try {
        co_await std::move(task);
    } catch (const std::exception &e) {
        logging::debugFailure(QStringLiteral("UI task failed: "), errorText(e));
    }
}

} // namespace

void runGuarded(QObject *context, QCoro::Task<> task)
{
    // Any std::exception from the task is logged instead of propagating; the continuation is tied
    // to context.
    QCoro::connect(guarded(std::move(task)), context, [] {});
}

} // namespace tembrix
