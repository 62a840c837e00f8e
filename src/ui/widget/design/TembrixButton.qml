pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Tembrix

// The application's buttons. variant: "filled" (primary, the default), "outlined" (primary
// border), "text", or "danger" (outlined in red, for destructive or cancelling actions).
Button {
    id: root

    property string variant: "filled"
    property string iconName: ""

    readonly property bool isFilled: root.variant === "filled"
    readonly property bool isText: root.variant === "text"
    readonly property color accent: root.variant === "danger" ? Theme.danger : Theme.primary
    readonly property color foreground: !root.enabled ? Qt.rgba(Theme.onSurface.r, Theme.onSurface.g, Theme.onSurface.b, 0.38)
                                                      : (root.isFilled ? Theme.onPrimary : root.accent)

    implicitHeight: root.isText ? 40 : 52
    leftPadding: root.isText ? 12 : 24
    rightPadding: root.isText ? 12 : 24
    topPadding: 0
    bottomPadding: 0
    leftInset: 0
    rightInset: 0
    topInset: 0
    bottomInset: 0

    font.family: Theme.fontFamily
    font.pixelSize: 14
    font.weight: Font.DemiBold
    font.capitalization: Font.MixedCase

    contentItem: TembrixIconLabel {
        text: root.text
        font: root.font
        color: root.foreground
        iconName: root.iconName
    }

    background: Rectangle {
        implicitWidth: 64
        radius: root.isText ? 12 : 16
        color: !root.isFilled ? "transparent"
                              : (root.enabled ? Theme.primary
                                              : Qt.rgba(Theme.onSurface.r, Theme.onSurface.g, Theme.onSurface.b, 0.12))
        border.width: root.isFilled || root.isText ? 0 : 1.5
        border.color: root.enabled ? root.accent : Qt.rgba(Theme.onSurface.r, Theme.onSurface.g, Theme.onSurface.b, 0.12)

        // Hover and press feedback in the label's colour.
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: root.foreground
            opacity: !root.enabled ? 0 : (root.pressed ? 0.12 : (root.hovered ? 0.08 : 0))
        }
    }
}
