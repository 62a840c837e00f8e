pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Tembrix

// The first tab: this device, the devices to send to, and what will be sent.
ResponsiveListView {
    id: root

    readonly property alias selection: selectionModel
    readonly property alias nearby: nearbyModel
    readonly property bool preparing: selectionModel.preparing

    function pickFiles(category: int): void {
        selectionModel.pick(category);
    }

    function addMessage(): void {
        messageDialog.open();
    }

    onVisibleChanged: if (visible) thisDevice.refreshAddress()

    ThisDevice {
        id: thisDevice

        services: App.services
    }

    NearbyDevicesModel {
        id: nearbyModel

        services: App.services
    }

    SelectionModel {
        id: selectionModel

        services: App.services
        onNotice: text => App.navigation.showNotice(text)
    }

    ThisDeviceCard {
        Layout.fillWidth: true
        alias: thisDevice.alias
        deviceType: thisDevice.deviceType
        platform: thisDevice.osLabel
        address: thisDevice.address
    }

    SectionHeader {
        Layout.fillWidth: true
        Layout.topMargin: 8
        title: "Nearby devices"

        TembrixButton {
            variant: "tonal"
            text: "Pair"
            iconName: "qr_code_scanner"
            onClicked: App.navigation.openPairPage()
        }
        TembrixButton {
            variant: "tonal"
            text: nearbyModel.scanning ? "Scanning…" : "Refresh"
            iconName: "refresh"
            busy: nearbyModel.scanning
            enabled: !nearbyModel.scanning
            onClicked: nearbyModel.refresh()
        }
    }

    Repeater {
        model: nearbyModel

        delegate: DeviceListTile {
            required property string fingerprint
            required property bool pinned
            required property bool trusted

            Layout.fillWidth: true
            shadowed: nearbyModel.count <= 50
            isPinned: pinned
            isTrusted: trusted
            onClicked: App.navigation.openProgressPage(fingerprint)
            onTogglePin: nearbyModel.togglePin(fingerprint)
            onToggleTrust: nearbyModel.toggleTrust(fingerprint)
        }
    }

    EmptyState {
        Layout.fillWidth: true
        Layout.topMargin: 8
        Layout.bottomMargin: 8
        visible: nearbyModel.count === 0
        icon: "wifi_tethering"
        title: "No devices found"
        message: "Make sure both devices are on the same Wi‑Fi network, or pair manually."

        TembrixButton {
            variant: "outlined"
            text: "Pair device"
            iconName: "qr_code_scanner"
            onClicked: App.navigation.openPairPage()
        }
        TembrixButton {
            variant: "outlined"
            text: "Refresh"
            iconName: "refresh"
            enabled: !nearbyModel.scanning
            onClicked: nearbyModel.refresh()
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
        visible: selectionModel.count > 0
        model: selectionModel
        title: selectionModel.title
        totalSize: selectionModel.totalSize
        onRemoveFile: id => selectionModel.remove(id)
        onClearAll: selectionModel.clear()
    }

    ColumnLayout {
        Layout.fillWidth: true
        Layout.topMargin: 16
        Layout.bottomMargin: 16
        visible: selectionModel.preparing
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
        selection: selectionModel
        visible: !selectionModel.preparing
        onPicked: category => root.pickFiles(category)
    }

    TembrixButton {
        Layout.fillWidth: true
        visible: !selectionModel.preparing
        variant: "outlined"
        text: "Add text message"
        iconName: "message"
        onClicked: root.addMessage()
    }

    MessageDialog {
        id: messageDialog

        selection: selectionModel
        onAnswered: text => selectionModel.addMessage(text)
    }

    // Qt's own dialog, for desktops without a portal.
    FileDialog {
        id: fileDialog

        property int category: 0

        fileMode: FileDialog.OpenFiles
        onAccepted: selectionModel.pickedInDialog(fileDialog.category, fileDialog.selectedFiles)
        onRejected: selectionModel.pickedInDialog(fileDialog.category, [])
    }

    Connections {
        target: selectionModel

        function onFallbackDialogRequested(category: int, title: string, nameFilters: list<string>) {
            fileDialog.category = category;
            fileDialog.title = title;
            fileDialog.nameFilters = nameFilters;
            fileDialog.open();
        }
    }
}
