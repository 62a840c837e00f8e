pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Tembrix

// A one-line text field that looks like one: an outline in the theme's outline colour (a
// control's boundary, 3:1 against the surface), stronger under the pointer, 2 pixels of primary
// with focus; corner radius 12, the hint in the tertiary text colour.
TextField {
    id: root

    // The outline as drawn, for tests and for whoever lays fields out beside it.
    readonly property real outlineWidth: root.activeFocus ? 2 : 1
    readonly property color outlineColor: root.activeFocus ? Theme.primary
                                                           : (root.hovered ? Theme.onSurfaceVariant : Theme.outline)

    implicitHeight: 48
    color: Theme.onSurface
    placeholderTextColor: Theme.textTertiary
    selectionColor: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.3)
    selectedTextColor: Theme.onSurface
    font: Theme.bodyLarge
    leftPadding: 14
    rightPadding: 14
    topPadding: 0
    bottomPadding: 0
    verticalAlignment: TextInput.AlignVCenter
    selectByMouse: true

    Accessible.role: Accessible.EditableText

    background: Rectangle {
        implicitWidth: 200
        implicitHeight: 48
        radius: 12
        color: Theme.surface
        border.width: root.outlineWidth
        border.color: root.outlineColor
    }
}
