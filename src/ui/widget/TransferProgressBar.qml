pragma ComponentBehavior: Bound

import QtQuick
import Tembrix

// A determinate bar with rounded ends, primary over the progress track. Values outside 0..1
// show as empty or full.
Rectangle {
    id: root

    property real value: 0
    property real thickness: 6

    implicitHeight: root.thickness
    implicitWidth: 200
    radius: root.thickness
    color: Theme.progressTrack

    // What it measures, for a screen reader ("Sending", a file's name).
    property string name: "Progress"
    // The range the accessibility interface reads beside `value`.
    readonly property real minimumValue: 0
    readonly property real maximumValue: 1

    Accessible.role: Accessible.ProgressBar
    Accessible.name: root.name
    Accessible.description: Format.percent(root.value) + "%"

    Rectangle {
        readonly property real fraction: root.value > 0 ? Math.min(1, root.value) : 0

        width: parent.width * fraction
        height: parent.height
        radius: root.thickness
        visible: fraction > 0
        color: Theme.primary
    }
}
