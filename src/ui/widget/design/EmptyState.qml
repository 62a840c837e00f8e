pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts
import Tembrix

// A centred placeholder: a large icon on a tinted circle, a title, a message, and optional
// actions (the children).
ColumnLayout {
    id: root

    required property string icon
    required property string title
    required property string message
    default property alias actions: actionsRow.data

    spacing: 0

    Rectangle {
        Layout.alignment: Qt.AlignHCenter
        Layout.bottomMargin: 20
        implicitWidth: 88
        implicitHeight: 88
        radius: 44
        color: Theme.iconBackground

        TembrixIcon {
            anchors.centerIn: parent
            width: 40
            height: 40
            name: root.icon
            color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.85)
        }
    }

    Text {
        textFormat: Text.PlainText
        Layout.fillWidth: true
        Layout.bottomMargin: 8
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: root.title
        color: Theme.onSurface
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        font: Theme.titleMedium
    }

    Text {
        textFormat: Text.PlainText
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: root.message
        color: Theme.textSecondary
        font: Theme.bodyMedium
    }

    Row {
        id: actionsRow

        Layout.alignment: Qt.AlignHCenter
        Layout.topMargin: 20
        spacing: 12
        visible: children.length > 0
    }
}
