pragma ComponentBehavior: Bound

import QtQuick
import Tembrix

// Shown while start-up runs: the brand, and a small spinner under it.
Rectangle {
    id: root

    color: Theme.background

    Column {
        anchors.centerIn: parent
        spacing: 28

        TembrixBrandLockup {
            anchors.horizontalCenter: parent.horizontalCenter
        }

        TembrixBusyIndicator {
            anchors.horizontalCenter: parent.horizontalCenter
            size: 28
            lineWidth: 2.5
        }
    }
}
