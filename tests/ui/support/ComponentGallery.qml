pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts
import Tembrix

// Every shared component once, over the whole window, for a screenshot. The logo at 100 sits
// at (20, 20) so the test can look at its corner.
Rectangle {
    id: root

    color: Theme.background

    TembrixLogo {
        x: 20
        y: 20
        size: 100
    }

    ColumnLayout {
        x: 140
        y: 20
        width: root.width - 160
        spacing: 16

        SectionHeader {
            Layout.fillWidth: true
            title: "Section header"

            TembrixButton {
                variant: "text"
                text: "Action"
                iconName: "swap"
            }
        }

        RowLayout {
            spacing: 12

            TembrixButton {
                text: "Filled"
                iconName: "upload"
            }

            TembrixButton {
                variant: "outlined"
                text: "Outlined"
            }

            TembrixButton {
                variant: "danger"
                text: "Reject"
            }

            TembrixButton {
                text: "Disabled"
                enabled: false
            }

            TembrixBusyIndicator {}
        }

        TembrixCard {
            Layout.fillWidth: true

            ColumnLayout {
                anchors.left: parent.left
                anchors.right: parent.right
                spacing: 10

                Repeater {
                    model: [
                        { name: "photo.jpg", mime: "image/jpeg", size: 2359296 },
                        { name: "clip.mov", mime: "video/quicktime", size: 5000000000 },
                        { name: "song.mp3", mime: "", size: 1536 },
                        { name: "report.PDF", mime: "application/octet-stream", size: 1048575 },
                        { name: "notes.txt", mime: "text/plain", size: 512 },
                        { name: "archive.zip", mime: "application/zip", size: 0 }
                    ]

                    delegate: RowLayout {
                        id: row

                        required property var modelData

                        spacing: 12

                        Rectangle {
                            implicitWidth: 40
                            implicitHeight: 40
                            radius: 12
                            readonly property color tint: Format.fileIconColor(row.modelData.name, row.modelData.mime)
                            color: Qt.rgba(tint.r, tint.g, tint.b, 0.12)

                            TembrixIcon {
                                anchors.centerIn: parent
                                name: Format.fileIcon(row.modelData.name, row.modelData.mime)
                                color: parent.tint
                            }
                        }

                        Text {
                            text: row.modelData.name
                            color: Theme.onSurface
                            font: Theme.bodyMedium
                        }

                        Text {
                            text: Format.fileSize(row.modelData.size)
                            color: Theme.textSecondary
                            font: Theme.bodySmall
                        }
                    }
                }
            }
        }

        TembrixCard {
            Layout.fillWidth: true

            EmptyState {
                anchors.left: parent.left
                anchors.right: parent.right
                icon: "download"
                title: "Nothing received yet"
                message: "Files sent to this device show up here."

                TembrixButton {
                    variant: "outlined"
                    text: "Open folder"
                }
            }
        }
    }
}
