pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tembrix

// The selection in a card: a header that folds the list away, "Clear all", and one row per
// entry. Long selections scroll inside the card, and only the rows in view are made.
TembrixCard {
    id: root

    required property var model // rows with fileId, isMessage, title, subtitle, icon, iconColor
    required property string title
    required property string totalSize
    property bool expanded: true

    signal removeFile(string id)
    signal clearAll()

    padding: 8

    ColumnLayout {
        width: parent.width
        spacing: 0

        AbstractButton {
            id: header

            Layout.fillWidth: true
            implicitHeight: 64
            onClicked: root.expanded = !root.expanded
            Accessible.role: Accessible.Button
            Accessible.name: root.title + ", " + root.totalSize
            Accessible.description: root.expanded ? "Collapse" : "Expand"
            Accessible.onPressAction: AccessAction.click(header)

            FocusRing {
                shown: header.visualFocus
            }

            contentItem: RowLayout {
                spacing: 14

                Rectangle {
                    Layout.leftMargin: 8
                    implicitWidth: 40
                    implicitHeight: 40
                    radius: 12
                    color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.12)

                    TembrixIcon {
                        anchors.centerIn: parent
                        width: 22
                        height: 22
                        name: "upload_file"
                        color: Theme.primary
                    }
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2

                    Text {
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                        text: root.title
                        color: Theme.onSurface
                        font: Theme.itemTitle
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                    Text {
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                        text: root.totalSize
                        color: Theme.textSecondary
                        font: Theme.bodySmall
                    }
                }

                TembrixIcon {
                    Layout.rightMargin: 8
                    implicitWidth: 24
                    implicitHeight: 24
                    name: "expand_more"
                    rotation: root.expanded ? 180 : 0
                    color: Theme.textSecondary
                }
            }

            background: Rectangle {
                radius: 14
                color: Theme.onSurface
                opacity: header.pressed ? 0.08 : (header.hovered ? 0.04 : 0)
            }
        }

        RowLayout {
            Layout.alignment: Qt.AlignRight
            visible: root.expanded
            spacing: 4

            // Any device with a web browser downloads the selection from a link.
            TembrixButton {
                variant: "text"
                text: "Share via link"
                iconName: "wifi_tethering"
                onClicked: App.navigation.openWebShare("share")
            }

            TembrixButton {
                variant: "text"
                text: "Clear all"
                iconName: "clear_all"
                onClicked: root.clearAll()
            }
        }

        ListView {
            id: list

            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(contentHeight, 420)
            visible: root.expanded
            clip: true
            interactive: contentHeight > height
            boundsBehavior: Flickable.StopAtBounds
            model: root.model
            reuseItems: true
            ScrollBar.vertical: ScrollBar { policy: list.contentHeight > list.height ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff }

            delegate: ColumnLayout {
                id: row

                required property int index
                required property string fileId
                required property bool isMessage
                required property string title
                required property string subtitle
                required property string icon
                required property color iconColor

                width: ListView.view.width
                spacing: 0

                TembrixDivider {
                    Layout.fillWidth: true
                    visible: row.index > 0
                }

                TembrixListTile {
                    Layout.fillWidth: true
                    title: row.title
                    subtitle: row.subtitle
                    titleLines: row.isMessage ? 1 : 2
                    subtitleLines: row.isMessage ? 4 : 2
                    hoverEnabled: false
                    Accessible.role: Accessible.ListItem

                    leading: Rectangle {
                        width: 40
                        height: 40
                        radius: 10
                        color: Qt.rgba(row.iconColor.r, row.iconColor.g, row.iconColor.b, 0.12)

                        TembrixIcon {
                            anchors.centerIn: parent
                            width: 20
                            height: 20
                            name: row.icon
                            color: row.iconColor
                        }
                    }

                    trailing: TembrixIconButton {
                        id: remove

                        width: 40
                        height: 40
                        iconName: "close"
                        iconColor: Theme.textSecondary
                        onClicked: root.removeFile(row.fileId)
                        Accessible.name: "Remove " + row.title
                        ToolTip.visible: remove.hovered
                        ToolTip.text: "Remove"
                        ToolTip.delay: 600
                    }
                }
            }
        }
    }
}
