pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Tembrix

// One choice of an exclusive set (segments, filter chips): reported as a radio button with its
// checked state, which follows `selected` (the owner decides on `clicked`).
RadioButton {
    id: root

    required property bool selected
    property color fill: "transparent"
    property color ink: Theme.onSurface
    property font labelFont: Theme.label

    implicitHeight: 40
    implicitWidth: Math.max(72, label.implicitWidth + 32)
    padding: 0
    // The owner moves the selection; a click alone changes nothing here.
    checkable: false
    autoExclusive: false
    checked: root.selected
    indicator: null

    Accessible.name: root.text
    Accessible.onPressAction: AccessAction.click(root)
    Accessible.onToggleAction: AccessAction.click(root)

    contentItem: Text {
        id: label

        textFormat: Text.PlainText
        text: root.text
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        color: root.ink
        font: root.labelFont
    }

    background: Rectangle {
        radius: 12
        color: root.fill

        FocusRing {
            shown: root.visualFocus
        }
    }
}
