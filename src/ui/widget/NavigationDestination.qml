pragma ComponentBehavior: Bound

import QtQuick
import Tembrix

// One destination of the rail or the bar. "vertical": the icon in a pill with the label under
// it (bar, compact rail); "horizontal": icon and label side by side in a wide pill (extended
// rail). Selected: filled icon in primary on the indicator; otherwise outlined, secondary text.
// Keys: only the selected destination is in the Tab chain (one stop for the whole navigation);
// Enter and Space choose it; the arrows along the navigation (`vertical`: up and down, else left
// and right) ask for the next or previous one through `stepped`.
Item {
    id: root

    required property string label
    required property string iconName
    required property bool selected
    property bool horizontal: false
    // The direction the destinations are laid out in: the arrow keys follow it.
    property bool vertical: false

    signal activated
    signal stepped(int delta)

    readonly property color foreground: root.selected ? Theme.primary : Theme.textSecondary
    readonly property color indicatorColor: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.18)

    implicitWidth: root.horizontal ? 224 : 80
    implicitHeight: root.horizontal ? 56 : 64

    activeFocusOnTab: root.selected

    Accessible.role: Accessible.PageTab
    Accessible.name: root.label
    Accessible.selected: root.selected
    // Qt offers "SetFocus" ahead of "Press" for a focusable tab, and an assistive technology's
    // default action is the first one: only the selected destination (where a press changes
    // nothing) is focusable, so on every other one the default action is Press.
    Accessible.focusable: root.selected
    Accessible.onPressAction: root.activated()

    Keys.onPressed: event => {
        const back = root.vertical ? Qt.Key_Up : Qt.Key_Left;
        const forward = root.vertical ? Qt.Key_Down : Qt.Key_Right;
        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space)
            root.activated();
        else if (event.key === back)
            root.stepped(-1);
        else if (event.key === forward)
            root.stepped(1);
        else
            return;
        event.accepted = true;
    }

    Rectangle {
        id: indicator

        x: root.horizontal ? 12 : (root.width - width) / 2
        y: root.horizontal ? (root.height - height) / 2 : 4
        width: root.horizontal ? root.width - 24 : 56
        height: root.horizontal ? 48 : 32
        radius: height / 2
        color: root.selected ? root.indicatorColor : "transparent"

        FocusRing {
            cornerRadius: parent.radius
            shown: root.activeFocus
        }

        // Hover and press feedback.
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: Theme.onSurface
            opacity: tap.pressed ? 0.12 : (hover.hovered ? 0.06 : 0)
        }

        TembrixIcon {
            id: icon

            x: root.horizontal ? 16 : (parent.width - width) / 2
            anchors.verticalCenter: parent.verticalCenter
            width: 24
            height: 24
            name: root.iconName
            filled: root.selected
            color: root.foreground
        }

        Text {
            textFormat: Text.PlainText
            visible: root.horizontal
            anchors.left: icon.right
            anchors.leftMargin: 12
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            text: root.label
            color: root.foreground
            elide: Text.ElideRight
            font: root.selected ? Theme.label : Theme.labelLarge
        }
    }

    Text {
        textFormat: Text.PlainText
        visible: !root.horizontal
        anchors.top: indicator.bottom
        anchors.topMargin: 4
        anchors.horizontalCenter: parent.horizontalCenter
        width: root.width - 4
        horizontalAlignment: Text.AlignHCenter
        text: root.label
        color: root.foreground
        elide: Text.ElideRight
        font: root.selected ? Theme.smallStrong : Theme.labelMedium
    }

    HoverHandler {
        id: hover

        cursorShape: Qt.PointingHandCursor
    }

    TapHandler {
        id: tap

        onTapped: root.activated()
    }
}
