#pragma once

#include <QObject>
#include <QPointer>
#include <QWindow>
#include <QtQml/qqmlregistration.h>

namespace tembrix {

class AppServices;
class HomeTabService;

// What a page's controller is given: the services, the window's home tab and the window itself
// (the parent of the desktop's dialogs). QML only passes it on, as `App.services`; a controller
// made without it does nothing.
class ServicesHandle : public QObject
{
    Q_OBJECT
    QML_ANONYMOUS

public:
    ServicesHandle(AppServices &services, HomeTabService &homeTab, QObject *parent = nullptr);

    AppServices &services() const { return m_services; }
    HomeTabService &homeTab() const { return m_homeTab; }
    // The main window, once there is one; null in component tests.
    QWindow *window() const { return m_window; }
    void setWindow(QWindow *window) { m_window = window; }

private:
    AppServices &m_services;
    HomeTabService &m_homeTab;
    QPointer<QWindow> m_window;
};

} // namespace tembrix
