pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Tembrix

// The first tab: this device, the devices to send to, and what will be sent.
ResponsiveListView {
    id: root

    signal sendRequested(string fingerprint)

    function pickFiles(category: int): void {
        Selection.pick(category);
    }

    function addMessage(): void {
        messageDialog.open();
    }

    onVisibleChanged: if (visible) ThisDevice.refreshAddress()

    ThisDeviceCard {
        Layout.fillWidth: true
        alias: ThisDevice.alias
        deviceType: ThisDevice.deviceType
        platform: ThisDevice.osLabel
        address: ThisDevice.address
    }

    SectionHeader {
        Layout.fillWidth: true
        Layout.topMargin: 8
        title: "Nearby devices"

        TembrixButton {
            variant: "tonal"
            text: "Pair"
            iconName: "qr_code_scanner"
            onClicked: root.Window.window.openPairPage()
        }
        TembrixButton {
            variant: "tonal"
            text: NearbyDevices.scanning ? "Scanning…" : "Refresh"
            iconName: "refresh"
            busy: NearbyDevices.scanning
            enabled: !NearbyDevices.scanning
            onClicked: NearbyDevices.refresh()
        }
    }

    Repeater {
        model: NearbyDevices

        delegate: DeviceListTile {
            required property string fingerprint
            required property bool pinned
            required property bool trusted

            Layout.fillWidth: true
            shadowed: NearbyDevices.count <= 50
            isPinned: pinned
            isTrusted: trusted
            onClicked: root.sendRequested(fingerprint)
            onTogglePin: NearbyDevices.togglePin(fingerprint)
            onToggleTrust: NearbyDevices.toggleTrust(fingerprint)
        }
    }

    EmptyState {
        Layout.fillWidth: true
        Layout.topMargin: 8
        Layout.bottomMargin: 8
        visible: NearbyDevices.count === 0
        icon: "wifi_tethering"
        title: "No devices found"
        message: "Make sure both devices are on the same Wi‑Fi network, or pair manually."

        TembrixButton {
            variant: "outlined"
            text: "Pair device"
            iconName: "qr_code_scanner"
            onClicked: root.Window.window.openPairPage()
        }
        TembrixButton {
            variant: "outlined"
            text: "Refresh"
            iconName: "refresh"
            enabled: !NearbyDevices.scanning
            onClicked: NearbyDevices.refresh()
        }
    }

    SectionHeader {
        Layout.fillWidth: true
        Layout.topMargin: 8
        title: "Quick send"
    }

    ServerStatusBanner {
        Layout.fillWidth: true
    }

    SelectedFilesPanel {
        Layout.fillWidth: true
        visible: Selection.count > 0
        model: Selection
        title: Selection.title
        totalSize: Selection.totalSize
        onRemoveFile: id => Selection.remove(id)
        onClearAll: Selection.clear()
    }

    ColumnLayout {
        Layout.fillWidth: true
        Layout.topMargin: 16
        Layout.bottomMargin: 16
        visible: Selection.preparing
        spacing: 12

        TembrixBusyIndicator {
            Layout.alignment: Qt.AlignHCenter
            size: 32
        }
        Text {
            textFormat: Text.PlainText
            Layout.alignment: Qt.AlignHCenter
            text: "Loading files"
            color: Theme.textSecondary
            font: Theme.bodyMedium
        }
    }

    FileCategoryGrid {
        Layout.fillWidth: true
        visible: !Selection.preparing
        onPicked: category => root.pickFiles(category)
    }

    TembrixButton {
        Layout.fillWidth: true
        visible: !Selection.preparing
        variant: "outlined"
        text: "Add text message"
        iconName: "message"
        onClicked: root.addMessage()
    }

    MessageDialog {
        id: messageDialog

        onAnswered: text => Selection.addMessage(text)
    }

    // Qt's own dialog, for desktops without a portal.
    FileDialog {
        id: fileDialog

        property int category: 0

        fileMode: FileDialog.OpenFiles
        onAccepted: Selection.pickedInDialog(fileDialog.category, fileDialog.selectedFiles)
        onRejected: Selection.pickedInDialog(fileDialog.category, [])
    }

    Connections {
        target: Selection

        function onFallbackDialogRequested(category: int, title: string, nameFilters: list<string>) {
            fileDialog.category = category;
            fileDialog.title = title;
            fileDialog.nameFilters = nameFilters;
            fileDialog.open();
        }
    }
}
