pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts
import Tembrix

// Tells that the receive server is off, why, and the ways out. Takes no room while it runs.
Rectangle {
    id: root

    visible: !server.running
    implicitHeight: visible ? column.implicitHeight + 32 : 0
    radius: 16
    color: Qt.rgba(0.937, 0.267, 0.267, 0.1)

    ServerStatus {
        id: server

        services: App.services
    }

    Accessible.role: Accessible.AlertMessage
    Accessible.name: "Receive server is off"

    ColumnLayout {
        id: column

        anchors.fill: parent
        anchors.margins: 16
        spacing: 8

        RowLayout {
            Layout.fillWidth: true
            spacing: 12

            TembrixIcon {
                Layout.alignment: Qt.AlignTop
                implicitWidth: 22
                implicitHeight: 22
                name: "error"
                filled: true
                color: Theme.danger
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4

                Text {
                    textFormat: Text.PlainText
                    text: "Receive server is off"
                    color: Theme.danger
                    font: Theme.strong
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }

                Text {
                    textFormat: Text.PlainText
                    Layout.fillWidth: true
                    text: server.errorText
                    color: Theme.onSurface
                    wrapMode: Text.Wrap
                    font: Theme.bodyMedium
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
        }

        Flow {
            Layout.fillWidth: true
            layoutDirection: Qt.RightToLeft
            spacing: 4

            // Both stay enabled (and keep the keyboard focus) while a start runs: Retry then
            // does nothing, as that start is the retry, and Use next port cuts it short.
            TembrixButton {
                variant: "text"
                text: "Retry"
                busy: server.starting
                onClicked: server.retry()
            }

            TembrixButton {
                visible: server.portBlocked
                variant: "text"
                text: "Restart app"
                enabled: !App.quitting
                busy: App.quitting
                // The window goes and the process ends, as a close would without a tray.
                onClicked: App.requestQuit()
            }

            TembrixButton {
                visible: server.portBlocked
                variant: "text"
                text: "Use next port"
                onClicked: server.useNextPort()
            }
        }
    }
}
