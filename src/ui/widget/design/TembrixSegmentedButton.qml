pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Tembrix

// A row of exclusive segments: the selected one primary with on-primary text, the others on the
// highest surface container with the secondary text colour.
Row {
    id: root

    required property var segments // labels
    property int currentIndex: 0
    signal activated(int index)

    spacing: 0

    Repeater {
        model: root.segments

        delegate: TembrixChoice {
            id: segment

            required property string modelData
            required property int index

            selected: segment.index === root.currentIndex
            text: segment.modelData
            fill: segment.selected ? Theme.primary : Theme.surfaceContainerHighest
            ink: segment.selected ? Theme.onPrimary : Theme.textSecondary
            labelFont: Theme.label
            onClicked: {
                root.currentIndex = segment.index;
                root.activated(segment.index);
            }
        }
    }
}
