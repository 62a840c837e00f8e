pragma ComponentBehavior: Bound

import QtQuick
import Tembrix

// The bottom navigation of narrow windows.
Rectangle {
    id: root

    required property var destinations
    required property int currentIndex

    signal activated(int index)

    implicitHeight: 72
    color: Theme.surface

    Row {
        anchors.fill: parent
        anchors.topMargin: 8

        Repeater {
            model: root.destinations

            delegate: NavigationDestination {
                required property var modelData
                required property int index

                width: root.width / root.destinations.length
                height: 64
                label: modelData.label
                iconName: modelData.icon
                selected: index === root.currentIndex
                onActivated: root.activated(index)
            }
        }
    }
}
