pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tembrix

// The address tab: a host or host:port, Connect, and what went wrong.
Flickable {
    id: root

    // The tab is on screen: the field takes the keyboard.
    required property bool shown
    // The page's pairing state and actions.
    required property PairingController controller
    readonly property alias field: address

    onShownChanged: {
        if (root.shown)
            address.forceActiveFocus();
    }

    contentHeight: column.implicitHeight + 40
    boundsBehavior: Flickable.StopAtBounds
    clip: true

    ColumnLayout {
        id: column

        x: 24
        y: 24
        width: root.width - 48
        spacing: 12

        Text {
            textFormat: Text.PlainText
            Layout.fillWidth: true
            Layout.maximumWidth: 480
            Layout.alignment: Qt.AlignHCenter
            text: "Connect when discovery fails (guest Wi‑Fi, iOS, etc.)"
            wrapMode: Text.Wrap
            color: Theme.textSecondary
            font: Theme.bodyMedium
        }

        Text {
            textFormat: Text.PlainText
            Layout.fillWidth: true
            Layout.maximumWidth: 480
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 8
            text: "IP address"
            color: Theme.textSecondary
            font: Theme.labelLarge
        }

        TextField {
            id: address

            Layout.fillWidth: true
            Layout.maximumWidth: 480
            Layout.alignment: Qt.AlignHCenter
            implicitHeight: 52
            placeholderText: "192.168.1.5 or 192.168.1.5:53317"
            inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
            EnterKey.type: Qt.EnterKeyDone
            // Unlike the button, the done key is not held back while an attempt runs.
            onAccepted: root.controller.connectManual(address.text)
            font: Theme.bodyLarge
            color: Theme.onSurface
            placeholderTextColor: Theme.textTertiary
            selectionColor: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.3)
            selectedTextColor: Theme.onSurface
            leftPadding: 16
            rightPadding: 16
            topPadding: 0
            bottomPadding: 0
            verticalAlignment: TextInput.AlignVCenter
            Accessible.role: Accessible.EditableText
            Accessible.name: "IP address"

            background: Rectangle {
                radius: 16
                color: Theme.surface
                border.width: address.activeFocus ? 1.5 : 1
                border.color: address.activeFocus ? Theme.primary
                                                  : Qt.rgba(Theme.cardBorder.r, Theme.cardBorder.g, Theme.cardBorder.b, 0.8)
            }
        }

        TembrixButton {
            Layout.fillWidth: true
            Layout.maximumWidth: 480
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 4
            text: "Connect"
            busy: root.controller.busy
            enabled: !root.controller.busy
            onClicked: root.controller.connectManual(address.text)
        }

        Text {
            textFormat: Text.PlainText
            Layout.fillWidth: true
            Layout.maximumWidth: 480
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
