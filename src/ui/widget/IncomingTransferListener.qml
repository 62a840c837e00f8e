pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Tembrix

// Opens the incoming-transfer prompt over the home page when a proposal waits for an answer.
// A proposal that arrives while another page is open is not shown, then or later.
QtObject {
    id: root

    required property StackView navigator
    required property Component promptPage
    property bool homeShown: false

    property Connections watcher: Connections {
        target: App.incoming

        function onProposalArrived(sessionId: string) {
            if (!root.homeShown || root.navigator.depth > 1)
                return;
            root.navigator.push(root.promptPage, { sessionId: sessionId, prompt: App.incoming });
        }
    }
}
