pragma ComponentBehavior: Bound

import QtQuick
import Tembrix

// A small pill: the text in a colour on the same colour at 12 %.
Rectangle {
    id: root

    required property string text
    required property color tint

    implicitWidth: label.implicitWidth + 20
    implicitHeight: label.implicitHeight + 8
    radius: 20
    color: Qt.rgba(root.tint.r, root.tint.g, root.tint.b, 0.12)

    Accessible.role: Accessible.StaticText
    Accessible.name: root.text

    Text {
        id: label

        textFormat: Text.PlainText
        anchors.centerIn: parent
        text: root.text
        color: root.tint
        font: Theme.smallStrong
    }
}
