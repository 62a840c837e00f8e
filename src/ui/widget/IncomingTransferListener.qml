pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Tembrix

// Opens the incoming-transfer prompt over the home page when a proposal waits for an answer.
// A proposal that arrives while another page is open (pairing, progress) waits until the home
// page shows again; if the sender withdrew it or its time ran out meanwhile, a notice says so.
QtObject {
    id: root

    required property StackView navigator
    required property Component promptPage
    property bool homeShown: false
    // The proposal that arrived while another page was open; empty when none waits.
    property string queued: ""

    function present(sessionId: string): void {
        root.navigator.push(root.promptPage, { sessionId: sessionId, prompt: App.incoming });
    }

    // Once the home page shows again, the waiting proposal is put to the user while it still
    // waits for an answer (its 300 s run on the server meanwhile).
    function presentQueued(): void {
        if (root.queued === "" || !root.homeShown || root.navigator.depth > 1 || root.navigator.busy)
            return;
        const sessionId = root.queued;
        root.queued = "";
        if (App.incoming.activeSessionId === sessionId && App.incoming.activePending)
            root.present(sessionId);
        else
            App.navigation.showNotice("A transfer arrived meanwhile but is no longer waiting.");
    }

    property Connections watcher: Connections {
        target: App.incoming

        function onProposalArrived(sessionId: string) {
            if (!root.homeShown || root.navigator.depth > 1) {
                root.queued = sessionId;
                return;
            }
            root.present(sessionId);
        }
    }

    property Connections pages: Connections {
        target: root.navigator

        function onDepthChanged() {
            Qt.callLater(root.presentQueued);
        }

        function onBusyChanged() {
            Qt.callLater(root.presentQueued);
        }
    }

    onHomeShownChanged: Qt.callLater(root.presentQueued)
}
