pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tembrix

// The six pick tiles, three to a row (two on a narrow window).
GridLayout {
    id: root

    required property SelectionModel selection

    signal picked(int category)

    columns: width < 300 ? 2 : 3
    columnSpacing: 12
    rowSpacing: 12

    Repeater {
        model: root.selection.categories()

        delegate: AbstractButton {
            id: tile

            required property var modelData
            required property int index

            Layout.fillWidth: true
            Layout.preferredWidth: 100
            implicitHeight: 104
            hoverEnabled: true
            text: tile.modelData.caption
            onClicked: root.picked(tile.index)

            Accessible.role: Accessible.Button
            Accessible.name: tile.text
            Accessible.onPressAction: AccessAction.click(tile)

            background: Rectangle {
                radius: 20
                color: Theme.surface
                border.width: 1
                border.color: Theme.tileBorder

                Rectangle {
                    anchors.fill: parent
                    radius: parent.radius
                    color: Theme.onSurface
                    opacity: tile.pressed ? 0.08 : (tile.hovered ? 0.04 : 0)
                }
                FocusRing {
                    shown: tile.visualFocus
                    cornerRadius: 20
                }
            }

            contentItem: Column {
                spacing: 10
                topPadding: 16

                Rectangle {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 44
                    height: 44
                    radius: 14
                    color: Qt.rgba(tile.modelData.color.r, tile.modelData.color.g, tile.modelData.color.b, 0.12)

                    TembrixIcon {
                        anchors.centerIn: parent
                        width: 24
                        height: 24
                        name: tile.modelData.icon
                        color: tile.modelData.color
                    }
                }

                Text {
                    textFormat: Text.PlainText
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: tile.text
                    color: Theme.onSurface
                    font: Theme.captionMedium
                }
            }
        }
    }
}
