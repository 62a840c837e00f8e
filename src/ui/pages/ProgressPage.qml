pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tembrix

// One outgoing transfer: its stage, the overall and per-file progress, and the outcome.
Page {
    id: root

    // The files of the transfer on show in this direction.
    TransferProgress {
        id: sending
        services: App.services
        outgoing: true
    }

    // The send this page shows, from the window.
    required property SendProgress send

    signal closed()

    background: Rectangle { color: Theme.background }

    Component.onCompleted: root.send.start()

    Connections {
        target: root.send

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
                // Leaves the send running; its state stays for the next visit.
                onClicked: root.StackView.view.pop()
            }

            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: "Sending to " + root.send.deviceAlias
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

        TembrixCard {
            objectName: "statusCard"
            Layout.fillWidth: true
            Layout.maximumWidth: 640
            Layout.alignment: Qt.AlignHCenter
            padding: 24

            // The header of the current stage. Every stage spans the card's width and centres
            // its lines, so the headers sit in the same place whatever their text.
            StackLayout {
                width: parent.width
                currentIndex: {
                    switch (root.send.status) {
                    case "uploading": return 1;
                    case "completed": return 2;
                    case "cancelled": return 3;
                    case "failed": return 4;
                    default: return 0;
                    }
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 12

                    TembrixBusyIndicator {
                        Layout.alignment: Qt.AlignHCenter
                        size: 48
                        lineWidth: 3
                    }
                    Text {
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        text: "Waiting for receiver…"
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
                        text: "Accept the transfer on the other device"
                        color: Theme.textSecondary
                        font: Theme.bodySmall
                    }
                }

                TransferProgressDisplay {
                    Layout.fillWidth: true
                    progress: sending.overall
                    caption: root.send.finishing ? "Finishing…" : "Uploading…"
                    rateLine: sending.rateLine
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 12

                    TembrixIcon {
                        Layout.alignment: Qt.AlignHCenter
                        implicitWidth: 64
                        implicitHeight: 64
                        name: "check_circle"
                        filled: true
                        color: Theme.success
                    }
                    Text {
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        text: "Transfer complete"
                        color: Theme.onSurface
                        font: Theme.title
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 12

                    TembrixIcon {
                        Layout.alignment: Qt.AlignHCenter
                        implicitWidth: 64
                        implicitHeight: 64
                        name: "cancel"
                        filled: true
                        color: Theme.textTertiary
                    }
                    Text {
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        text: "Transfer cancelled"
                        color: Theme.onSurface
                        font: Theme.title
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 12

                    TembrixIcon {
                        Layout.alignment: Qt.AlignHCenter
                        implicitWidth: 64
                        implicitHeight: 64
                        name: "error"
                        filled: true
                        color: Theme.danger
                    }
                    Text {
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        text: root.send.errorText
                        color: Theme.danger
                        font: Theme.bodyLarge
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }
            }
        }

        Text {
            textFormat: Text.PlainText
            Layout.maximumWidth: 640
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignHCenter
            visible: sending.count > 0
            text: "Files"
            color: Theme.onSurface
            font: Theme.sectionTitle
        }

        ListView {
            id: files

            Layout.fillWidth: true
            Layout.maximumWidth: 640
            Layout.alignment: Qt.AlignHCenter
            Layout.fillHeight: true
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            model: sending
            reuseItems: true
            ScrollBar.vertical: ScrollBar {}

            delegate: Item {
                id: row

                required property string name
                required property real progress
                required property bool completed
                required property bool failed

                width: ListView.view.width
                height: card.implicitHeight + 8

                TembrixCard {
                    id: card

                    width: parent.width
                    topPadding: 12
                    bottomPadding: 12
                    leftPadding: 16
                    rightPadding: 16

                    RowLayout {
                        width: parent.width
                        spacing: 12

                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 8

                            Text {
                                textFormat: Text.PlainText
                                Layout.fillWidth: true
                                text: row.name
                                elide: Text.ElideMiddle
                                color: Theme.onSurface
                                font: Theme.label
                                Accessible.role: Accessible.StaticText
                                Accessible.name: text
                            }
                            TransferProgressBar {
                                Layout.fillWidth: true
                                thickness: 6
                                value: row.completed ? 1 : row.progress
                            }
                        }

                        Item {
                            implicitWidth: 24
                            implicitHeight: 24

                            TembrixIcon {
                                anchors.fill: parent
                                visible: row.completed || row.failed || root.send.finished
                                name: row.completed ? "check_circle" : "error"
                                filled: true
                                color: row.completed ? Theme.success : Theme.danger
                            }
                            TembrixCircularProgress {
                                anchors.centerIn: parent
                                visible: !row.completed && !row.failed && !root.send.finished
                                size: 20
                                value: row.progress
                            }
                        }
                    }
                }
            }
        }

        Item {
            Layout.fillHeight: true
            visible: sending.count === 0
        }

        TembrixButton {
            Layout.fillWidth: true
            Layout.maximumWidth: 640
            Layout.alignment: Qt.AlignHCenter
            visible: root.send.running
            variant: "danger"
            text: "Cancel transfer"
            onClicked: root.send.cancel()
        }

        // Only once the send has ended: while it runs, Cancel is the one way to stop it and Back
        // leaves it running, so a Close beside them would only blur which one ends the send.
        TembrixButton {
            Layout.fillWidth: true
            Layout.maximumWidth: 640
            Layout.alignment: Qt.AlignHCenter
            visible: root.send.finished
            text: root.send.closeLabel
            onClicked: root.send.close()
        }
    }
}
