pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts
import Tembrix

// Tells that the receive server is off, why, and the ways out. Takes no room while it runs.
Rectangle {
    id: root

    visible: !ReceiveServer.running
    implicitHeight: visible ? column.implicitHeight + 32 : 0
    radius: 16
    color: Qt.rgba(0.937, 0.267, 0.267, 0.1)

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
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.titleSmall.pixelSize
                    font.weight: Font.Bold
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }

                Text {
                    textFormat: Text.PlainText
                    Layout.fillWidth: true
                    text: ReceiveServer.errorText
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

            TembrixButton {
                variant: "text"
                text: "Retry"
                enabled: !ReceiveServer.starting
                busy: ReceiveServer.starting
                onClicked: ReceiveServer.retry()
            }

            TembrixButton {
                visible: ReceiveServer.portBlocked
                variant: "text"
                text: "Restart app"
                enabled: !ReceiveServer.restarting
                busy: ReceiveServer.restarting
                onClicked: ReceiveServer.restartApp()
            }

            TembrixButton {
                visible: ReceiveServer.portBlocked
                variant: "text"
                text: "Use next port"
                enabled: !ReceiveServer.starting
                onClicked: ReceiveServer.useNextPort()
            }
        }
    }
}
