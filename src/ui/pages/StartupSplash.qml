pragma ComponentBehavior: Bound

import QtQuick
import Tembrix

// Shown while start-up runs: the brand, a small spinner under it, and what start-up is doing (a
// busy port can hold it for seconds).
Rectangle {
    id: root

    readonly property alias statusText: status.text

    color: Theme.background

    StartupStatus {
        id: status

        services: App.services
    }

    Column {
        anchors.centerIn: parent
        width: Math.min(root.width - 48, 420)
        spacing: 28

        TembrixBrandLockup {
            anchors.horizontalCenter: parent.horizontalCenter
        }

        TembrixBusyIndicator {
            anchors.horizontalCenter: parent.horizontalCenter
            size: 28
            lineWidth: 2.5
        }

        Text {
            textFormat: Text.PlainText
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: status.text
            color: Theme.textSecondary
            font: Theme.bodyMedium
            Accessible.role: Accessible.StatusBar
            Accessible.name: text
        }
    }
}
