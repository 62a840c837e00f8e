#pragma once

#include <QObject>
#include <QString>
#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace tembrix {

class AppController;
class AppServices;

// What the tray's tooltip says about the transfer under way: "Tembrix" when there is none,
// "Tembrix — receiving 42 %", "Tembrix — sending 7 %", "Tembrix — incoming transfer".
enum class TrayActivity { idle, incoming, receiving, sending };
QString trayToolTip(TrayActivity activity, double overall);

// Tembrix in the desktop's tray, where the desktop has one: "Show Tembrix" and "Quit", the
// running transfer in the tooltip, a click brings the window forward. With it, closing the
// window leaves Tembrix receiving in the tray.
class TrayIcon : public QObject
{
    Q_OBJECT
public:
    // None when the desktop offers no tray.
    static std::unique_ptr<TrayIcon> createIfAvailable(AppServices &container, AppController &controller);
    TrayIcon(AppServices &container, AppController &controller);
    ~TrayIcon() override;

    // Whether a closed window leaves Tembrix in the tray: the tray is (still) there to bring
    // it back.
    bool keepsRunning() const;

    QString toolTip() const;

Q_SIGNALS:
    // "Quit" was chosen.
    void quitRequested();

private:
    void follow();

    AppServices &m_container;
    AppController &m_controller;
    std::unique_ptr<QMenu> m_menu;
    QSystemTrayIcon *m_icon = nullptr;
};

} // namespace tembrix
