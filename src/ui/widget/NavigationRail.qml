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

    implicitWidth: root.extended ? 248 : 80
    color: Theme.surface

    Column {
        anchors.top: parent.top
        anchors.topMargin: 12
        width: root.width
        spacing: root.extended ? 4 : 12

        Repeater {
            model: root.destinations

            delegate: NavigationDestination {
                required property var modelData
                required property int index

                width: root.width
                horizontal: root.extended
                label: modelData.label
                iconName: modelData.icon
                selected: index === root.currentIndex
                onActivated: root.activated(index)
            }
        }
    }
}
