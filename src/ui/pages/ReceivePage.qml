pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tembrix

// The prompt for an incoming proposal: who sends what, Accept or Reject. Closes by itself
// when the proposal goes away. Enter accepts; Escape, like the back button, rejects.
// A proposal can arrive while the user is typing or clicking: for `armDelay` ms after the prompt
// opens, Enter and Accept do nothing (Reject and Escape always work).
Page {
    id: root

    required property string sessionId
    // The window's prompt model: the proposal it presented last, and the answers.
    required property IncomingPrompt prompt
    property bool closing: false
    property int armDelay: 1000
    readonly property bool armed: armTimer.elapsed

    signal notice(string text)

    function accept(): void {
        if (root.closing)
            return;
        root.prompt.accept(root.sessionId);
        App.navigation.tab = Navigation.Receive;
        root.notice("Transfer accepted");
        root.closePage();
    }

    function reject(): void {
        if (root.closing)
            return;
        root.prompt.decline(root.sessionId);
        root.closePage();
    }

    // Back, Escape or the window's own back: a proposal still waiting is declined.
    function back(): void {
        if (root.closing)
            return;
        root.prompt.declineIfPending(root.sessionId);
        root.closePage();
    }

    function closePage(): void {
        if (root.closing)
            return;
        root.closing = true;
        Qt.callLater(() => {
            const view = root.StackView.view;
            if (view && view.currentItem === root)
                view.pop();
        });
    }

    function maybeDismiss(): void {
        if (root.closing || root.prompt.activeSessionId === root.sessionId)
            return;
        Qt.callLater(() => {
            if (root.closing)
                return;
            if (root.prompt.activeSessionId === "")
                root.notice("Transfer was cancelled by sender");
            root.closePage();
        });
    }

    focus: true
    Keys.onReturnPressed: {
        if (root.armed)
            root.accept();
    }
    Keys.onEnterPressed: {
        if (root.armed)
            root.accept();
    }
    Keys.onEscapePressed: root.back()
    Component.onCompleted: {
        root.forceActiveFocus();
        root.maybeDismiss();
    }

    Timer {
        id: armTimer

        property bool elapsed: false

        interval: root.armDelay
        running: !armTimer.elapsed
        onTriggered: armTimer.elapsed = true
    }

    Connections {
        target: root.prompt

        function onStateChanged() {
            root.maybeDismiss();
        }
    }

    // One proposed file: its kind, its name cut in the middle so the extension stays in view,
    // and its size.
    component ProposedFileRow: Item {
        id: row

        required property int index
        required property string name
        required property string fileType
        required property real size

        readonly property color kindColor: Format.fileIconColor(row.name, row.fileType)

        implicitHeight: rowColumn.implicitHeight + 16
        Accessible.role: Accessible.ListItem
        Accessible.name: row.name + ", " + Format.fileSize(row.size)

        ColumnLayout {
            id: rowColumn

            x: 8
            y: 8
            width: parent.width - 16
            spacing: 8

            RowLayout {
                Layout.fillWidth: true
                spacing: 12

                Rectangle {
                    implicitWidth: 40
                    implicitHeight: 40
                    radius: 10
                    color: Qt.rgba(row.kindColor.r, row.kindColor.g, row.kindColor.b, 0.12)

                    TembrixIcon {
                        anchors.centerIn: parent
                        width: 20
                        height: 20
                        name: Format.fileIcon(row.name, row.fileType)
                        color: row.kindColor
                    }
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2

                    Text {
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                        text: row.name
                        elide: Text.ElideMiddle
                        color: Theme.onSurface
                        font: Theme.label
                    }

                    Text {
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                        text: Format.fileSize(row.size)
                        elide: Text.ElideRight
                        color: Theme.textSecondary
                        font: Theme.bodySmall
                    }
                }
            }

        }
    }

    background: Rectangle { color: Theme.background }

    header: ToolBar {
        implicitHeight: 64
        background: Rectangle { color: Theme.background }

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 8
            anchors.rightMargin: 16
            spacing: 8

            TembrixIconButton {
                iconName: "arrow_back"
                Accessible.name: "Back"
                onClicked: root.back()
            }

            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: "Incoming transfer"
                color: Theme.onSurface
                font: Theme.title
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 24
        anchors.topMargin: 8
        spacing: 12

        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 80
            implicitHeight: 80
            radius: 40
            color: Theme.iconBackground

            TembrixIcon {
                anchors.centerIn: parent
                width: 40
                height: 40
                name: "laptop"
                color: Theme.primary
            }
        }

        Text {
            textFormat: Text.PlainText
            Layout.fillWidth: true
            Layout.maximumWidth: 640
            Layout.alignment: Qt.AlignHCenter
            horizontalAlignment: Text.AlignHCenter
            text: root.prompt.senderAlias
            // A long name wraps rather than losing its end, within a few lines.
            wrapMode: Text.Wrap
            maximumLineCount: 3
            elide: Text.ElideRight
            color: Theme.onSurface
            font: Theme.headline
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        Text {
            textFormat: Text.PlainText
            Layout.alignment: Qt.AlignHCenter
            text: "wants to send you " + root.prompt.proposalFileCount + " file(s)"
            color: Theme.textSecondary
            font: Theme.bodyLarge
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        TembrixCard {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.maximumWidth: 640
            Layout.alignment: Qt.AlignHCenter
            padding: 8

            ListView {
                id: files

                // Rows below the bottom edge (one cut by it included): said under the card, so
                // a long proposal does not look like a short one. Counted again whenever the
                // view moves, resizes or makes rows.
                property int hiddenBelow: 0

                function countHidden(): void {
                    const bottom = files.contentY + files.height;
                    let hidden = 0;
                    if (files.count > 0 && files.contentHeight > files.height + 1) {
                        const at = files.indexAt(files.width / 2, bottom - 1);
                        if (at >= 0) {
                            const item = files.itemAtIndex(at);
                            const cut = item !== null && item.y + item.height > bottom + 1;
                            hidden = files.count - at - (cut ? 0 : 1);
                        }
                    }
                    files.hiddenBelow = hidden;
                }

                onContentYChanged: Qt.callLater(files.countHidden)
                onHeightChanged: Qt.callLater(files.countHidden)
                onCountChanged: Qt.callLater(files.countHidden)
                onContentHeightChanged: Qt.callLater(files.countHidden)

                anchors.fill: parent
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                model: root.prompt.proposalFiles
                reuseItems: true
                ScrollBar.vertical: ScrollBar {}

                delegate: ProposedFileRow {
                    width: files.width
                    Component.onCompleted: Qt.callLater(files.countHidden)
                    ListView.onReused: Qt.callLater(files.countHidden)
                }
            }
        }

        Text {
            textFormat: Text.PlainText
            Layout.alignment: Qt.AlignHCenter
            visible: files.hiddenBelow > 0
            text: "and " + files.hiddenBelow + " more"
            color: Theme.textSecondary
            font: Theme.bodyMedium
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        Text {
            textFormat: Text.PlainText
            Layout.alignment: Qt.AlignHCenter
            visible: root.prompt.proposalFileCount > 0
            text: "Total size: " + root.prompt.proposalTotalSize
            color: Theme.textTertiary
            font: Theme.bodySmall
        }

        TembrixButton {
            Layout.fillWidth: true
            Layout.maximumWidth: 640
            Layout.alignment: Qt.AlignHCenter
            text: "Accept"
            enabled: root.armed
            onClicked: root.accept()
        }

        TembrixButton {
            Layout.fillWidth: true
            Layout.maximumWidth: 640
            Layout.alignment: Qt.AlignHCenter
            variant: "danger"
            text: "Reject"
            onClicked: root.reject()
        }
    }
}
