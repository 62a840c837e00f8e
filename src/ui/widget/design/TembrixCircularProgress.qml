pragma ComponentBehavior: Bound

import QtQuick
import Tembrix

// A small circular progress: the arc of `value` (0..1) when it is above 0, spinning without a
// value otherwise.
Item {
    id: root

    property real value: 0
    property real size: 20
    property real lineWidth: 2

    implicitWidth: root.size
    implicitHeight: root.size

    ProgressArc {
        anchors.fill: parent
        visible: root.value > 0
        color: Theme.progressTrack
        lineWidth: root.lineWidth
        startAngle: 0
        spanAngle: 360
    }

    ProgressArc {
        anchors.fill: parent
        visible: root.value > 0
        color: Theme.primary
        lineWidth: root.lineWidth
        startAngle: 90
        spanAngle: -Math.min(1, root.value) * 360
    }

    TembrixBusyIndicator {
        anchors.fill: parent
        visible: !(root.value > 0)
        size: root.size
        lineWidth: root.lineWidth
    }
}
