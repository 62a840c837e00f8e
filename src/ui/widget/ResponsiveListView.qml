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

    // Keyboard focus moving to a control out of view scrolls it into view.
    Connections {
        target: root.Window.window

        function onActiveFocusItemChanged() {
            const item = root.Window.activeFocusItem;
            if (!item || !root.visible)
                return;
            let p = item;
            while (p && p !== column)
                p = p.parent;
            if (!p)
                return;
            const top = item.mapToItem(column, 0, 0).y + column.y;
            const bottom = top + item.height;
            if (top < root.contentY + 8)
                root.contentY = Math.max(0, top - 16);
            else if (bottom > root.contentY + root.height - 8)
                root.contentY = Math.min(root.contentHeight - root.height, bottom - root.height + 16);
        }
    }

    ColumnLayout {
        id: column

        x: (root.width - width) / 2
        y: root.padding
        width: Math.min(600, root.width - 2 * root.padding)
        spacing: root.spacing
    }
}
