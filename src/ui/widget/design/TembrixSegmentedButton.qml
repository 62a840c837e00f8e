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

        delegate: AbstractButton {
            id: segment

            required property string modelData
            required property int index
            readonly property bool selected: segment.index === root.currentIndex

            implicitHeight: 40
            implicitWidth: Math.max(72, label.implicitWidth + 32)
            checkable: false
            text: segment.modelData
            onClicked: {
                root.currentIndex = segment.index;
                root.activated(segment.index);
            }

            Accessible.role: Accessible.RadioButton
            Accessible.name: segment.text
            Accessible.checked: segment.selected

            contentItem: Text {
                id: label

                textFormat: Text.PlainText
                text: segment.text
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                color: segment.selected ? Theme.onPrimary : Theme.textSecondary
                font: Theme.label
            }

            background: Rectangle {
                radius: 12
                color: segment.selected ? Theme.primary : Theme.surfaceContainerHighest
            }
        }
    }
}
