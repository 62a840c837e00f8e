// Not "pragma ComponentBehavior: Bound": Qt 6.4's ListView makes its header in a context of its
// own, which a bound component refuses, leaving the list without its header.

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tembrix

// The receive tab: this device, the server's state, and the files of the current or last
// transfer. The file rows are a real list, so a transfer of thousands of files stays smooth.
Item {
    id: root

    // The files of the transfer on show in this direction.
    TransferProgress {
        id: incoming
        services: App.services
        outgoing: false
    }

    ThisDevice {
        id: thisDevice

        services: App.services
    }

    readonly property alias thisDevice: thisDevice
    readonly property alias count: list.count
    readonly property alias headerItem: list.headerItem

    onVisibleChanged: if (visible) thisDevice.refreshAddress()

    ListView {
        id: list

        anchors.fill: parent

        readonly property real columnWidth: Math.min(600, list.width - 40)
        readonly property real columnX: (list.width - list.columnWidth) / 2

        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: incoming
        reuseItems: true
        cacheBuffer: 400
        bottomMargin: 24
        ScrollBar.vertical: ScrollBar {}


        header: Item {
            width: list.width
            height: headerColumn.implicitHeight + 20
            // While any of the header shows, keep it in place as it grows or shrinks (the server
            // banner, the empty state) instead of scrolling the top out of view.
            onHeightChanged: if (list.contentY < 0) list.positionViewAtBeginning()

            ColumnLayout {
                id: headerColumn

                x: list.columnX
                y: 20
                width: list.columnWidth
                spacing: 16

                ThisDeviceCard {
                    Layout.fillWidth: true
                    alias: thisDevice.alias
                    deviceType: thisDevice.deviceType
                    platform: thisDevice.osLabel
                    address: thisDevice.address
                }

                ServerStatusBanner {
                    Layout.fillWidth: true
                }

                SectionHeader {
                    Layout.fillWidth: true
                    Layout.topMargin: 8
                    title: "Received files"

                    // Devices without Tembrix send from a web browser instead.
                    TembrixButton {
                        variant: "text"
                        text: "Receive from a browser"
                        iconName: "wifi_tethering"
                        onClicked: App.navigation.openWebShare("receive")
                    }
                }

                // Who sends, where the transfer stands (and who ended it), and what can be done
                // about it. Its height stays the same while a transfer runs and ends: the rows
                // below follow the header only as far as it is laid out again.
                ColumnLayout {
                    id: summary

                    Layout.fillWidth: true
                    visible: incoming.count > 0
                    spacing: 4

                    Text {
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                        text: incoming.title
                        elide: Text.ElideRight
                        color: Theme.onSurface
                        font: Theme.itemTitle
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }

                    Text {
                        id: statusLine

                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                        Layout.preferredHeight: statusMetrics.height * 2
                        verticalAlignment: Text.AlignTop
                        text: incoming.statusText
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                        color: Theme.textSecondary
                        font: Theme.bodyMedium
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text

                        FontMetrics {
                            id: statusMetrics

                            font: statusLine.font
                        }
                    }

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 8

                        TembrixButton {
                            variant: "tonal"
                            iconName: "folder"
                            text: "Open folder"
                            onClicked: {
                                const message = incoming.openFolder();
                                if (message !== "")
                                    App.navigation.showNotice(message);
                            }
                        }

                        TembrixButton {
                            variant: "text"
                            visible: incoming.canCancel
                            text: "Cancel"
                            Accessible.name: "Cancel the transfer"
                            onClicked: incoming.cancel()
                        }

                        Item { Layout.fillWidth: true }
                    }
                }

                EmptyState {
                    Layout.fillWidth: true
                    Layout.topMargin: 24
                    visible: incoming.count === 0
                    icon: "download"
                    title: "No files yet"
                    message: thisDevice.receiveFolder === ""
                             ? "Accepted transfers will appear here. You can click a file to open it."
                             : "Accepted transfers appear here. Saved files go to " + thisDevice.receiveFolder + "."
                }
            }
        }

        // The rows sit in one card. The first row carries the card's top and, while a transfer
        // runs, the overall progress above it: a row may change its height, where a list's header
        // may not be trusted to.
        delegate: Item {
            id: row

            required property int index
            required property string name
            required property string fileType
            required property real size
            required property real progress
            required property bool completed
            required property bool failed
            required property string savedPath
            required property string message

            readonly property bool first: row.index === 0
            readonly property bool last: row.index === list.count - 1
            readonly property bool showDisplay: row.first && incoming.active

            x: list.columnX
            width: list.columnWidth
            height: tile.y + tile.implicitHeight + (messageBox.visible ? messageBox.height + 8 : 0) + (row.last ? 12 : 0)

            Rectangle {
                anchors.fill: parent
                radius: row.first || row.last ? 20 : 0
                color: Theme.surface

                // Square corners where the card goes on.
                Rectangle {
                    width: parent.width
                    height: parent.height / 2
                    y: row.first ? parent.height / 2 : 0
                    visible: row.first !== row.last
                    color: Theme.surface
                }
            }

            TransferProgressDisplay {
                id: display

                x: 20
                y: 20
                width: parent.width - 40
                visible: row.showDisplay
                progress: incoming.overall
                caption: "Receiving…"
                rateLine: incoming.rateLine
            }

            TembrixDivider {
                x: 16
                y: display.y + display.height + 20
                width: parent.width - 32
                visible: row.showDisplay
            }

            ReceivedFileListTile {
                id: tile

                x: 8
                y: row.showDisplay ? display.y + display.height + 21 : (row.first ? 12 : 0)
                width: parent.width - 16
                fileName: row.name
                fileType: row.fileType
                size: row.size
                savedPath: row.savedPath
                completed: row.completed
                failed: row.failed
                showProgress: incoming.active
                progress: incoming.active ? row.progress : -1
                onOpenFailed: message => App.navigation.showNotice(message)
            }

            // A received text message, shown as the text it is (the file stays as well).
            Rectangle {
                id: messageBox

                x: 20
                y: tile.y + tile.implicitHeight
                width: parent.width - 40
                height: messageColumn.implicitHeight + 24
                visible: row.message !== ""
                radius: 12
                color: Theme.iconBackground

                ColumnLayout {
                    id: messageColumn

                    x: 12
                    y: 12
                    width: parent.width - 24
                    spacing: 4

                    Text {
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                        text: row.message
                        wrapMode: Text.Wrap
                        maximumLineCount: 12
                        elide: Text.ElideRight
                        color: Theme.onSurface
                        font: Theme.bodyMedium
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }

                    TembrixButton {
                        Layout.alignment: Qt.AlignRight
                        variant: "text"
                        text: "Copy"
                        onClicked: {
                            incoming.copyMessage(row.index);
                            App.navigation.showNotice("Copied to clipboard");
                        }
                    }
                }
            }
        }
    }
}
