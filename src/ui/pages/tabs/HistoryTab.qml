pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tembrix

// The recorded transfers, newest first, with a filter for sent or received ones.
ResponsiveListView {
    id: root

    readonly property alias clearDialog: clearDialog

    function notify(text: string): void {
        App.navigation.showNotice(text);
    }

    // The filter lasts while the tab shows; the next visit starts at "All".
    onVisibleChanged: if (!visible) history.filter = "all"

    HistoryModel {
        id: history

        services: App.services
    }

    SectionHeader {
        Layout.fillWidth: true
        title: "Transfers"

        TembrixButton {
            visible: history.anyEntries
            variant: "text"
            text: "Clear"
            onClicked: clearDialog.open()
        }
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 8

        Repeater {
            model: [{ label: "All", filter: "all" }, { label: "Sent", filter: "sending" }, { label: "Received", filter: "receiving" }]

            delegate: TembrixChoice {
                id: chip

                required property var modelData

                Layout.fillWidth: true
                Layout.preferredWidth: 1
                selected: history.filter === chip.modelData.filter
                text: chip.modelData.label
                fill: chip.selected ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.16)
                                    : Theme.surfaceContainerHighest
                ink: chip.selected ? Theme.primary : Theme.textSecondary
                labelFont: chip.selected ? Theme.strong : Theme.labelLarge
                onClicked: history.filter = chip.modelData.filter
            }
        }
    }

    Repeater {
        model: history

        delegate: TembrixCard {
            id: card

            required property bool sent
            required property string alias
            required property string subtitle
            required property string outcome
            required property string outcomeText
            required property string when
            required property string peerIp
            required property var files
            required property bool openHint
            required property string errorText
            property bool expanded: false
            readonly property color directionColor: card.sent ? Theme.primary : "#8B5CF6"

            Layout.fillWidth: true
            padding: 12

            ColumnLayout {
                width: parent.width
                spacing: 8

                AbstractButton {
                    id: header

                    Layout.fillWidth: true
                    implicitHeight: 56
                    onClicked: card.expanded = !card.expanded
                    Accessible.role: Accessible.Button
                    Accessible.onPressAction: AccessAction.click(header)
                    Accessible.name: (card.sent ? "Sent to " : "Received from ") + card.alias + ", " + card.outcomeText
                    Accessible.description: card.subtitle

                    contentItem: RowLayout {
                        spacing: 12

                        Rectangle {
                            implicitWidth: 44
                            implicitHeight: 44
                            radius: 12
                            color: Qt.rgba(card.directionColor.r, card.directionColor.g, card.directionColor.b, 0.12)

                            TembrixIcon {
                                anchors.centerIn: parent
                                width: 22
                                height: 22
                                name: card.sent ? "upload" : "download"
                                color: card.directionColor
                            }
                        }

                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2

                            Text {
                                textFormat: Text.PlainText
                                Layout.fillWidth: true
                                text: card.alias
                                elide: Text.ElideRight
                                color: Theme.onSurface
                                font: Theme.itemTitle
                            }
                            Text {
                                textFormat: Text.PlainText
                                Layout.fillWidth: true
                                text: card.subtitle
                                elide: Text.ElideRight
                                color: Theme.textSecondary
                                font: Theme.bodySmall
                            }
                        }

                        Item {
                            implicitWidth: 84
                            implicitHeight: chip.implicitHeight

                            StatusChip {
                                id: chip

                                anchors.right: parent.right
                                anchors.verticalCenter: parent.verticalCenter
                                scale: Math.min(1, 84 / implicitWidth)
                                transformOrigin: Item.Right
                                text: card.outcomeText
                                tint: card.outcome === "completed" ? Theme.primary
                                    : card.outcome === "cancelled" ? Theme.textTertiary
                                    : card.outcome === "failed" ? Theme.danger : Theme.warning
                            }
                        }
                    }

                    background: Item {
                        Rectangle {
                            anchors.fill: parent
                            radius: 12
                            color: Theme.onSurface
                            opacity: header.pressed ? 0.08 : (header.hovered ? 0.04 : 0)
                        }

                        FocusRing {
                            shown: header.visualFocus
                        }
                    }
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    visible: card.expanded
                    spacing: 6

                    Repeater {
                        model: [["When", card.when], ["Direction", card.sent ? "Sent" : "Received"], ["Device", card.peerIp]]

                        delegate: RowLayout {
                            id: detail

                            required property var modelData

                            Layout.fillWidth: true
                            visible: detail.modelData[1] !== ""
                            spacing: 8

                            Text {
                                textFormat: Text.PlainText
                                Layout.preferredWidth: 72
                                Layout.alignment: Qt.AlignTop
                                text: detail.modelData[0]
                                color: Theme.textSecondary
                                font: Theme.captionMedium
                            }
                            Text {
                                textFormat: Text.PlainText
                                Layout.fillWidth: true
                                text: detail.modelData[1]
                                wrapMode: Text.Wrap
                                maximumLineCount: 3
                                elide: Text.ElideRight
                                color: Theme.onSurface
                                font: Theme.caption
                            }
                        }
                    }

                    Text {
                        textFormat: Text.PlainText
                        Layout.topMargin: 8
                        text: "Files"
                        color: Theme.onSurface
                        font: Theme.strong
                    }

                    Text {
                        textFormat: Text.PlainText
                        visible: card.openHint
                        text: "Click a file to open it."
                        color: Theme.textSecondary
                        font: Theme.bodySmall
                    }

                    // Rows are made only for an open card, and only those in view: one entry may
                    // hold thousands of files.
                    ListView {
                        Layout.fillWidth: true
                        Layout.preferredHeight: Math.min(contentHeight, 420)
                        clip: true
                        interactive: contentHeight > height
                        boundsBehavior: Flickable.StopAtBounds
                        model: card.expanded ? card.files : []
                        reuseItems: true
                        ScrollBar.vertical: ScrollBar {}

                        delegate: ReceivedFileListTile {
                            required property var modelData

                            width: ListView.view.width
                            fileName: modelData.name
                            fileType: modelData.fileType
                            size: modelData.size
                            savedPath: modelData.savedPath
                            completed: modelData.completed
                            failed: modelData.failed
                            onOpenFailed: message => root.notify(message)
                        }
                    }

                    Text {
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                        Layout.topMargin: 8
                        visible: card.errorText !== ""
                        text: card.errorText
                        color: Theme.danger
                        wrapMode: Text.Wrap
                        maximumLineCount: 4
                        elide: Text.ElideRight
                        font: Theme.bodyMedium
                    }
                }
            }
        }
    }

    EmptyState {
        Layout.fillWidth: true
        Layout.topMargin: 32
        visible: history.count === 0
        icon: "swap"
        title: "No transfers yet"
        message: "Sent and received files will appear here."
    }

    TembrixDialog {
        id: clearDialog

        title: "Clear history?"

        ColumnLayout {
            anchors.fill: parent
            spacing: 20

            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: "This removes all transfer history from this device."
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
                    onClicked: clearDialog.close()
                }
                TembrixButton {
                    text: "Clear"
                    onClicked: {
                        clearDialog.close();
                        if (root.visible)
                            history.clearHistory();
                    }
                }
            }
        }
    }
}
