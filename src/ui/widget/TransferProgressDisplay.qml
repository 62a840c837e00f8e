pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts
import Tembrix

// The big percentage, a caption, the speed and time left when known, and a thick bar.
ColumnLayout {
    id: root

    required property real progress
    required property string caption
    property string rateLine: ""

    spacing: 0

    Text {
        textFormat: Text.PlainText
        text: Format.percent(root.progress) + "%"
        color: Theme.primary
        font: Theme.figure
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Text {
        textFormat: Text.PlainText
        Layout.topMargin: 4
        text: root.caption
        color: Theme.textSecondary
        font: Theme.bodyMedium
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Text {
        textFormat: Text.PlainText
        Layout.topMargin: 2
        visible: root.rateLine !== ""
        text: root.rateLine
        color: Theme.textTertiary
        font: Theme.bodySmall
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    TransferProgressBar {
        Layout.topMargin: 20
        Layout.fillWidth: true
        thickness: 10
        value: root.progress
        name: root.caption
    }
}
