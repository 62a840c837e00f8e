pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tembrix

// A list row: leading item, a title and a subtitle, trailing item; corner radius 12 for its
// hover and press feedback.
ItemDelegate {
    id: root

    property alias leading: leadingSlot.data
    property alias trailing: trailingSlot.data
    property string title: ""
    property string subtitle: ""
    property int titleLines: 2
    property int subtitleLines: 1

    padding: 8
    leftPadding: 8
    rightPadding: 8
    Accessible.name: root.title
    Accessible.onPressAction: AccessAction.click(root)

    contentItem: RowLayout {
        spacing: 14

        Item {
            id: leadingSlot

            Layout.alignment: Qt.AlignVCenter
            implicitWidth: childrenRect.width
            implicitHeight: childrenRect.height
            visible: children.length > 0
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2

            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: root.title
                color: Theme.onSurface
                font: Theme.label
                wrapMode: Text.Wrap
                maximumLineCount: root.titleLines
                elide: Text.ElideRight
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                visible: root.subtitle !== ""
                text: root.subtitle
                color: Theme.textSecondary
                font: Theme.bodySmall
                wrapMode: Text.Wrap
                maximumLineCount: root.subtitleLines
                elide: Text.ElideRight
            }
        }

        Item {
            id: trailingSlot

            Layout.alignment: Qt.AlignVCenter
            implicitWidth: childrenRect.width
            implicitHeight: childrenRect.height
            visible: children.length > 0
        }
    }

    background: Rectangle {
        radius: 12
        color: root.pressed ? Qt.rgba(Theme.onSurface.r, Theme.onSurface.g, Theme.onSurface.b, 0.08)
                            : root.hovered && root.enabled ? Qt.rgba(Theme.onSurface.r, Theme.onSurface.g, Theme.onSurface.b, 0.04)
                                                           : "transparent"

        FocusRing {
            shown: root.visualFocus
        }
    }
}
