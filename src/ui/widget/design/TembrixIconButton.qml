pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Tembrix

// A round button that shows only an icon (back arrows, a row's action): it carries the name a
// screen reader reads (Accessible.name, set where it is used), answers the reader's press action
// as a click, and shows the focus ring every control shows.
ToolButton {
    id: root

    property string iconName
    property color iconColor: Theme.onSurface

    implicitWidth: 48
    implicitHeight: 48
    Accessible.onPressAction: AccessAction.click(root)

    contentItem: TembrixIcon {
        name: root.iconName
        color: root.iconColor
    }

    FocusRing {
        shown: root.visualFocus
        cornerRadius: root.width / 2
    }
}
