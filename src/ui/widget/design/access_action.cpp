/*
 * Lets QML press controls and read how assistive technology sees them, through one singleton.
 * click() sends a Space key press and release directly to the control. Every other function goes
 * through accessibleOf(), which turns accessibility on before asking for the item's interface.
 * When the item or its interface is missing, each returns a neutral value: -1, an empty list,
 * false or an empty string.
 */
#include "widget/design/access_action.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QQuickItem>

namespace tembrix {

namespace {

QAccessibleInterface *accessibleOf(QQuickItem *item)
{
    if (!item)
        return nullptr;
    // Controls set their own role only once accessibility is on, as it is under a screen reader.
    if (!QAccessible::isActive())
        QAccessible::setActive(true);
    return QAccessible::queryAccessibleInterface(item);
}

} // namespace

AccessAction::AccessAction(QObject *parent)
    : QObject(parent)
{}

void AccessAction::click(QQuickItem *control)
{
    // A null, disabled or hidden control gets no events at all, so nothing is pressed, toggled or
    // clicked.
    if (!control || !control->isEnabled() || !control->isVisible())
        return;
    const QString space = QStringLiteral(" ");
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, space);
    QCoreApplication::sendEvent(control, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, space);
    QCoreApplication::sendEvent(control, &release);
}

int AccessAction::role(QQuickItem *item)
{
    QAccessibleInterface *accessible = accessibleOf(item);
    return accessible ? int(accessible->role()) : -1;
}

QStringList AccessAction::actions(QQuickItem *item)
{
    QAccessibleInterface *accessible = accessibleOf(item);
    QAccessibleActionInterface *action = accessible ? accessible->actionInterface() : nullptr;
    return action ? action->actionNames() : QStringList();
}

bool AccessAction::perform(QQuickItem *item, const QString &name)
{
    QAccessibleInterface *accessible = accessibleOf(item);
    QAccessibleActionInterface *action = accessible ? accessible->actionInterface() : nullptr;
    // An action name the interface does not offer is refused with false and never reaches
    // doAction().
    if (!action || !action->actionNames().contains(name))
        return false;
    action->doAction(name);
    return true;
}

bool AccessAction::checked(QQuickItem *item)
{
    QAccessibleInterface *accessible = accessibleOf(item);
    return accessible && accessible->state().checked;
}

QString AccessAction::description(QQuickItem *item)
{
    QAccessibleInterface *accessible = accessibleOf(item);
    return accessible ? accessible->text(QAccessible::Description) : QString();
}

} // namespace tembrix
