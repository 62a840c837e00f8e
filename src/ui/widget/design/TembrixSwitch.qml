pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Tembrix

// A switch: on, the thumb in the on-primary colour on a primary track; off, the theme's own
// off thumb and track, which keep the thumb visible on both schemes.
Switch {
    id: root

    Accessible.name: root.text
    Accessible.onPressAction: AccessAction.click(root)
    Accessible.onToggleAction: AccessAction.click(root)

    indicator: Rectangle {
        implicitWidth: 52
        implicitHeight: 32
        x: root.leftPadding
        y: (root.height - height) / 2
        radius: 16
        color: root.checked ? Theme.primary
                            : Theme.switchTrackOff
        opacity: root.enabled ? 1 : 0.5

        Rectangle {
            width: root.checked ? 24 : 16
            height: width
            radius: width / 2
            anchors.verticalCenter: parent.verticalCenter
            x: root.checked ? parent.width - width - 4 : 8
            color: root.checked ? Theme.onPrimary : Theme.switchThumbOff

            Behavior on x { NumberAnimation { duration: 120 } }
        }

        FocusRing {
            cornerRadius: parent.radius
            shown: root.visualFocus
        }
    }

    contentItem: Text {
        textFormat: Text.PlainText
        leftPadding: root.indicator.width + 12
        verticalAlignment: Text.AlignVCenter
        text: root.text
        color: Theme.onSurface
        font: Theme.bodyLarge
    }
}
