#include "host/incoming_alert.h"

#include "adapters/incoming_prompt.h"
#include "host/desktop_notifier.h"

#include <QQuickWindow>

namespace tembrix {

IncomingAlert::IncomingAlert(IncomingPrompt &prompt, QQuickWindow &window, QObject *parent)
    : QObject(parent)
    , m_prompt(prompt)
    , m_window(&window)
    , m_notifier(new DesktopNotifier(this))
{
    connect(&prompt, &IncomingPrompt::proposalArrived, this, &IncomingAlert::presented);
    connect(&prompt, &IncomingPrompt::proposalGone, m_notifier, &DesktopNotifier::withdraw);
    connect(m_notifier, &DesktopNotifier::activated, this, &IncomingAlert::activated);
}

void IncomingAlert::presented()
{
    const auto &proposal = m_prompt.proposal();
    if (!m_window || m_window->isActive() || !proposal)
        return;
    m_notifier->notify(QStringLiteral("Incoming transfer"), boundedText(proposal->sender.alias, kNotifiedAliasLength) +
                                                                QStringLiteral(" wants to send you ") +
                                                                QString::number(proposal->files.size()) +
                                                                QStringLiteral(" file(s)"));
    if (!m_window->isVisible()) {
        // Closed to the tray: the prompt comes back, but the keyboard stays where it is. The
        // property is what Qt's own "show without activating" sets for the window system.
        m_window->setProperty("_q_showWithoutActivating", true);
        m_window->show();
        m_window->setProperty("_q_showWithoutActivating", QVariant());
    }
    m_window->alert(0);
}

} // namespace tembrix
