pragma ComponentBehavior: Bound

import QtQuick
import Tembrix

// One destination of the rail or the bar. "vertical": the icon in a pill with the label under
// it (bar, compact rail); "horizontal": icon and label side by side in a wide pill (extended
// rail). Selected: filled icon in primary on the indicator; otherwise outlined, secondary text.
Item {
    id: root

    required property string label
    required property string iconName
    required property bool selected
    property bool horizontal: false

    signal activated

    readonly property color foreground: root.selected ? Theme.primary : Theme.textSecondary
    readonly property color indicatorColor: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.18)

    implicitWidth: root.horizontal ? 224 : 80
    implicitHeight: root.horizontal ? 56 : 64

    Accessible.role: Accessible.PageTab
    Accessible.name: root.label
    Accessible.onPressAction: root.activated()

    Rectangle {
        id: indicator

        x: root.horizontal ? 12 : (root.width - width) / 2
        y: root.horizontal ? (root.height - height) / 2 : 4
        width: root.horizontal ? root.width - 24 : 56
        height: root.horizontal ? 48 : 32
        radius: height / 2
        color: root.selected ? root.indicatorColor : "transparent"

        // Hover and press feedback.
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: Theme.onSurface
            opacity: tap.pressed ? 0.12 : (hover.hovered ? 0.06 : 0)
        }

        TembrixIcon {
            id: icon

            x: root.horizontal ? 16 : (parent.width - width) / 2
            anchors.verticalCenter: parent.verticalCenter
            width: 24
            height: 24
            name: root.iconName
            filled: root.selected
            color: root.foreground
        }

        Text {
            textFormat: Text.PlainText
            visible: root.horizontal
            anchors.left: icon.right
            anchors.leftMargin: 12
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            text: root.label
            color: root.foreground
            elide: Text.ElideRight
            font: root.selected ? Theme.label : Theme.labelLarge
        }
    }

    Text {
        textFormat: Text.PlainText
        visible: !root.horizontal
        anchors.top: indicator.bottom
        anchors.topMargin: 4
        anchors.horizontalCenter: parent.horizontalCenter
        width: root.width - 4
        horizontalAlignment: Text.AlignHCenter
        text: root.label
        color: root.foreground
        elide: Text.ElideRight
        font: root.selected ? Theme.smallStrong : Theme.labelMedium
    }

    HoverHandler {
        id: hover

        cursorShape: Qt.PointingHandCursor
    }

    TapHandler {
        id: tap

        onTapped: root.activated()
    }
}
