pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tembrix

// The scan tab: the live camera where there is one, and always an image file or the clipboard,
// every way ending in the same detection. A code found is shown (its device's name and address)
// until the user connects or cancels. While an attempt runs the picture is dimmed under a
// spinner; a failure shows below.
Item {
    id: root

    // The tab is on screen: only then does the camera run.
    required property bool scanning
    // The page's pairing state and actions.
    required property PairingController controller

    // Ctrl+V anywhere on the tab.
    Shortcut {
        sequences: [StandardKey.Paste]
        enabled: root.scanning && !root.controller.busy && !root.controller.confirming
        onActivated: root.controller.pasteFromClipboard()
    }

    TembrixIcon {
        id: pasteIcon

        visible: false
        name: "content_paste"
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 24
        anchors.topMargin: 16
        spacing: 16

        Rectangle {
            id: viewport

            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.maximumWidth: 640
            Layout.minimumHeight: 120
            Layout.alignment: Qt.AlignHCenter
            radius: 20
            clip: true
            color: camera.active ? "black" : Theme.surface
            border.width: camera.active ? 0 : 1
            border.color: Theme.cardBorder

            Loader {
                id: camera

                anchors.fill: parent
                active: root.controller.cameraAvailable && root.scanning
                // By address, so that a system without the camera module still shows the rest.
                source: Qt.resolvedUrl("CameraScanner.qml")
            }

            Connections {
                target: camera.item
                ignoreUnknownSignals: true

                function onCodesDetected(codes) {
                    root.controller.codesDetected(codes);
                }
            }

            ColumnLayout {
                anchors.centerIn: parent
                width: Math.min(parent.width - 48, 420)
                visible: !camera.active
                spacing: 12

                Rectangle {
                    Layout.alignment: Qt.AlignHCenter
                    visible: viewport.height >= 240
                    implicitWidth: 88
                    implicitHeight: 88
                    radius: 44
                    color: Theme.iconBackground

                    TembrixIcon {
                        anchors.centerIn: parent
                        width: 40
                        height: 40
                        name: "qr_code_scanner"
                        color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.85)
                    }
                }
                Text {
                    textFormat: Text.PlainText
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: "No camera found"
                    color: Theme.onSurface
                    font: Theme.titleMedium
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                Text {
                    textFormat: Text.PlainText
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: "Scan the other device's QR code from an image, or paste its code or pairing link."
                    color: Theme.textSecondary
                    font: Theme.bodyMedium
                }
            }

            // A code was read: where it leads, and nothing is sent before the user says so.
            Rectangle {
                id: confirmPanel

                objectName: "pairConfirm"
                anchors.fill: parent
                visible: root.controller.confirming
                color: Theme.surface
                radius: viewport.radius
                border.width: 1
                border.color: Theme.cardBorder

                ColumnLayout {
                    anchors.centerIn: parent
                    width: Math.min(parent.width - 48, 420)
                    spacing: 8

                    Text {
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        text: "Connect to this device?"
                        color: Theme.onSurface
                        font: Theme.titleMedium
                        Accessible.role: Accessible.Heading
                        Accessible.name: text
                    }
                    Text {
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        text: root.controller.pendingAlias
                        color: Theme.onSurface
                        font: Theme.headline
                        Accessible.role: Accessible.StaticText
                        Accessible.name: "Device name " + text
                    }
                    Text {
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        elide: Text.ElideRight
                        text: root.controller.pendingAddress
                        color: Theme.textSecondary
                        font: Theme.bodyLarge
                        Accessible.role: Accessible.StaticText
                        Accessible.name: "Address " + text
                    }
                    Text {
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        text: "Connect only if this is the device you meant to pair with."
                        color: Theme.textSecondary
                        font: Theme.bodySmall
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                    RowLayout {
                        Layout.alignment: Qt.AlignHCenter
                        Layout.topMargin: 8
                        spacing: 12

                        TembrixButton {
                            variant: "outlined"
                            text: "Cancel"
                            onClicked: root.controller.cancelPending()
                        }
                        TembrixButton {
                            text: "Connect"
                            onClicked: root.controller.confirmPending()
                        }
                    }
                }
            }

            // While an attempt runs.
            Rectangle {
                anchors.fill: parent
                visible: root.controller.busy
                radius: viewport.radius
                color: Qt.rgba(0, 0, 0, 0.45)

                TembrixBusyIndicator {
                    anchors.centerIn: parent
                    size: 48
                    lineWidth: 3
                    color: Theme.primary
                }
            }
        }

        Flow {
            Layout.fillWidth: true
            Layout.maximumWidth: 640
            Layout.alignment: Qt.AlignHCenter
            spacing: 12

            TembrixButton {
                variant: "outlined"
                text: "Scan from image…"
                iconName: "image"
                enabled: !root.controller.busy && !root.controller.confirming
                onClicked: root.controller.pickImage()
            }
            TembrixButton {
                variant: "outlined"
                text: "Paste"
                iconName: pasteIcon.known ? pasteIcon.name : ""
                enabled: !root.controller.busy && !root.controller.confirming
                onClicked: root.controller.pasteFromClipboard()
            }
        }

        Text {
            textFormat: Text.PlainText
            Layout.fillWidth: true
            Layout.maximumWidth: 640
            Layout.alignment: Qt.AlignHCenter
            visible: root.controller.errorText !== ""
            text: root.controller.errorText
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            color: Theme.error
            font: Theme.bodyMedium
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}
