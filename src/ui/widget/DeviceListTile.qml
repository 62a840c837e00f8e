pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects
import Tembrix

// One nearby device: click to send to it; the menu (or a right-click or long press) pins it or
// trusts it. While the list is choosing several devices (`selecting`), a click asks to tick or
// untick it instead, and `chosen` (the owner's answer) shows the tick. Then the keyboard and a
// screen reader meet the row's check box, not the row: Qt 6.4 keeps a control's role as its type
// has it, so the row itself cannot turn into a check box.
AbstractButton {
    id: root

    required property string alias
    required property string subtitle
    required property string deviceType
    property bool online: true
    property bool isPinned: false
    property bool isTrusted: false
    // The shadow is an offscreen layer of its own: a list of hundreds of tiles (a flood of
    // made-up peers) goes without it.
    property bool shadowed: true
    property bool selecting: false
    property bool chosen: false
    // What the keyboard and a screen reader meet while selecting.
    readonly property alias checkBox: tick

    signal togglePin()
    signal toggleTrust()

    // The menu and the sheet are made the first time they are asked for, then kept: a list
    // makes rows by the dozen while it scrolls or peers arrive, and most are never opened.
    property Menu menu: null
    property Drawer actions: null

    function openMenu(): void {
        if (!root.menu)
            root.menu = menuComponent.createObject(more, { parent: more });
        root.menu.open();
    }

    function openActions(): void {
        if (!root.actions)
            root.actions = actionsComponent.createObject(root);
        root.actions.open();
    }

    // deviceColor() is a call, which a binding does not follow: reading Theme.dark re-reads it
    // when the scheme turns while the row is shown.
    readonly property color typeColor: {
        void Theme.dark;
        return Theme.deviceColor(root.deviceType);
    }
    readonly property string typeIcon: root.deviceType === "mobile" ? "smartphone"
                                     : root.deviceType === "desktop" ? "laptop"
                                     : root.deviceType === "headless" ? "server_rack" : "storage"

    implicitHeight: row.implicitHeight + 28
    padding: 14
    hoverEnabled: true
    onPressAndHold: root.openActions()

    // The owner moves the tick; a click alone changes nothing here.
    checkable: false
    checked: root.selecting && root.chosen
    focusPolicy: root.selecting ? Qt.NoFocus : Qt.StrongFocus

    Accessible.role: Accessible.Button
    Accessible.name: root.selecting ? "" : "Send to " + root.alias
    Accessible.ignored: root.selecting
    Accessible.onPressAction: AccessAction.click(root)
    Accessible.description: root.subtitle

    background: Item {
        Rectangle {
            anchors.fill: parent
            radius: 20
            color: root.checked ? Qt.tint(Theme.surface, Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.08))
                                : Theme.surface
            border.width: root.checked ? 2 : 1
            border.color: root.checked ? Theme.primary : Theme.tileBorder

            layer.enabled: root.shadowed
            layer.effect: DropShadow {
                verticalOffset: 3
                radius: 12
                samples: 25
                color: Theme.cardShadow
                transparentBorder: true
            }

            Rectangle {
                anchors.fill: parent
                radius: parent.radius
                color: Theme.onSurface
                opacity: root.pressed ? 0.08 : (root.hovered ? 0.04 : 0)
            }
        }

        // Beside the shadowed card, not in it: its layer would cut off a ring drawn outside it.
        FocusRing {
            cornerRadius: 20
            shown: root.visualFocus || tick.visualFocus
        }
    }

    contentItem: RowLayout {
        id: row

        spacing: 14

        // The check box leads the row, where a list of choices has it, and comes first in the
        // Tab order. Its focus ring is the row's.
        CheckBox {
            id: tick

            visible: root.selecting
            implicitWidth: 32
            implicitHeight: 40
            padding: 0
            text: root.alias
            // Checkable, or Qt reports it as a push button; the owner moves the tick.
            checked: root.checked
            nextCheckState: () => tick.checkState
            onClicked: root.clicked()
            Accessible.name: root.alias
            Accessible.description: root.subtitle
            Accessible.onPressAction: AccessAction.click(tick)
            Accessible.onToggleAction: AccessAction.click(tick)

            contentItem: Item {}
            indicator: Rectangle {
                x: (tick.width - width) / 2
                y: (tick.height - height) / 2
                implicitWidth: 24
                implicitHeight: 24
                radius: 7
                color: tick.checked ? Theme.primary : "transparent"
                border.width: tick.checked ? 0 : 2
                border.color: Theme.textSecondary

                TembrixIcon {
                    anchors.centerIn: parent
                    visible: tick.checked
                    width: 18
                    height: 18
                    name: "check"
                    color: Theme.onPrimary
                }
            }
            background: null
        }

        Rectangle {
            implicitWidth: 48
            implicitHeight: 48
            radius: 14
            color: Qt.rgba(root.typeColor.r, root.typeColor.g, root.typeColor.b, 0.1)

            TembrixIcon {
                anchors.centerIn: parent
                width: 26
                height: 26
                name: root.typeIcon
                color: root.typeColor
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2

            // The name as wide as it is, cut when the row is narrower; the badges follow it.
            Item {
                id: nameLine

                Layout.fillWidth: true
                implicitHeight: name.implicitHeight

                Row {
                    spacing: 6

                    Text {
                        id: name

                        textFormat: Text.PlainText
                        width: Math.min(implicitWidth, nameLine.width - (root.isPinned ? 20 : 0) - (root.isTrusted ? 20 : 0))
                        text: root.alias
                        color: Theme.onSurface
                        elide: Text.ElideRight
                        font: Theme.itemTitle
                    }

                    TembrixIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        visible: root.isPinned
                        width: 14
                        height: 14
                        name: "push_pin"
                        filled: true
                        color: Theme.primary
                    }

                    TembrixIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        visible: root.isTrusted
                        width: 14
                        height: 14
                        name: "verified_user"
                        filled: true
                        color: Theme.success
                    }
                }
            }

            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: root.subtitle
                color: Theme.textSecondary
                elide: Text.ElideRight
                font: Theme.bodySmall
            }
        }

        Rectangle {
            visible: root.online
            implicitWidth: 8
            implicitHeight: 8
            radius: 4
            color: Theme.success
        }

        ToolButton {
            id: more

            implicitWidth: 40
            implicitHeight: 40
            onClicked: root.openMenu()
            Accessible.name: "More options for " + root.alias
            Accessible.onPressAction: AccessAction.click(more)
            ToolTip.visible: hovered
            ToolTip.text: "More options"
            ToolTip.delay: 600

            contentItem: TembrixIcon {
                name: "more_vert"
                color: Theme.textSecondary
            }
        }

        Rectangle {
            visible: !root.selecting
            implicitWidth: 40
            implicitHeight: 40
            radius: 12
            color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.12)

            TembrixIcon {
                anchors.centerIn: parent
                width: 20
                height: 20
                name: "send"
                filled: true
                color: Theme.primary
            }
        }

    }

    Component {
        id: menuComponent

        Menu {
            id: menu

            y: more.height

            MenuItem {
                id: pinItem

                text: root.isPinned ? "Unpin device" : "Pin device"
                Accessible.onPressAction: AccessAction.click(pinItem)
                onTriggered: root.togglePin()
            }
            MenuItem {
                id: trustItem

                text: root.isTrusted ? "Remove trust" : "Trust device"
                Accessible.onPressAction: AccessAction.click(trustItem)
                onTriggered: root.toggleTrust()
            }
        }
    }

    // The long-press sheet: the same two actions, worded for a touch screen.
    Component {
        id: actionsComponent

        Drawer {
            id: actions

            parent: Overlay.overlay
            edge: Qt.BottomEdge
            width: parent ? parent.width : 0
            height: sheet.implicitHeight + 32
            Material.background: Theme.surface
            Overlay.modal: Rectangle { color: Theme.scrim }

            ColumnLayout {
                id: sheet

                anchors.fill: parent
                anchors.margins: 16
                spacing: 4

                TembrixListTile {
                    Layout.fillWidth: true
                    title: root.isPinned ? "Unpin device" : "Pin device"
                    leading: TembrixIcon { width: 24; height: 24; name: "push_pin"; filled: !root.isPinned; color: Theme.onSurface }
                    onClicked: { actions.close(); root.togglePin(); }
                }
                TembrixListTile {
                    Layout.fillWidth: true
                    title: root.isTrusted ? "Remove trust (ask before receive)" : "Trust device (auto-accept)"
                    leading: TembrixIcon { width: 24; height: 24; name: "verified_user"; filled: !root.isTrusted; color: Theme.onSurface }
                    onClicked: { actions.close(); root.toggleTrust(); }
                }
            }
        }
    }
}
