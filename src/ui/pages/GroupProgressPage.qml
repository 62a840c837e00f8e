pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tembrix

// One selection sent to several devices at once: a row per device with its own stage, progress
// and cancel, one way to stop them all, and Close once every device is done with.
Page {
    id: root

    // The group this page shows, from the window.
    required property GroupSendProgress group

    signal closed()

    background: Rectangle { color: Theme.background }

    Component.onCompleted: root.group.start()

    Connections {
        target: root.group

        function onCloseRequested() {
            root.closed();
        }
    }

    header: ToolBar {
        implicitHeight: 64
        background: Rectangle { color: Theme.background }

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 8
            anchors.rightMargin: 16
            spacing: 8

            TembrixIconButton {
                iconName: "arrow_back"
                Accessible.name: "Back"
                // Leaves the sends running, as the page of a single send does.
                onClicked: root.StackView.view.pop()
            }

            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: root.group.title
                elide: Text.ElideRight
                color: Theme.onSurface
                font: Theme.title
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 24
        anchors.topMargin: 8
        spacing: 16

        Text {
            textFormat: Text.PlainText
            Layout.fillWidth: true
            Layout.maximumWidth: 640
            Layout.alignment: Qt.AlignHCenter
            visible: text !== ""
            text: root.group.summary
            color: Theme.onSurface
            wrapMode: Text.Wrap
            font: Theme.sectionTitle
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        ListView {
            id: rows

            Layout.fillWidth: true
            Layout.maximumWidth: 640
            Layout.alignment: Qt.AlignHCenter
            Layout.fillHeight: true
            clip: true
            spacing: 8
            boundsBehavior: Flickable.StopAtBounds
            model: root.group
            ScrollBar.vertical: ScrollBar {}

            delegate: TembrixCard {
                id: row

                required property int index
                required property string alias
                required property string deviceType
                required property string status
                required property string statusText
                required property real progress
                required property string errorText
                required property bool running

                // Re-read when the scheme turns: deviceColor() is a call, which a binding does not follow.
                readonly property color typeColor: {
                    void Theme.dark;
                    return Theme.deviceColor(row.deviceType);
                }
                readonly property color statusColor: row.status === "completed" ? Theme.success
                                                   : row.status === "failed" || row.status === "declined" ? Theme.danger
                                                   : Theme.textSecondary

                width: ListView.view.width
                topPadding: 12
                bottomPadding: 12
                leftPadding: 16
                rightPadding: 8

                RowLayout {
                    width: parent.width
                    spacing: 12

                    Rectangle {
                        Layout.alignment: Qt.AlignTop
                        implicitWidth: 40
                        implicitHeight: 40
                        radius: 12
                        color: Qt.rgba(row.typeColor.r, row.typeColor.g, row.typeColor.b, 0.1)

                        TembrixIcon {
                            anchors.centerIn: parent
                            width: 22
                            height: 22
                            name: row.deviceType === "mobile" ? "smartphone"
                                : row.deviceType === "desktop" ? "laptop"
                                : row.deviceType === "headless" ? "server_rack" : "storage"
                            color: row.typeColor
                        }
                    }

                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 6

                        RowLayout {
                            Layout.fillWidth: true
                            spacing: 8

                            Text {
                                textFormat: Text.PlainText
                                Layout.fillWidth: true
                                text: row.alias
                                // Where the row's other lines start, whatever the script.
                                horizontalAlignment: Text.AlignLeft
                                elide: Text.ElideRight
                                color: Theme.onSurface
                                font: Theme.itemTitle
                                Accessible.role: Accessible.StaticText
                                Accessible.name: text
                            }
                            Text {
                                textFormat: Text.PlainText
                                text: row.status === "uploading" ? row.statusText + " · " + Format.percent(row.progress) + "%"
                                                                 : row.statusText
                                color: row.statusColor
                                font: Theme.label
                                Accessible.role: Accessible.StaticText
                                Accessible.name: row.statusText
                            }
                        }

                        TransferProgressBar {
                            Layout.fillWidth: true
                            thickness: 6
                            name: "Sending to " + row.alias
                            value: row.progress
                        }

                        Text {
                            textFormat: Text.PlainText
                            Layout.fillWidth: true
                            visible: text !== ""
                            text: row.errorText
                            color: Theme.danger
                            wrapMode: Text.Wrap
                            font: Theme.bodySmall
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }
                    }

                    // Its own cancel while it runs; its outcome's mark once over.
                    Item {
                        Layout.alignment: Qt.AlignVCenter
                        implicitWidth: 48
                        implicitHeight: 48

                        TembrixIconButton {
                            anchors.fill: parent
                            visible: row.running
                            iconName: "close"
                            iconColor: Theme.textSecondary
                            Accessible.name: "Cancel sending to " + row.alias
                            ToolTip.visible: hovered
                            ToolTip.text: "Cancel"
                            ToolTip.delay: 600
                            onClicked: root.group.cancel(row.index)
                        }
                        TembrixIcon {
                            anchors.centerIn: parent
                            visible: !row.running
                            width: 24
                            height: 24
                            name: row.status === "completed" ? "check_circle" : row.status === "cancelled" ? "cancel" : "error"
                            filled: true
                            color: row.status === "completed" ? Theme.success
                                 : row.status === "cancelled" ? Theme.textTertiary : Theme.danger
                        }
                    }
                }
            }
        }

        TembrixButton {
            Layout.fillWidth: true
            Layout.maximumWidth: 640
            Layout.alignment: Qt.AlignHCenter
            visible: root.group.running
            variant: "danger"
            text: "Cancel all"
            onClicked: root.group.cancelAll()
        }

        // Only once every device is done with, as on the page of a single send.
        TembrixButton {
            Layout.fillWidth: true
            Layout.maximumWidth: 640
            Layout.alignment: Qt.AlignHCenter
            visible: root.group.finished
            text: "Close"
            onClicked: root.group.close()
        }
    }
}
