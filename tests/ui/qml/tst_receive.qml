import QtQuick
import QtQuick.Controls
import QtTest
import Tembrix
import TembrixTest
import "helpers.js" as H

Item {
    id: root

    width: 700
    height: 900

    Component { id: banner; ServerStatusBanner { width: 600 } }
    Component { id: receiveTab; ReceiveTab { width: 700; height: 900 } }
    Component { id: blank; Item { objectName: "other page" } }
    Component {
        id: prompt
        ReceivePage {
            armDelay: root.promptArmDelay
            onNotice: text => root.notices.push(text)
        }
    }
    Component {
        id: shell
        Item {
            id: shellRoot
            property alias navigator: nav
            anchors.fill: parent
            StackView {
                id: nav
                anchors.fill: parent
                initialItem: Item { objectName: "home" }
            }
            IncomingTransferListener {
                navigator: nav
                promptPage: prompt
                homeShown: true
            }
        }
    }

    property var notices: []
    property int promptArmDelay: 1000

    // Notices the pages send through the window's navigation.
    Connections {
        target: App.navigation

        function onNoticeRequested(text) {
            root.notices.push(text);
        }
    }

    HistoryModel { id: history; services: App.services }

    TestCase {
        name: "Receive"
        when: windowShown

        function init() {
            Rig.reset();
            root.notices = [];
            root.promptArmDelay = 1000;
        }

        function cleanup() {
            Rig.stopServer();
        }

        function test_bannerFollowsTheServer() {
            const b = createTemporaryObject(banner, root);
            verify(b.visible);
            verify(H.findText(b, "Receive server is off"));
            verify(H.findText(b, "This device cannot accept files until the server starts."));
            verify(!H.findText(b, "Use next port"), "no port actions unless the port is taken");
            verify(Rig.startServer());
            compare(b.visible, false);
            compare(b.implicitHeight, 0);
        }

        function test_bannerOnATakenPort() {
            const b = createTemporaryObject(banner, root);
            verify(!Rig.startServer(true));
            verify(b.visible);
            verify(H.findText(b, "Use next port"));
            verify(H.findText(b, "Restart app"));
            verify(H.findText(b, "Retry"));
            const port = Rig.port();
            mouseClick(H.findText(b, "Use next port"));
            tryCompare(b, "visible", false, 5000);
            compare(Rig.port(), port + 1);
            verify(Rig.serverRunning());
        }

        function openShell() {
            const s = createTemporaryObject(shell, root);
            verify(Rig.startServer());
            return s;
        }

        function test_promptShowsTheProposal() {
            const s = openShell();
            Rig.propose("Kim", 3);
            tryCompare(s.navigator, "depth", 2, 5000);
            const page = s.navigator.currentItem;
            verify(H.findText(page, "Incoming transfer"));
            verify(H.findText(page, "Kim"));
            verify(H.findText(page, "wants to send you 3 file(s)"));
            verify(H.findText(page, "Total size: 3.0 KB"));
            tryVerify(() => H.findText(page, "file-2.txt") !== null);
        }

        function test_escapeDeclines() {
            const s = openShell();
            Rig.propose("Kim", 1);
            tryCompare(s.navigator, "depth", 2, 5000);
            tryVerify(() => s.navigator.currentItem.activeFocus);
            keyClick(Qt.Key_Escape);
            compare(Rig.proposalStatus(), 403);
            tryCompare(s.navigator, "depth", 1);
        }

        function test_enterAccepts() {
            const s = openShell();
            App.navigation.tab = 0;
            Rig.propose("Kim", 1);
            tryCompare(s.navigator, "depth", 2, 5000);
            tryVerify(() => s.navigator.currentItem.activeFocus);
            tryVerify(() => s.navigator.currentItem.armed, 5000);
            keyClick(Qt.Key_Return);
            compare(Rig.proposalStatus(), 200);
            tryCompare(s.navigator, "depth", 1);
            compare(App.navigation.tab, 1, "the receive tab is selected");
            compare(root.notices, ["Transfer accepted"]);
        }

        // A key or click meant for what was under the pointer or in another window, landing
        // just as the prompt opens, answers nothing; once the prompt has been up a moment, the
        // same input accepts.
        function test_inputRightAfterOpeningIsIgnored_data() {
            return [
                { tag: "Return", key: Qt.Key_Return },
                { tag: "Enter", key: Qt.Key_Enter },
                { tag: "click on Accept", key: 0 },
            ];
        }

        function test_inputRightAfterOpeningIsIgnored(data) {
            // The guard held for as long as the test needs: no timing is relied on.
            root.promptArmDelay = 3600000;
            const s = openShell();
            Rig.propose("Kim", 1);
            tryCompare(s.navigator, "depth", 2, 5000);
            tryCompare(s.navigator, "busy", false);
            const page = s.navigator.currentItem;
            tryVerify(() => page.activeFocus);
            const accept = H.findText(page, "Accept");
            const press = () => {
                if (data.key !== 0)
                    keyClick(data.key);
                else
                    mouseClick(accept);
            };
            press();
            compare(s.navigator.depth, 2);
            verify(App.incoming.activePending, "the proposal still waits");
            compare(root.notices, []);
            verify(!accept.enabled);

            page.armDelay = 1;
            tryVerify(() => page.armed, 5000);
            verify(accept.enabled);
            press();
            compare(Rig.proposalStatus(), 200);
            tryCompare(s.navigator, "depth", 1);
            compare(root.notices, ["Transfer accepted"]);
        }

        function test_twoQuickRejectsCloseOnce() {
            const s = openShell();
            Rig.propose("Kim", 1);
            tryCompare(s.navigator, "depth", 2, 5000);
            tryCompare(s.navigator, "busy", false);
            const reject = H.findText(s.navigator.currentItem, "Reject");
            mouseClick(reject);
            mouseClick(reject);
            tryCompare(s.navigator, "depth", 1);
            wait(50);
            compare(s.navigator.depth, 1);
            compare(s.navigator.currentItem.objectName, "home");
            compare(Rig.proposalStatus(), 403);
        }

        function test_senderGoneClosesThePrompt() {
            const s = openShell();
            Rig.propose("Kim", 1);
            tryCompare(s.navigator, "depth", 2, 5000);
            Rig.dropProposal();
            tryCompare(s.navigator, "depth", 1, 5000);
            compare(root.notices, ["Transfer was cancelled by sender"]);
        }

        // A proposal that arrives while another page (the pairing page) is open waits for it to
        // close, and is then put to the user while it still waits for an answer.
        function test_shownOnceAnotherPageCloses() {
            const s = openShell();
            s.navigator.push(blank);
            Rig.propose("Kim", 1);
            tryVerify(() => App.incoming.activePending && App.incoming.proposalSessionId !== "", 5000);
            wait(100);
            compare(s.navigator.depth, 2);
            compare(s.navigator.currentItem.objectName, "other page");
            s.navigator.pop();
            tryCompare(s.navigator, "depth", 2, 5000);
            compare(s.navigator.currentItem.sessionId, App.incoming.proposalSessionId);
            verify(H.findText(s.navigator.currentItem, "Kim"));
            compare(root.notices, []);
        }

        // One that ended meanwhile (withdrawn, or out of time) is gone, with a word.
        function test_endedWhileAnotherPageWasOpen() {
            const s = openShell();
            s.navigator.push(blank);
            Rig.propose("Kim", 1);
            tryVerify(() => App.incoming.activePending && App.incoming.proposalSessionId !== "", 5000);
            Rig.dropProposal();
            tryVerify(() => !App.incoming.activePending, 5000);
            s.navigator.pop();
            tryCompare(root, "notices", ["A transfer arrived meanwhile but is no longer waiting."], 5000);
            compare(s.navigator.depth, 1);
        }

        function promptList(page) {
            return H.findAll(page, n => n.hiddenBelow !== undefined)[0];
        }

        // Rows the prompt's list does not show whole: below its bottom edge or cut by it.
        function rowsOutOfView(list) {
            const bottom = list.contentY + list.height;
            let out = 0;
            for (let i = 0; i < list.count; ++i) {
                const item = list.itemAtIndex(i);
                if (item === null || item.y + item.height > bottom + 1)
                    ++out;
            }
            return out;
        }

        function test_promptSaysHowManyMore() {
            const s = openShell();
            Rig.propose("Kim", 30);
            tryCompare(s.navigator, "depth", 2, 5000);
            const page = s.navigator.currentItem;
            const list = promptList(page);
            tryCompare(list, "count", 30);
            tryVerify(() => list.hiddenBelow > 0);
            tryCompare(s.navigator, "busy", false);
            const more = rowsOutOfView(list);
            verify(more > 0 && more < 30, more + " rows out of view");
            verify(H.findText(page, "and " + more + " more"), "says how many more there are");
            list.positionViewAtEnd();
            tryVerify(() => H.findAll(page, n => typeof n.text === "string" && n.text.startsWith("and ")
                                                 && n.text.endsWith(" more")).length === 0);
        }

        function test_promptFewFilesSayNoMore() {
            const s = openShell();
            Rig.propose("Kim", 2);
            tryCompare(s.navigator, "depth", 2, 5000);
            const list = promptList(s.navigator.currentItem);
            tryCompare(list, "count", 2);
            wait(50);
            compare(list.hiddenBelow, 0);
        }

        // A long name is cut in its middle on one line, so its extension stays in view; a long
        // alias wraps, within a few lines.
        function test_promptKeepsExtensionsAndWrapsTheAlias() {
            const s = openShell();
            const name = "quarterly-report-".repeat(12) + "final.pdf";
            const alias = "Kim's very long desktop name ".repeat(8).trim();
            Rig.propose(alias, 1, name);
            tryCompare(s.navigator, "depth", 2, 5000);
            const page = s.navigator.currentItem;
            tryVerify(() => H.findText(page, name) !== null);
            const title = H.findText(page, name);
            compare(title.elide, Text.ElideMiddle);
            compare(title.lineCount, 1);
            verify(title.truncated, "the name is too long for the row");
            const shownAlias = H.findText(page, alias);
            tryVerify(() => shownAlias.lineCount >= 2, 2000, shownAlias.lineCount + " lines at " + shownAlias.width);
            verify(shownAlias.lineCount <= 3, shownAlias.lineCount + " lines");
            compare(shownAlias.textFormat, Text.PlainText);
        }

        // A proposal's "preview" is kept but never shown: the prompt lists the message as its
        // file, and what it says appears once it has arrived.
        function test_promptDoesNotShowAPreview() {
            const s = openShell();
            const message = "Dinner at eight?";
            Rig.proposeMessage("Kim", message, true, 1);
            tryCompare(s.navigator, "depth", 2, 5000);
            const page = s.navigator.currentItem;
            tryVerify(() => H.findText(page, "message.txt") !== null);
            tryCompare(s.navigator, "busy", false);
            compare(H.findText(page, message), null);
            compare(H.findText(page, "Copy"), null);
        }

        function acceptedTransfer(tab) {
            verify(Rig.startServer());
            Rig.proposeMessage("Kim", "See you at eight", false, 2);
            tryVerify(() => App.incoming.activePending, 5000);
            App.incoming.accept(App.incoming.activeSessionId);
            compare(Rig.uploadProposed(0), 200);
            tryVerify(() => H.findText(tab, "See you at eight") !== null, 5000);
        }

        // The Receive tab names the sender, says where the transfer stands, shows a received
        // message as text with Copy, and lets the receiver end the transfer.
        function test_receiveTabSummaryAndCancel() {
            Rig.clearHistory();
            const tab = createTemporaryObject(receiveTab, root);
            acceptedTransfer(tab);
            verify(H.findText(tab, "From Kim"));
            verify(H.findText(tab, "1 of 3 files saved · 16 B"));
            verify(H.findText(tab, "Open folder"));
            Rig.setClipboardText("");
            H.findAll(tab, n => n.cacheBuffer === 400)[0].positionViewAtEnd();
            wait(50);
            mouseClick(H.findText(tab, "Copy"));
            compare(Rig.clipboardText(), "See you at eight");

            const cancel = H.findText(tab, "Cancel");
            verify(cancel);
            mouseClick(cancel);
            tryVerify(() => H.findText(tab, "You cancelled the transfer. 1 of 3 files saved · 16 B") !== null);
            verify(!H.findText(tab, "Cancel"), "nothing left to cancel");
            compare(Rig.uploadProposed(1), 403);
            // The saved message stays on the tab and in the history, openable.
            verify(H.findText(tab, "See you at eight"));
            compare(history.count, 1);
            const files = history.data(history.index(0, 0), 264 /* HistoryModel::FilesRole */);
            verify(files[0].completed && !files[0].failed && files[0].savedPath !== "", "the saved file is saved");
            verify(files[1].failed && !files[1].completed, "the missing file is not");
        }

        function test_receiveTabSaysTheSenderCancelled() {
            const tab = createTemporaryObject(receiveTab, root);
            acceptedTransfer(tab);
            verify(Rig.senderCancels());
            tryVerify(() => H.findText(tab, "The sender cancelled the transfer. 1 of 3 files saved · 16 B") !== null);
            verify(!H.findText(tab, "Cancel"));
            verify(H.findText(tab, "From Kim"));
            verify(H.findText(tab, "See you at eight"), "what arrived stays on show");
        }

        function test_receiveTabFollowsAShortTransfer() {
            // As on the home page: made while another tab shows, shown once the transfer starts.
            const tab = createTemporaryObject(receiveTab, root, { visible: false });
            wait(50);
            Rig.receiving(2, 0, "");
            tab.visible = true;
            tryVerify(() => tab.headerItem !== null);
            tryVerify(() => H.findText(tab, "Receiving…") !== null);
            wait(100);
            Rig.receiving(2, 2, "/tmp/nowhere");
            Rig.finishReceiving();
            tryVerify(() => H.findText(tab, "Receiving…") === null);
            wait(100);
            const first = H.findAll(tab, n => n.fileName === "photo-0.jpg")[0];
            const rowTop = first.mapToItem(tab, 0, 0).y;
            const headerBottom = tab.headerItem.mapToItem(tab, 0, tab.headerItem.height).y;
            verify(Math.abs(rowTop - headerBottom) <= 16, "row at " + rowTop + ", header ends at " + headerBottom);
            compare(tab.headerItem.mapToItem(tab, 0, 0).y, 0, "the view starts at its header");
        }

        function test_receiveTabIsVirtualised() {
            verify(receiveTab.status === Component.Ready, receiveTab.errorString());
            const tab = createTemporaryObject(receiveTab, root);
            tryVerify(() => tab.headerItem && H.findText(tab.headerItem, "No files yet") !== null);
            verify(H.findText(tab.headerItem, "Accepted transfers appear here. Saved files go to " + tab.thisDevice.receiveFolder + "."));
            Rig.receiving(1000, 2, "/tmp/nowhere");
            tryCompare(tab, "count", 1000);
            verify(!H.findText(tab.headerItem, "No files yet"));
            verify(H.findText(tab, "Receiving…"));
            const made = H.findAll(tab, n => n.fileName !== undefined).length;
            verify(made > 0 && made < 60, made + " rows made for 1000 entries");
            // A fraction right after other changes is shown by the progress's trailing announcement.
            tryVerify(() => H.findText(tab, "2.0 KB · 25%") !== null, 1000, "the running file shows its percentage");
            Rig.finishReceiving();
            tryVerify(() => H.findText(tab, "Receiving…") === null);
            // The rows follow the header as it shrinks: no band is left where the display was.
            const first = H.findAll(tab, n => n.fileName === "photo-0.jpg")[0];
            const rowTop = first.mapToItem(tab, 0, 0).y;
            const headerBottom = tab.headerItem.mapToItem(tab, 0, tab.headerItem.height).y;
            verify(Math.abs(rowTop - headerBottom) <= 16, "row at " + rowTop + ", header ends at " + headerBottom);
        }
    }
}
