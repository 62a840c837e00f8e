#pragma once

#include "adapters/home_tab_service.h"
#include "adapters/incoming_prompt.h"
#include "adapters/navigation.h"
#include "adapters/services_handle.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QtQml/qqmlregistration.h>
#include <memory>

class QQmlEngine;
class QJSEngine;

namespace tembrix {

class AppServices;

class IncomingAlert;

// The application root's state as QML sees it, and the hand-over between the two start-up
// phases: the splash is up while `ready` is false; the second phase starts after the first
// frame and `ready` turns true when it ends, whether it succeeded or not.
// Also the window's own state: the services its pages' controllers are given, the navigation,
// the incoming prompt, and the selected home tab, which follows what the services announce (a
// trusted transfer, shared files).
class AppController : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(App)
    QML_SINGLETON

    Q_PROPERTY(bool ready READ ready NOTIFY readyChanged)
    // Turns true one frame after `ready`: the home page is installed then, so the frame in
    // between shows only the page background.
    Q_PROPERTY(bool homeShown READ homeShown NOTIFY homeShownChanged)
    // Handed to every controller a page makes: `SettingsController { services: App.services }`.
    Q_PROPERTY(tembrix::ServicesHandle *services READ services CONSTANT)
    Q_PROPERTY(tembrix::Navigation *navigation READ navigation CONSTANT)
    Q_PROPERTY(tembrix::IncomingPrompt *incoming READ incoming CONSTANT)
    // "Restart app" was chosen: the window is on its way out.
    Q_PROPERTY(bool quitting READ quitting NOTIFY quittingChanged)

public:
    explicit AppController(AppServices &container);
    ~AppController() override;

    // The one instance main() made; QML gets it, it does not own it.
    static AppController *create(QQmlEngine *, QJSEngine *);
    static AppController &instance();

    AppServices &container() { return m_container; }
    HomeTabService &homeTab() { return m_homeTab; }
    ServicesHandle *services() { return &m_services; }
    Navigation *navigation() { return &m_navigation; }
    IncomingPrompt *incoming() { return &m_incoming; }
    bool ready() const { return m_ready; }
    bool homeShown() const { return m_homeShown; }
    bool quitting() const { return m_quitting; }

    // The main window, once main() has made it; null in component tests.
    QQuickWindow *window() const { return m_window; }
    // Shows the window in front of the others, restored if it was minimised.
    void bringToFront();

    // Runs postInit once the window has shown its first frame.
    void startAfterFirstFrame(QQuickWindow *window);

    // Ends the application the way "Quit" does (the server stopped and the preferences written
    // first), whether or not a tray would keep it running after the window closes. The user
    // starts Tembrix again.
    Q_INVOKABLE void requestQuit();

Q_SIGNALS:
    void quitRequested();
    void readyChanged();
    void homeShownChanged();
    void quittingChanged();

private:
    QCoro::Task<> runPostInit();
    void showHomeAfterNextFrame();

    AppServices &m_container;
    HomeTabService m_homeTab;
    ServicesHandle m_services;
    Navigation m_navigation;
    IncomingPrompt m_incoming;
    std::unique_ptr<IncomingAlert> m_alert;
    QPointer<QQuickWindow> m_window;
    bool m_ready = false;
    bool m_homeShown = false;
    bool m_started = false;
    bool m_quitting = false;
};

// Runs a screen's task to its end without awaiting it. A failure is written to the debug output
// (the screens show failures through service state, never through a task's exception).
void runGuarded(QObject *context, QCoro::Task<> task);

} // namespace tembrix
