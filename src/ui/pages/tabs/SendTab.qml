// Not "pragma ComponentBehavior: Bound": Qt 6.4's ListView makes its header in a context of its
// own, and refuses a bound header component ("outside its creation context").

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tembrix

// The first tab, in the order a user goes: this device, what will be sent, then the device to
// send it to. A wide window shows the files and the devices side by side. The devices are a
// ListView: only the rows in view are made, however many peers a network (or a flood of
// made-up ones) lists.
Item {
    id: root

    readonly property alias selection: selectionModel
    readonly property alias nearby: nearbyModel
    readonly property alias choice: deviceChoice
    readonly property bool preparing: selectionModel.preparing
    readonly property alias filePicker: filePicker
    // Two columns from a 1000-pixel window: the tab is the window less the extended rail.
    readonly property bool twoColumns: width >= 740
    readonly property real padding: 20
    readonly property real gap: 24
    // The narrow column, as wide as the other tabs' column.
    readonly property real columnWidth: Math.min(600, width - 2 * padding)
    // Side by side: the devices get the larger share, their rows carry the most.
    readonly property real filesWidth: Math.min(520, (width - 2 * padding - gap) * 0.45)
    readonly property real devicesWidth: Math.min(680, width - 2 * padding - gap - filesWidth)
    readonly property real tileWidth: twoColumns ? devicesWidth : columnWidth

    function pickFiles(category: int): void {
        selectionModel.pick(category);
    }

    function addMessage(): void {
        messageDialog.open();
    }

    // Scrolls `flick` so that `item`, somewhere in its content, is wholly in view (and above
    // the send bar, over the devices).
    function reveal(flick: Flickable, item: Item): bool {
        let p = item;
        while (p && p !== flick.contentItem)
            p = p.parent;
        if (!p)
            return false;
        const top = item.mapToItem(flick.contentItem, 0, 0).y;
        const bottom = top + item.height;
        const first = flick.originY;
        const last = Math.max(first, flick.originY + flick.contentHeight - flick.height);
        // The margin is wider than a row's spacing, so the next row is in view (and made) too.
        const margin = 24;
        const cover = flick === devices && sendBar.visible ? sendBar.height + 16 : 0;
        if (top < flick.contentY + 8)
            flick.contentY = Math.max(first, top - margin);
        else if (bottom > flick.contentY + flick.height - cover - 8)
            flick.contentY = Math.min(last, bottom - flick.height + cover + margin);
        return true;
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

    // Choosing several devices for one send.
    DeviceChoice {
        id: deviceChoice

        services: App.services
    }

    // Escape stops choosing, as Cancel does.
    Shortcut {
        sequence: "Escape"
        enabled: root.visible && deviceChoice.active
        onActivated: deviceChoice.leave()
    }

    SelectionModel {
        id: selectionModel

        services: App.services
        onNotice: text => App.navigation.showNotice(text)
    }

    // Keyboard focus moving to a control out of view scrolls it into view.
    Connections {
        target: root.Window.window

        function onActiveFocusItemChanged() {
            const item = root.Window.activeFocusItem;
            if (!item || !root.visible)
                return;
            if (!root.reveal(devices, item) && filesLoader.item)
                root.reveal(filesLoader.item, item);
        }
    }

    // This device and the server's state.
    component ThisDevicePart: ColumnLayout {
        id: thisDevicePart

        required property ThisDevice device

        spacing: 16

        ThisDeviceCard {
            Layout.fillWidth: true
            alias: thisDevicePart.device.alias
            deviceType: thisDevicePart.device.deviceType
            platform: thisDevicePart.device.osLabel
            address: thisDevicePart.device.address
        }

        ServerStatusBanner {
            Layout.fillWidth: true
        }
    }

    // What will be sent, and the ways to add to it.
    component FilesPart: ColumnLayout {
        id: filesPart

        required property SelectionModel selection

        signal pick(int category)
        signal addMessage()

        spacing: 16

        SectionHeader {
            Layout.fillWidth: true
            Layout.topMargin: 8
            title: "Quick send"
        }

        SelectedFilesPanel {
            Layout.fillWidth: true
            visible: filesPart.selection.count > 0
            model: filesPart.selection
            title: filesPart.selection.title
            totalSize: filesPart.selection.totalSize
            onRemoveFile: id => filesPart.selection.remove(id)
            onClearAll: filesPart.selection.clear()
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.topMargin: 16
            Layout.bottomMargin: 16
            visible: filesPart.selection.preparing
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
            selection: filesPart.selection
            visible: !filesPart.selection.preparing
            onPicked: category => filesPart.pick(category)
        }

        TembrixButton {
            Layout.fillWidth: true
            visible: !filesPart.selection.preparing
            variant: "outlined"
            text: "Add text message"
            iconName: "message"
            onClicked: filesPart.addMessage()
        }
    }

    // Above the device rows: what to do next, the section with Pair and Refresh, and what to do
    // when nothing is found.
    component DevicesHead: ColumnLayout {
        id: devicesHead

        required property SelectionModel selection
        required property NearbyDevicesModel nearby
        required property DeviceChoice choice

        spacing: 16

        // Stays while something is selected: the next step is a device.
        Rectangle {
            Layout.fillWidth: true
            Layout.topMargin: 8
            visible: devicesHead.selection.count > 0
            implicitHeight: cue.implicitHeight + 24
            radius: 14
            color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.12)
            Accessible.role: Accessible.StaticText
            Accessible.name: cue.text

            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 16
                spacing: 12

                TembrixIcon {
                    implicitWidth: 20
                    implicitHeight: 20
                    name: "send"
                    filled: true
                    color: Theme.primary
                }
                Text {
                    id: cue

                    textFormat: Text.PlainText
                    Layout.fillWidth: true
                    text: devicesHead.selection.sendCue
                    color: Theme.onSurface
                    wrapMode: Text.Wrap
                    font: Theme.itemTitle
                }
            }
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
                text: devicesHead.nearby.scanning ? "Scanning…" : "Refresh"
                iconName: "refresh"
                busy: devicesHead.nearby.scanning
                enabled: !devicesHead.nearby.scanning
                onClicked: devicesHead.nearby.refresh()
            }
        }

        // The way into choosing several devices, and while choosing, what a tap does now.
        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: -8
            visible: devicesHead.nearby.count > 0
            spacing: 8

            TembrixButton {
                visible: !devicesHead.choice.active
                variant: "text"
                text: "Select several"
                iconName: "check_circle"
                onClicked: devicesHead.choice.active = true
            }
            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                Layout.minimumHeight: 40
                visible: devicesHead.choice.active
                verticalAlignment: Text.AlignVCenter
                text: "Tap the devices to send to"
                color: Theme.textSecondary
                wrapMode: Text.Wrap
                font: Theme.bodyMedium
            }
        }

        // Pair and Refresh are in the section header just above: not repeated here.
        EmptyState {
            Layout.fillWidth: true
            Layout.topMargin: 8
            Layout.bottomMargin: 8
            visible: devicesHead.nearby.count === 0
            icon: "wifi_tethering"
            title: "No devices found"
            message: "Make sure both devices are on the same Wi‑Fi network, or pair manually."
        }
    }

    // Side by side: this device and the files on the left, in a column of their own that
    // scrolls when it must. Made only in that form, so each part exists once.
    Loader {
        id: filesLoader

        anchors.top: parent.top
        anchors.bottom: parent.bottom
        x: (root.width - root.filesWidth - root.gap - root.devicesWidth) / 2 - root.padding
        width: root.filesWidth + 2 * root.padding
        active: root.twoColumns

        sourceComponent: Flickable {
            id: filesColumn

            contentWidth: width
            contentHeight: filesStack.implicitHeight + 2 * root.padding
            boundsBehavior: Flickable.StopAtBounds
            flickableDirection: Flickable.VerticalFlick
            clip: true

            ScrollBar.vertical: ScrollBar {}

            ColumnLayout {
                id: filesStack

                x: root.padding
                y: root.padding
                width: root.filesWidth
                spacing: 16

                ThisDevicePart {
                    Layout.fillWidth: true
                    device: thisDevice
                }
                FilesPart {
                    Layout.fillWidth: true
                    selection: selectionModel
                    onPick: category => root.pickFiles(category)
                    onAddMessage: root.addMessage()
                }
            }
        }
    }

    // The devices. Narrow, the one list is the whole tab: everything else is its header.
    ListView {
        id: devices

        readonly property real rowX: root.twoColumns ? 0 : (width - root.columnWidth) / 2
        property real lastOriginY: 0

        anchors.top: parent.top
        anchors.bottom: parent.bottom
        x: root.twoColumns ? filesLoader.x + filesLoader.width + root.gap - root.padding : 0
        width: root.twoColumns ? root.devicesWidth + root.padding : root.width
        clip: true
        spacing: 16
        cacheBuffer: 240
        boundsBehavior: Flickable.StopAtBounds
        // Rows scrolled out (or dropped by a flood) are kept and handed the next peer to show,
        // instead of made anew: a row is the costliest thing this tab makes.
        reuseItems: true
        model: nearbyModel

        ScrollBar.vertical: ScrollBar {}

        // The header grows above the rows (a selection, a banner): a list shown from its start
        // stays at its start instead of hiding the header's top.
        onOriginYChanged: {
            if (Math.abs(contentY - lastOriginY) < 1)
                contentY = originY;
            lastOriginY = originY;
        }

        header: Item {
            width: devices.width
            implicitHeight: head.implicitHeight + root.padding + devices.spacing

            ColumnLayout {
                id: head

                x: devices.rowX
                y: root.padding
                width: root.tileWidth
                spacing: 16

                // Made again when the window changes form: the header is, too.
                ThisDevicePart {
                    Layout.fillWidth: true
                    visible: !root.twoColumns
                    device: thisDevice
                }
                FilesPart {
                    Layout.fillWidth: true
                    visible: !root.twoColumns
                    selection: selectionModel
                    onPick: category => root.pickFiles(category)
                    onAddMessage: root.addMessage()
                }
                DevicesHead {
                    Layout.fillWidth: true
                    selection: selectionModel
                    nearby: nearbyModel
                    choice: deviceChoice
                }
            }
        }

        // Room for the send bar below the last row while choosing.
        footer: Item {
            width: devices.width
            height: root.padding + (sendBar.visible ? sendBar.height + 8 : 0)
        }

        delegate: DeviceListTile {
            id: tile

            required property int index
            required property string fingerprint
            required property bool pinned
            required property bool trusted

            // Each row made takes its place by its neighbours, so Tab goes row by row.
            function keepInRowOrder(): void {
                const view = tile.ListView.view;
                if (!view)
                    return;
                const next = view.itemAtIndex(tile.index + 1);
                const previous = view.itemAtIndex(tile.index - 1);
                if (next)
                    TabOrder.placeBefore(tile, next);
                else if (previous)
                    TabOrder.placeAfter(tile, previous);
                else if (view.headerItem)
                    TabOrder.placeAfter(tile, view.headerItem);
            }

            x: devices.rowX
            width: root.tileWidth
            isPinned: pinned
            isTrusted: trusted
            selecting: deviceChoice.active
            chosen: deviceChoice.fingerprints.indexOf(fingerprint) >= 0
            // No shadow: its offscreen layer made each row coming into view (scrolled, or a
            // flood's new peer) cost a frame of its own; the border alone sets the rows apart.
            shadowed: false
            onClicked: {
                if (deviceChoice.active)
                    deviceChoice.toggle(fingerprint);
                else
                    App.navigation.openProgressPage(fingerprint);
            }
            onTogglePin: nearbyModel.togglePin(fingerprint)
            onToggleTrust: nearbyModel.toggleTrust(fingerprint)
            Component.onCompleted: keepInRowOrder()
            ListView.onReused: keepInRowOrder()
            ListView.onPooled: {
                if (tile.menu)
                    tile.menu.close();
                if (tile.actions)
                    tile.actions.close();
            }
        }
    }

    // While choosing: the way out and the send, under the devices column, over its rows.
    Rectangle {
        id: sendBar

        x: devices.x + devices.rowX
        y: root.height - height - 12
        width: root.tileWidth
        implicitHeight: barRow.implicitHeight + 24
        visible: deviceChoice.active
        radius: 20
        color: Theme.surface
        border.width: 1
        border.color: Theme.tileBorder

        RowLayout {
            id: barRow

            anchors.fill: parent
            anchors.margins: 12
            spacing: 12

            TembrixButton {
                variant: "text"
                text: "Cancel"
                onClicked: deviceChoice.leave()
            }
            Item {
                Layout.fillWidth: true
            }
            TembrixButton {
                Layout.maximumWidth: barRow.width - 120
                text: deviceChoice.sendLabel
                iconName: "send"
                enabled: deviceChoice.count > 0 && selectionModel.count > 0 && !selectionModel.preparing
                onClicked: App.navigation.openGroupProgressPage(deviceChoice.fingerprints)
            }
        }
    }

    MessageDialog {
        id: messageDialog

        selection: selectionModel
        onAnswered: text => selectionModel.addMessage(text)
    }

    // Our own file list, for desktops without a portal.
    FilePickerDialog {
        id: filePicker

        property int category: 0

        startFolder: selectionModel.homeFolder()
        onAccepted: selectionModel.pickedInDialog(filePicker.category, filePicker.selectedFiles)
        onRejected: selectionModel.pickedInDialog(filePicker.category, [])
    }

    Connections {
        target: selectionModel

        function onFallbackDialogRequested(category: int, title: string, nameFilters: list<string>) {
            filePicker.category = category;
            filePicker.title = title;
            filePicker.nameFilters = nameFilters;
            filePicker.open();
        }
    }
}
