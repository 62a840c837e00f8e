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

    readonly property alias count: list.count
    readonly property alias headerItem: list.headerItem

    onVisibleChanged: if (visible) ThisDevice.refreshAddress()

    ListView {
        id: list

        anchors.fill: parent

        readonly property real columnWidth: Math.min(600, list.width - 40)
        readonly property real columnX: (list.width - list.columnWidth) / 2

        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: TransferProgress
        reuseItems: true
        cacheBuffer: 400
        bottomMargin: 24
        ScrollBar.vertical: ScrollBar {}


        header: Item {
            width: list.width
            height: headerColumn.implicitHeight + 20

            ColumnLayout {
                id: headerColumn

                x: list.columnX
                y: 20
                width: list.columnWidth
                spacing: 16

                ThisDeviceCard {
                    Layout.fillWidth: true
                    alias: ThisDevice.alias
                    deviceType: ThisDevice.deviceType
                    platform: ThisDevice.osLabel
                    address: ThisDevice.address
                }

                ServerStatusBanner {
                    Layout.fillWidth: true
                }

                SectionHeader {
                    Layout.fillWidth: true
                    Layout.topMargin: 8
                    title: "Received files"
                }

                EmptyState {
                    Layout.fillWidth: true
                    Layout.topMargin: 24
                    visible: TransferProgress.count === 0
                    icon: "download"
                    title: "No files yet"
                    message: ThisDevice.receiveFolder === ""
                             ? "Accepted transfers will appear here. You can tap a file to open it."
                             : "Accepted transfers appear here. Saved files go to " + ThisDevice.receiveFolder + "."
                }

                // The top of the card that holds the rows.
                Rectangle {
                    Layout.fillWidth: true
                    visible: TransferProgress.count > 0
                    implicitHeight: TransferProgress.active ? display.implicitHeight + 41 : 0
                    color: "transparent"

                    // Runs on under the first row, so the card's top corners are its only round ones.
                    Rectangle {
                        anchors.fill: parent
                        anchors.bottomMargin: -24
                        radius: 20
                        color: Theme.surface
                    }

                    TransferProgressDisplay {
                        id: display

                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.top: parent.top
                        anchors.margins: 20
                        visible: TransferProgress.active
                        progress: TransferProgress.overall
                        caption: "Receiving…"
                        rateLine: TransferProgress.rateLine
                    }

                    TembrixDivider {
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.bottom: parent.bottom
                        anchors.leftMargin: 16
                        anchors.rightMargin: 16
                        visible: TransferProgress.active
                    }
                }
            }
        }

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

            x: list.columnX
            width: list.columnWidth
            height: tile.implicitHeight + (row.last ? 12 : 0)

            readonly property bool last: row.index === list.count - 1

            // The card behind the rows; the last row rounds its bottom corners.
            Rectangle {
                anchors.fill: parent
                radius: row.last ? 20 : 0
                color: Theme.surface

                Rectangle {
                    width: parent.width
                    height: parent.height / 2
                    visible: row.last
                    color: Theme.surface
                }
            }

            ReceivedFileListTile {
                id: tile

                x: 8
                width: parent.width - 16
                fileName: row.name
                fileType: row.fileType
                size: row.size
                savedPath: row.savedPath
                completed: row.completed
                failed: row.failed
                showProgress: TransferProgress.active
                progress: TransferProgress.active ? row.progress : -1
                onOpenFailed: message => list.Window.window.showNotice(message)
            }
        }
    }
}
