#pragma once

#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

class QQuickItem;

namespace tembrix {

// What an assistive technology's action does to our controls. On Qt 6.4 a Quick Controls button
// ignores the accessibility "Press" and "Toggle" actions (they reach only an item with its own
// Accessible.onPressAction handler), so every design component hands its actions to click(),
// which presses and releases Space on the control: the same path as a click, with pressed,
// released, the toggle of a checkable control and clicked, and nothing for a disabled one.
class AccessAction : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit AccessAction(QObject *parent = nullptr);

    Q_INVOKABLE static void click(QQuickItem *control);

    // The item as an assistive technology sees it, for the component tests: its role, its
    // actions in the order they are offered (the first is the default one), and the outcome of
    // running one of them through the accessibility interface.
    Q_INVOKABLE static int role(QQuickItem *item);
    Q_INVOKABLE static QStringList actions(QQuickItem *item);
    Q_INVOKABLE static bool perform(QQuickItem *item, const QString &action);
    Q_INVOKABLE static bool checked(QQuickItem *item);
    Q_INVOKABLE static QString description(QQuickItem *item);
};

} // namespace tembrix
