pragma ComponentBehavior: Bound

import QtQuick
import Tembrix

// The side navigation: compact (labels under the icons) or extended (icon and label side by
// side).
Rectangle {
    id: root

    required property var destinations
    required property int currentIndex
    property bool extended: false

    signal activated(int index)

    // The keyboard focus follows the selection when it is on a destination (arrows, Ctrl+2).
    onCurrentIndexChanged: {
        for (let i = 0; i < destinationItems.count; ++i) {
            if (destinationItems.itemAt(i)?.activeFocus) {
                destinationItems.itemAt(root.currentIndex)?.forceActiveFocus();
                return;
            }
        }
    }

    implicitWidth: root.extended ? 248 : 80
    color: Theme.surface

    Column {
        anchors.top: parent.top
        anchors.topMargin: 12
        width: root.width
        spacing: root.extended ? 4 : 12

        Repeater {
            id: destinationItems

            model: root.destinations

            delegate: NavigationDestination {
                required property var modelData
                required property int index

                width: root.width
                horizontal: root.extended
                label: modelData.label
                iconName: modelData.icon
                vertical: true
                selected: index === root.currentIndex
                onActivated: root.activated(index)
                onStepped: delta => root.activated((index + delta + root.destinations.length) % root.destinations.length)
            }
        }
    }
}
