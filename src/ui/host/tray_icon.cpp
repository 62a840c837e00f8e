/*
 * Shows the application in the desktop tray with a two-entry menu, brings the window forward on a
 * click and keeps the tooltip on the current transfer. The constructor connects changes from the
 * transfer engine, the send service and the server service to follow(). follow() picks one
 * activity by priority, reads that transfer's progress and sets the tooltip only when its text
 * changed.
 */
#include "host/tray_icon.h"

#include "adapters/app_controller.h"
#include "app/app_services.h"
#include "host/desktop_notifier.h"
#include "transfer/send_service.h"
#include "transfer/server_service.h"
#include "transfer/transfer_engine.h"
#include "util/format_helpers.h"

#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

namespace tembrix {

// Idle gives the name alone; the other cases append a dash and the activity, with the percentage
// only for receiving and sending.
QString trayToolTip(TrayActivity activity, double overall)
{
    const QString name = QStringLiteral("Tembrix");
    const QString dash = QStringLiteral(" \u2014 ");
    switch (activity) {
    case TrayActivity::idle:
        break;
    case TrayActivity::incoming:
        return name + dash + QStringLiteral("incoming transfer");
    case TrayActivity::receiving:
        return name + dash + QStringLiteral("receiving %1 %").arg(percentOf(overall));
    case TrayActivity::sending:
        return name + dash + QStringLiteral("sending %1 %").arg(percentOf(overall));
    }
    return name;
}

std::unique_ptr<TrayIcon> TrayIcon::createIfAvailable(AppServices &container, AppController &controller)
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return nullptr;
    return std::make_unique<TrayIcon>(container, controller);
}

// The menu has no Qt parent and is owned by m_menu, while the icon is a child of this.
TrayIcon::TrayIcon(AppServices &container, AppController &controller)
    : m_container(container)
    , m_controller(controller)
    , m_menu(std::make_unique<QMenu>())
    , m_icon(new QSystemTrayIcon(QIcon(QStringLiteral(":/assets/images/tembrix_brand.png")), this))
{
    QAction *show = m_menu->addAction(QStringLiteral("Show Tembrix"));
    connect(show, &QAction::triggered, this, [this] { m_controller.bringToFront(); });
    QAction *quit = m_menu->addAction(QStringLiteral("Quit"));
    connect(quit, &QAction::triggered, this, &TrayIcon::quitRequested);
    m_icon->setContextMenu(m_menu.get());
    // Only a single click or a double click brings the window forward; the context click opens the
    // menu instead.
    connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            m_controller.bringToFront();
    });

    connect(&container.transfers(), &TransferEngine::incomingChanged, this, &TrayIcon::follow);
    connect(&container.transfers(), &TransferEngine::outgoingChanged, this, &TrayIcon::follow);
    connect(&container.send(), &SendService::stateChanged, this, &TrayIcon::follow);
    connect(&container.server(), &ServerService::stateChanged, this, &TrayIcon::follow);
    // Called once here so the tooltip is right before any change signal arrives.
    follow();
    m_icon->show();
}

// The icon goes before the menu it shows.
TrayIcon::~TrayIcon()
{
    // Without this, m_menu would be destroyed first and the icon, deleted later as a Qt child,
    // would still point at it.
    delete m_icon;
}

bool TrayIcon::keepsRunning() const
{
    // Both are needed: an icon hidden, or a tray that has gone away, could not bring a closed
    // window back.
    return m_icon->isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
}

QString TrayIcon::toolTip() const
{
    return m_icon->toolTip();
}

// Sending while preparing or uploading wins over a pending incoming session, which wins over an
// accepted receive whose progress is active; otherwise idle. Only sending and receiving read a
// progress; the other cases use a default state.
void TrayIcon::follow()
{
    const TransferEngine &engine = m_container.transfers();
    const auto &send = m_container.send().state().session;
    const auto &receive = m_container.server().state().activeSession;
    TrayActivity activity = TrayActivity::idle;
    if (send && (send->status == SendSessionStatus::preparing || send->status == SendSessionStatus::uploading))
        activity = TrayActivity::sending;
    else if (receive && receive->status == ReceiveSessionStatus::pending)
        activity = TrayActivity::incoming;
    else if (receive && receive->status == ReceiveSessionStatus::accepted && engine.incoming() &&
             engine.incoming()->progress().state().active)
        activity = TrayActivity::receiving;
    // The figure of the transfer the tooltip speaks of.
    const Transfer *shown = activity == TrayActivity::sending ? static_cast<const Transfer *>(engine.outgoing().get())
                            : activity == TrayActivity::receiving ? engine.incoming().get()
                                                                  : nullptr;
    const ProgressState progress = shown ? shown->progress().state() : ProgressState{};
    // Some trays render a tooltip as markup: bounded and escaped, whatever it comes to say.
    const QString tip = notificationBody(trayToolTip(activity, progress.overall), true);
    // Compared first so an unchanged tooltip is not set again on every signal.
    if (m_icon->toolTip() != tip)
        m_icon->setToolTip(tip);
}

} // namespace tembrix
