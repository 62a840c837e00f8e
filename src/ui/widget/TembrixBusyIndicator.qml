pragma ComponentBehavior: Bound

import QtQuick
import Tembrix

// Indeterminate circular progress: an arc whose head runs ahead and whose tail catches up,
// the whole turning slowly.
Item {
    id: root

    property real size: 28
    property real lineWidth: 2.5
    property color color: Theme.primary
    property bool running: visible

    // Grows without bound; its whole part counts the cycles, so the tail keeps moving forward.
    // The animation starts it part-way so that the first frame already shows a clear arc.
    property real phase

    readonly property real cycle: Math.floor(phase)
    readonly property real fraction: phase - cycle
    readonly property real sweep: 250

    function ease(t: real): real {
        return t < 0.5 ? 2 * t * t : 1 - Math.pow(-2 * t + 2, 2) / 2;
    }

    implicitWidth: size
    implicitHeight: size

    ProgressArc {
        id: arc

        anchors.fill: parent
        color: root.color
        lineWidth: root.lineWidth
        startAngle: (root.cycle * root.sweep + (root.fraction < 0.5 ? 0 : root.ease((root.fraction - 0.5) * 2) * root.sweep)) % 360
        spanAngle: 20 + (root.fraction < 0.5 ? root.ease(root.fraction * 2) * root.sweep
                                             : root.sweep - root.ease((root.fraction - 0.5) * 2) * root.sweep)

        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 2000
            loops: Animation.Infinite
            running: root.running
        }
    }

    NumberAnimation on phase {
        from: 0.3
        to: 10000.3
        duration: 10000 * 1333
        loops: Animation.Infinite
        running: root.running
    }
}
