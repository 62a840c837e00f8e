pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Tembrix

// A modal dialog on the surface colour with corner radius 20, centred over the window. Its title
// is a heading, and every text of its body reaches a screen reader: a Text with no accessible
// name of its own is given its text as it opens.
Dialog {
    id: root

    function exposeTexts(item: Item): void {
        for (let i = 0; i < item.children.length; ++i) {
            const child = item.children[i];
            // A Text (or Label): the one item type with both of these.
            const isText = child.truncated !== undefined && child.elide !== undefined;
            if (isText && child.text !== "" && !child.Accessible.name) {
                child.Accessible.role = Accessible.StaticText;
                child.Accessible.name = child.text;
            }
            root.exposeTexts(child);
        }
    }

    onAboutToShow: {
        if (root.contentItem)
            root.exposeTexts(root.contentItem);
    }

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
        Accessible.role: Accessible.Heading
        Accessible.name: text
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
