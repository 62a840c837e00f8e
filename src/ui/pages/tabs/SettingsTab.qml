pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tembrix

// Device name, port, HTTPS, where files go, about, trusted devices, and the reset.
ResponsiveListView {
    id: root

    readonly property alias resetDialog: resetDialog
    readonly property alias controller: settings
    property bool portWasRefused: false
    // Why the last port asked for is not the one in force; empty once the field is edited.
    property string portError: ""
    // What the fields were last filled with: the values in force then.
    property string filledAlias: ""
    property string filledPort: ""
    property bool filledHttps: false
    readonly property bool edited: nameField.text !== root.filledAlias || portField.text !== root.filledPort
                                   || httpsSwitch.checked !== root.filledHttps

    function notify(text: string): void {
        App.navigation.showNotice(text);
    }

    // The fields show the values in force: each time the tab is shown, after every save (a
    // refused value gives way to the one in force), and when the settings change elsewhere
    // while nothing here is being edited. What was typed and not saved is dropped on leaving.
    function fill(): void {
        root.filledAlias = settings.alias;
        root.filledPort = String(settings.port);
        root.filledHttps = settings.https;
        nameField.text = root.filledAlias;
        portField.text = root.filledPort;
        httpsSwitch.checked = root.filledHttps;
    }

    // Every change is applied the same way: "Save settings", or Enter in a field, stores the
    // name, port and HTTPS switch together and restarts the receiver once when it needs it.
    function save(): void {
        if (!settings.saving)
            settings.save(nameField.text, portField.text, httpsSwitch.checked);
    }

    onVisibleChanged: {
        if (visible) {
            portError = "";
            fill();
        }
    }
    Component.onCompleted: fill()

    SettingsController {
        id: settings

        services: App.services
    }

    SectionHeader {
        Layout.fillWidth: true
        title: "Settings"
    }

    TembrixCard {
        Layout.fillWidth: true

        ColumnLayout {
            width: parent.width
            spacing: 14

            SettingsTile {
                Layout.fillWidth: true
                icon: "badge"
                tint: Theme.primary
                title: "Device name"
                below: Column {
                    width: parent.width
                    topPadding: 6

                    TembrixTextField {
                        id: nameField

                        width: parent.width
                        placeholderText: "My computer"
                        maximumLength: 256
                        Accessible.name: "Device name"
                        onAccepted: root.save()
                    }
                }
            }

            TembrixDivider { Layout.fillWidth: true }

            SettingsTile {
                Layout.fillWidth: true
                icon: "lan"
                tint: "#8B5CF6"
                title: "Port"
                below: Column {
                    width: parent.width
                    topPadding: 6
                    spacing: 6

                    TembrixTextField {
                        id: portField

                        width: Math.min(parent.width, 200)
                        inputMethodHints: Qt.ImhDigitsOnly
                        maximumLength: 5
                        Accessible.name: "Port"
                        Accessible.description: root.portError
                        onAccepted: root.save()
                        onTextEdited: root.portError = ""
                    }

                    Text {
                        textFormat: Text.PlainText
                        width: parent.width
                        visible: root.portError !== ""
                        text: root.portError
                        wrapMode: Text.Wrap
                        color: Theme.danger
                        font: Theme.bodySmall
                        Accessible.role: Accessible.AlertMessage
                        Accessible.name: text
                    }
                }
            }

            TembrixDivider { Layout.fillWidth: true }

            SettingsTile {
                Layout.fillWidth: true
                icon: "lock"
                tint: Theme.primary
                title: "Encrypt traffic (HTTPS)"
                subtitle: "Self-signed TLS certificate on port 53317"

                TembrixSwitch {
                    id: httpsSwitch

                    Accessible.name: "Encrypt traffic (HTTPS)"
                }
            }
        }
    }

    SectionHeader {
        Layout.fillWidth: true
        Layout.topMargin: 8
        title: "Save location"
    }

    TembrixCard {
        Layout.fillWidth: true

        ColumnLayout {
            width: parent.width
            spacing: 12

            SettingsTile {
                Layout.fillWidth: true
                icon: "folder"
                tint: Theme.warning
                title: "Save locations"
                subtitle: settings.saveLocations.length === 1 ? "All received files are saved here."
                        : settings.saveLocations.length === 0 ? "Loading…"
                        : "Received files are sorted into folders by type. All paths include a Tembrix folder."
            }

            TembrixDivider {
                Layout.fillWidth: true
                visible: settings.saveLocations.length > 0
            }

            Repeater {
                model: settings.saveLocations

                delegate: RowLayout {
                    id: location

                    required property var modelData

                    Layout.fillWidth: true
                    spacing: 12

                    Text {
                        textFormat: Text.PlainText
                        Layout.preferredWidth: 112
                        Layout.alignment: Qt.AlignTop
                        text: "All received files"
                        wrapMode: Text.Wrap
                        color: Theme.onSurface
                        font: Theme.captionStrong
                    }
                    TextEdit {
                        textFormat: TextEdit.PlainText
                        Layout.fillWidth: true
                        text: location.modelData.path
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.WrapAnywhere
                        color: Theme.textSecondary
                        font.family: "monospace"
                        font.pixelSize: 13
                    }
                }
            }
        }
    }

    TembrixButton {
        Layout.fillWidth: true
        text: "Save settings"
        busy: settings.saving
        onClicked: root.save()
    }

    SectionHeader {
        Layout.fillWidth: true
        Layout.topMargin: 8
        title: "About"
    }

    TembrixCard {
        Layout.fillWidth: true

        ColumnLayout {
            width: parent.width
            spacing: 8

            TembrixLogo {
                Layout.alignment: Qt.AlignHCenter
                size: 88
            }
            Text {
                textFormat: Text.PlainText
                Layout.alignment: Qt.AlignHCenter
                text: "Tembrix"
                color: Theme.onSurface
                font: Theme.title
            }
            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: "Fast file sharing over your local network"
                wrapMode: Text.Wrap
                color: Theme.textSecondary
                font: Theme.bodySmall
            }
            TembrixDivider {
                Layout.fillWidth: true
                Layout.topMargin: 8
            }
            TembrixListTile {
                Layout.fillWidth: true
                title: "Privacy Policy"
                subtitle: "How Tembrix handles your data"
                onClicked: App.navigation.openPrivacyPage()
                leading: TembrixIcon { width: 24; height: 24; name: "privacy"; color: Theme.primary }
                trailing: TembrixIcon { width: 20; height: 20; name: "chevron_right"; color: Theme.textSecondary }
            }
        }
    }

    SectionHeader {
        Layout.fillWidth: true
        Layout.topMargin: 8
        title: "Trusted devices"
    }

    TembrixCard {
        Layout.fillWidth: true

        ColumnLayout {
            width: parent.width
            spacing: 8

            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                visible: settings.trustedDevices.length === 0
                text: "Right-click or long-press a device on the Send tab and choose “Trust device” to auto-accept incoming files."
                wrapMode: Text.Wrap
                color: Theme.textSecondary
                font: Theme.bodyMedium
            }

            Repeater {
                model: settings.trustedDevices

                delegate: ColumnLayout {
                    id: trusted

                    required property var modelData
                    required property int index

                    Layout.fillWidth: true
                    spacing: 8

                    TembrixDivider {
                        Layout.fillWidth: true
                        visible: trusted.index > 0
                    }

                    TembrixListTile {
                        Layout.fillWidth: true
                        title: trusted.modelData.title
                        subtitle: "Auto-accepts incoming transfers"
                        hoverEnabled: false
                        leading: TembrixIcon { width: 24; height: 24; name: "verified_user"; color: Theme.success }
                        trailing: TembrixIconButton {
                            id: removeTrust

                            width: 40
                            height: 40
                            iconName: "close"
                            iconColor: Theme.textSecondary
                            Accessible.name: "Remove trust for " + trusted.modelData.title
                            ToolTip.visible: removeTrust.hovered
                            ToolTip.text: "Remove trust"
                            ToolTip.delay: 600
                            onClicked: settings.removeTrust(trusted.modelData.fingerprint)
                        }
                    }
                }
            }
        }
    }

    SectionHeader {
        Layout.fillWidth: true
        Layout.topMargin: 8
        title: "Danger zone"
    }

    TembrixButton {
        Layout.fillWidth: true
        Layout.bottomMargin: 8
        variant: "danger"
        text: "Reset app"
        iconName: "refresh"
        busy: settings.busy
        enabled: !settings.busy
        onClicked: resetDialog.open()
    }

    Connections {
        target: settings

        function onSaved() {
            root.fill();
            if (!root.portWasRefused) {
                root.portError = "";
                if (root.visible)
                    root.notify("Settings saved");
            }
            root.portWasRefused = false;
        }

        function onPortRefused(message: string) {
            root.portWasRefused = true;
            root.portError = message;
            root.notify(message);
        }

        function onSettingsChanged() {
            if (!root.edited && !settings.saving)
                root.fill();
        }

        function onResetDone() {
            if (!root.visible)
                return;
            root.portError = "";
            root.fill();
            root.notify("App reset to defaults");
        }

        function onResetFailed(message: string) {
            root.notify(message);
        }
    }

    TembrixDialog {
        id: resetDialog

        title: "Reset app?"

        ColumnLayout {
            anchors.fill: parent
            spacing: 20

            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: "This clears your device name, settings, transfer history, and security identity. Other devices will see this device as a new device.\n\nFiles already saved in your Tembrix folders will not be deleted."
                wrapMode: Text.Wrap
                color: Theme.textSecondary
                font: Theme.bodyMedium
            }

            RowLayout {
                Layout.alignment: Qt.AlignRight
                spacing: 8

                TembrixButton {
                    variant: "text"
                    text: "Cancel"
                    onClicked: resetDialog.close()
                }
                TembrixButton {
                    text: "Reset"
                    onClicked: {
                        resetDialog.close();
                        if (root.visible)
                            settings.reset();
                    }
                }
            }
        }
    }
}
