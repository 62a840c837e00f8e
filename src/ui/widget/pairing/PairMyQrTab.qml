pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tembrix

// This device's pairing link as a QR code for the peer to scan, and as text to copy. Only a
// spinner while the machine has no local IPv4 address.
Flickable {
    id: root

    // The tab is on screen: the addresses are read again each time.
    required property bool shown
    // The page's pairing state and actions.
    required property PairingController controller

    onShownChanged: {
        if (root.shown)
            root.controller.refreshLink();
    }

    contentHeight: Math.max(root.height, column.implicitHeight + 48)
    boundsBehavior: Flickable.StopAtBounds
    clip: true

    TembrixIcon {
        id: copyIcon

        visible: false
        name: "content_copy"
    }

    TembrixBusyIndicator {
        anchors.centerIn: parent
        visible: root.controller.myLink === ""
        size: 48
        lineWidth: 3
    }

    ColumnLayout {
        id: column

        x: 24
        y: Math.max(24, (root.height - column.implicitHeight) / 2)
        width: root.width - 48
        visible: root.controller.myLink !== ""
        spacing: 16

        Text {
            textFormat: Text.PlainText
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: "Ask the other device to scan this code"
            color: Theme.textSecondary
            font: Theme.bodyMedium
        }

        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 220 + 2 * 20
            implicitHeight: implicitWidth
            radius: 16
            color: "white"
            Accessible.role: Accessible.Graphic
            Accessible.name: "Pairing QR code"

            QrCode {
                anchors.centerIn: parent
                width: 220
                height: 220
                text: root.controller.myLink
            }
        }

        TextEdit {
            textFormat: TextEdit.PlainText
            Layout.fillWidth: true
            Layout.maximumWidth: 420
            Layout.alignment: Qt.AlignHCenter
            text: root.controller.myLink
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.WrapAnywhere
            horizontalAlignment: TextEdit.AlignHCenter
            color: Theme.textTertiary
            selectionColor: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.3)
            selectedTextColor: Theme.onSurface
            font: Theme.bodySmall
        }

        TembrixButton {
            Layout.alignment: Qt.AlignHCenter
            variant: "outlined"
            text: "Copy link"
            iconName: copyIcon.known ? copyIcon.name : ""
            onClicked: root.controller.copyLink()
        }
    }
}
