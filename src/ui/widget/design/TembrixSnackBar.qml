pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Tembrix

// A floating transient message at the bottom of the window, four seconds by default. A new
// message replaces the one shown.
Popup {
    id: root

    property string text: ""

    function show(message: string, duration: int): void {
        root.text = message;
        timer.interval = duration > 0 ? duration : 4000;
        timer.restart();
        root.open();
    }

    parent: Overlay.overlay
    x: (parent ? (parent.width - width) / 2 : 0)
    y: (parent ? parent.height - height - 24 : 0)
    width: Math.min(560, (parent ? parent.width : 400) - 32)
    padding: 16
    closePolicy: Popup.NoAutoClose
    modal: false
    focus: false

    contentItem: Text {
        textFormat: Text.PlainText
        text: root.text
        wrapMode: Text.Wrap
        color: Theme.dark ? "#1A1D26" : "#F1F5F9"
        font: Theme.bodyMedium

        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    background: Rectangle {
        radius: 12
        color: Theme.dark ? "#E2E8F0" : "#1E293B"
    }

    enter: Transition {
        NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 150 }
    }
    exit: Transition {
        NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 150 }
    }

    Timer {
        id: timer

        onTriggered: root.close()
    }
}
