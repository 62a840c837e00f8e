pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Tembrix

// The application's buttons. variant: "filled" (primary, the default), "outlined" (primary
// border), "tonal" (primary text on a light primary tint), "text", or "danger" (outlined in red,
// for destructive or cancelling actions). `busy` shows a small spinner in place of the icon, or
// of the text when there is no icon.
Button {
    id: root

    property string variant: "filled"
    property string iconName: ""
    property bool busy: false

    readonly property bool isFilled: root.variant === "filled"
    readonly property bool isText: root.variant === "text"
    readonly property bool isTonal: root.variant === "tonal"
    readonly property color accent: root.variant === "danger" ? Theme.danger : Theme.primary
    readonly property color foreground: !root.enabled ? Qt.rgba(Theme.onSurface.r, Theme.onSurface.g, Theme.onSurface.b, 0.38)
                                                      : (root.isFilled ? Theme.onPrimary : root.accent)

    implicitHeight: root.isText || root.isTonal ? 40 : 52
    leftPadding: root.isText || root.isTonal ? 12 : 24
    rightPadding: root.isText || root.isTonal ? 12 : 24
    topPadding: 0
    bottomPadding: 0
    leftInset: 0
    rightInset: 0
    topInset: 0
    bottomInset: 0

    font: Theme.button

    Accessible.name: root.text
    Accessible.onPressAction: AccessAction.click(root)

    contentItem: Item {
        implicitWidth: label.implicitWidth
        implicitHeight: label.implicitHeight

        TembrixIconLabel {
            id: label

            anchors.fill: parent
            text: root.busy && root.iconName === "" ? "" : root.text
            font: root.font
            color: root.foreground
            iconName: root.busy ? "" : root.iconName
            leading: spinner.visible ? 24 : 0
        }

        TembrixBusyIndicator {
            id: spinner

            x: root.iconName === "" ? (parent.width - width) / 2 : label.contentX
            anchors.verticalCenter: parent.verticalCenter
            visible: root.busy
            size: 16
            lineWidth: 2
            color: root.foreground
        }
    }

    background: Rectangle {
        implicitWidth: 64
        radius: root.isText || root.isTonal ? 12 : 16
        color: root.isTonal ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, root.enabled ? 0.12 : 0.05)
                            : !root.isFilled ? "transparent"
                                             : (root.enabled ? Theme.primary
                                                             : Qt.rgba(Theme.onSurface.r, Theme.onSurface.g, Theme.onSurface.b, 0.12))
        border.width: root.isFilled || root.isText || root.isTonal ? 0 : 1.5
        border.color: root.enabled ? root.accent : Qt.rgba(Theme.onSurface.r, Theme.onSurface.g, Theme.onSurface.b, 0.12)

        FocusRing {
            cornerRadius: parent.radius
            shown: root.visualFocus
        }

        // Hover and press feedback in the label's colour.
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: root.foreground
            opacity: !root.enabled ? 0 : (root.pressed ? 0.12 : (root.hovered ? 0.08 : 0))
        }
    }
}
