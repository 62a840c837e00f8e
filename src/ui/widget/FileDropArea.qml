pragma ComponentBehavior: Bound

import QtQuick
import Tembrix

// Files dragged over the window from a file manager: a visible target while they hover, and the
// selection takes them when they are dropped.
DropArea {
    id: root

    readonly property bool hovering: root.containsDrag

    keys: ["text/uri-list"]
    onDropped: drop => {
        if (!drop.hasUrls)
            return;
        drop.acceptProposedAction();
        selection.addDropped(drop.urls);
    }

    SelectionModel {
        id: selection

        services: App.services
        onNotice: text => App.navigation.showNotice(text)
    }

    Rectangle {
        anchors.fill: parent
        anchors.margins: 12
        visible: root.hovering
        radius: 24
        color: Qt.rgba(Theme.background.r, Theme.background.g, Theme.background.b, 0.92)
        border.width: 2
        border.color: Theme.primary

        Column {
            anchors.centerIn: parent
            spacing: 12

            Rectangle {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 88
                height: 88
                radius: 44
                color: Theme.iconBackground

                TembrixIcon {
                    anchors.centerIn: parent
                    width: 40
                    height: 40
                    name: "file_drop"
                    color: Theme.primary
                }
            }

            Text {
                textFormat: Text.PlainText
                anchors.horizontalCenter: parent.horizontalCenter
                text: "Drop files to send them"
                color: Theme.onSurface
                font: Theme.titleMedium
            }
        }
    }
}
