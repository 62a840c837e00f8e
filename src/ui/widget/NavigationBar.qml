pragma ComponentBehavior: Bound

import QtQuick
import Tembrix

// The bottom navigation of narrow windows.
Rectangle {
    id: root

    required property var destinations
    required property int currentIndex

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

    implicitHeight: 72
    color: Theme.surface

    Row {
        anchors.fill: parent
        anchors.topMargin: 8

        Repeater {
            id: destinationItems

            model: root.destinations

            delegate: NavigationDestination {
                required property var modelData
                required property int index

                width: root.width / root.destinations.length
                height: 64
                label: modelData.label
                iconName: modelData.icon
                vertical: false
                selected: index === root.currentIndex
                onActivated: root.activated(index)
                onStepped: delta => root.activated((index + delta + root.destinations.length) % root.destinations.length)
            }
        }
    }
}
