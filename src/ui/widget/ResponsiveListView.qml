pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The scrolling body of a tab: its children in a column at most 600 wide, centred. Children
// take the column's width with Layout.fillWidth.
Flickable {
    id: root

    default property alias content: column.data
    property real padding: 20
    property real spacing: 16

    contentWidth: width
    contentHeight: column.implicitHeight + 2 * root.padding
    boundsBehavior: Flickable.StopAtBounds
    flickableDirection: Flickable.VerticalFlick
    clip: true

    ScrollBar.vertical: ScrollBar {}

    ColumnLayout {
        id: column

        x: (root.width - width) / 2
        y: root.padding
        width: Math.min(600, root.width - 2 * root.padding)
        spacing: root.spacing
    }
}
