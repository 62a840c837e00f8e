pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts
import Tembrix

// One settings row: a tinted icon square, the title, an optional subtitle, optional content
// under them (an input field), and an optional control at the end (the children).
RowLayout {
    id: root

    required property string icon
    required property color tint
    required property string title
    property string subtitle: ""
    property alias below: belowSlot.data
    default property alias trailing: trailingSlot.data

    spacing: 14

    Rectangle {
        Layout.alignment: Qt.AlignTop
        implicitWidth: 44
        implicitHeight: 44
        radius: 12
        color: Qt.rgba(root.tint.r, root.tint.g, root.tint.b, 0.12)

        TembrixIcon {
            anchors.centerIn: parent
            width: 22
            height: 22
            name: root.icon
            color: root.tint
        }
    }

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 2

        Text {
            textFormat: Text.PlainText
            Layout.fillWidth: true
            text: root.title
            color: Theme.onSurface
            wrapMode: Text.Wrap
            font: Theme.itemTitle
        }

        Text {
            textFormat: Text.PlainText
            Layout.fillWidth: true
            visible: root.subtitle !== ""
            text: root.subtitle
            color: Theme.textSecondary
            wrapMode: Text.Wrap
            font: Theme.bodySmall
        }

        Item {
            id: belowSlot

            Layout.fillWidth: true
            implicitHeight: childrenRect.height
            visible: children.length > 0
        }
    }

    Item {
        id: trailingSlot

        Layout.alignment: Qt.AlignVCenter
        implicitWidth: childrenRect.width
        implicitHeight: childrenRect.height
        visible: children.length > 0
    }
}
