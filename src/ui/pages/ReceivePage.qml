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

    background: Rectangle { color: Theme.background }

    header: ToolBar {
        implicitHeight: 64
        background: Rectangle { color: Theme.background }

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 8
            anchors.rightMargin: 16
            spacing: 8

            ToolButton {
                implicitWidth: 48
                implicitHeight: 48
                Accessible.name: "Back"
                onClicked: root.back()

                contentItem: TembrixIcon {
                    name: "arrow_back"
                    color: Theme.onSurface
                }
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
                anchors.fill: parent
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                model: root.prompt.proposalFiles
                reuseItems: true
                ScrollBar.vertical: ScrollBar {}

                delegate: ReceivedFileListTile {
                    required property var model

                    width: ListView.view.width
                    fileName: model.name
                    fileType: model.fileType
                    size: model.size
                }
            }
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
