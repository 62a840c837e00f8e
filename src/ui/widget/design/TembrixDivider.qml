pragma ComponentBehavior: Bound

import QtQuick
import Tembrix

// A one-pixel rule in the card-border colour at 60 %.
Rectangle {
    id: root

    implicitHeight: 1
    implicitWidth: 100
    color: Qt.rgba(Theme.cardBorder.r, Theme.cardBorder.g, Theme.cardBorder.b, 0.6)
}
