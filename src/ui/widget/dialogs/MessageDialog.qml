pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tembrix

// The text-message composer. Answers through `answered` with the trimmed text; "Add" does
// nothing while only white space is typed. Ctrl+Enter adds too.
TembrixDialog {
    id: root

    // The selection the message joins.
    required property SelectionModel selection

    signal answered(string text)

    function add(): void {
        if (!root.selection.canAddMessage(field.text))
            return;
        root.answered(field.text.trim());
        root.close();
    }

    title: "Send text message"
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    onAboutToShow: field.text = ""
    onOpened: field.textArea.forceActiveFocus()

    ColumnLayout {
        anchors.fill: parent
        spacing: 16

        TembrixTextArea {
            id: field

            Layout.fillWidth: true
            placeholderText: "Type a message…"
            maxLines: 5

            Shortcut {
                sequences: ["Ctrl+Return", "Ctrl+Enter"]
                enabled: root.opened
                onActivated: root.add()
            }
        }

        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 8

            TembrixButton {
                variant: "text"
                text: "Cancel"
                onClicked: root.close()
            }
            TembrixButton {
                variant: "text"
                text: "Add"
                onClicked: root.add()
            }
        }
    }
}
