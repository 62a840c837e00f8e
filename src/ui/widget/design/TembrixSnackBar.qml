pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Tembrix

// A transient message, four seconds by default; a new message replaces the one shown. It floats
// over the content column above `bottomInset` (the bottom navigation) and right of `leftInset`
// (the rail), and takes no input: clicks anywhere, on it too, reach what lies beneath.
Item {
    id: root

    property string text: ""
    property real leftInset: 0
    property real bottomInset: 0
    property bool showing: false
    readonly property real room: (parent ? parent.width : 400) - root.leftInset

    function show(message: string, duration: int): void {
        root.text = message;
        timer.interval = duration > 0 ? duration : 4000;
        timer.restart();
        root.showing = true;
    }

    parent: Overlay.overlay
    z: 1000
    x: root.leftInset + (root.room - width) / 2
    y: (parent ? parent.height : 0) - root.bottomInset - height - 16
    width: Math.min(560, root.room - 32)
    height: label.implicitHeight + 32
    opacity: root.showing ? 1 : 0
    visible: root.opacity > 0

    Behavior on opacity {
        NumberAnimation { duration: 150 }
    }

    Accessible.role: Accessible.AlertMessage
    Accessible.name: root.text

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: Theme.dark ? "#E2E8F0" : "#1E293B"
    }

    Text {
        id: label

        textFormat: Text.PlainText
        anchors.fill: parent
        anchors.margins: 16
        verticalAlignment: Text.AlignVCenter
        text: root.text
        wrapMode: Text.Wrap
        maximumLineCount: 4
        elide: Text.ElideRight
        color: Theme.dark ? "#1A1D26" : "#F1F5F9"
        font: Theme.bodyMedium

        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Timer {
        id: timer

        onTriggered: root.showing = false
    }
}
