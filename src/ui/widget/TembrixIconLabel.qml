pragma ComponentBehavior: Bound

import QtQuick
import Tembrix

// An optional icon and a label, side by side and centred in the item.
Item {
    id: root

    required property string text
    required property font font
    required property color color
    property string iconName: ""
    property real iconSize: 18
    // Room kept before the label (for a spinner drawn over it), and where the row starts.
    property real leading: 0
    readonly property real contentX: row.x

    implicitWidth: row.implicitWidth
    implicitHeight: row.implicitHeight

    Row {
        id: row

        anchors.centerIn: parent
        spacing: 8

        Item {
            visible: root.leading > 0
            width: root.leading - 8
            height: 1
        }

        TembrixIcon {
            anchors.verticalCenter: parent.verticalCenter
            visible: root.iconName !== ""
            width: root.iconSize
            height: root.iconSize
            name: root.iconName
            color: root.color
        }

        Text {
            textFormat: Text.PlainText
            anchors.verticalCenter: parent.verticalCenter
            text: root.text
            font: root.font
            color: root.color
        }
    }
}
