#pragma once

#include <QObject>
#include <QPointer>

class QQuickWindow;

namespace tembrix {

class DesktopNotifier;
class IncomingPrompt;

// Tells of a proposal put on the prompt while the user works in another window, without
// handing the keyboard to it: a peer may send proposals at will, and a key meant for that window
// must not answer one. A desktop notification (a click on it brings the window) and the task
// bar's attention mark tell; a window closed to the tray comes back, unfocused.
class IncomingAlert : public QObject
{
    Q_OBJECT
public:
    IncomingAlert(IncomingPrompt &prompt, QQuickWindow &window, QObject *parent = nullptr);

Q_SIGNALS:
    // The notification was clicked: the window is wanted in front.
    void activated();

private:
    void presented();

    IncomingPrompt &m_prompt;
    QPointer<QQuickWindow> m_window;
    DesktopNotifier *m_notifier;
};

} // namespace tembrix
