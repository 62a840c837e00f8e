pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Tembrix

// A multi-line text field on the surface colour: corner radius 16, a card-border outline that
// turns into a 1.5-pixel primary one with focus, the hint in the tertiary text colour. Grows up
// to `maxLines` lines, then scrolls.
ScrollView {
    id: root

    property alias text: area.text
    property alias placeholderText: area.placeholderText
    property int maxLines: 5
    readonly property alias textArea: area

    implicitHeight: Math.min(area.implicitHeight, area.font.pixelSize * 1.45 * root.maxLines + area.topPadding + area.bottomPadding)
    implicitWidth: 320
    clip: true

    TextArea {
        id: area

        textFormat: TextEdit.PlainText
        wrapMode: TextEdit.Wrap
        font: Theme.bodyLarge
        color: Theme.onSurface
        placeholderTextColor: Theme.textTertiary
        selectionColor: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.3)
        selectedTextColor: Theme.onSurface
        padding: 14
        leftPadding: 16
        rightPadding: 16

        Accessible.role: Accessible.EditableText
        Accessible.name: area.placeholderText

        background: Rectangle {
            radius: 16
            color: Theme.surface
            border.width: area.activeFocus ? 1.5 : 1
            border.color: area.activeFocus ? Theme.primary
                                           : Qt.rgba(Theme.cardBorder.r, Theme.cardBorder.g, Theme.cardBorder.b, 0.8)
        }
    }
}
