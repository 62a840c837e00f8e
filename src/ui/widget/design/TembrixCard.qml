pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Qt5Compat.GraphicalEffects
import Tembrix

// A surface box with rounded corners and a soft shadow; outlined in dark mode. Its one child
// sits `padding` (16) from every edge and is sized to the inner width.
Pane {
    id: root

    padding: 16

    background: Rectangle {
        radius: 20
        color: Theme.surface
        border.width: Theme.dark ? 1 : 0
        border.color: Theme.cardBorder

        layer.enabled: true
        layer.effect: DropShadow {
            verticalOffset: 4
            radius: 16
            samples: 33
            color: Theme.cardShadow
            transparentBorder: true
        }
    }
}
