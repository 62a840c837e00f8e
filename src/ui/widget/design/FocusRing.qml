pragma ComponentBehavior: Bound

import QtQuick
import Tembrix

// The one keyboard focus ring: 2 pixels of primary, 3 pixels outside the shape it is put in
// (its parent), following that shape's corners.
Rectangle {
    id: root

    // Whether the control has keyboard focus (visualFocus for controls, activeFocus for items).
    property bool shown: false
    // The corner radius of the shape it surrounds.
    property real cornerRadius: 12

    anchors.fill: parent
    anchors.margins: -3
    radius: root.cornerRadius + 3
    color: "transparent"
    border.width: 2
    border.color: Theme.primary
    visible: root.shown
}
