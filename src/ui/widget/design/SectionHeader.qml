pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts
import Tembrix

// A section title taking the free width, with optional controls (the children) after it.
RowLayout {
    id: root

    required property string title
    default property alias trailing: trailingRow.data

    spacing: 8

    Text {
        textFormat: Text.PlainText
        Layout.fillWidth: true
        text: root.title
        color: Theme.onSurface
        elide: Text.ElideRight
        font: Theme.sectionTitle
    }

    Row {
        id: trailingRow

        spacing: 8
        visible: children.length > 0
    }
}
