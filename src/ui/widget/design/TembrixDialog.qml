pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Tembrix

// A modal dialog on the surface colour with corner radius 20, centred over the window.
Dialog {
    id: root

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(480, (parent ? parent.width : 480) - 32)
    modal: true
    padding: 24
    topPadding: 8

    Material.background: Theme.surface

    header: Text {
        textFormat: Text.PlainText
        text: root.title
        padding: 24
        bottomPadding: 8
        color: Theme.onSurface
        font: Theme.title
        elide: Text.ElideRight
    }

    background: Rectangle {
        radius: 20
        color: Theme.surface
        border.width: Theme.dark ? 1 : 0
        border.color: Theme.cardBorder
    }

    Overlay.modal: Rectangle {
        color: Qt.rgba(0, 0, 0, 0.4)
    }
}
