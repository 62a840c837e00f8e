import QtQuick
import QtQuick.Controls
import QtTest
import Tembrix
import TembrixTest
import "helpers.js" as H

// Screenshots of every screen at a narrow and a wide width, in the scheme the run was started
// with, for people to look at; skipped unless TEMBRIX_UI_SHOTS names a folder.
Item {
    id: root

    width: 1000
    height: 820

    // A view of the selection, as the send tab has one.
    SelectionModel { id: selectionModel; services: App.services }
    NearbyDevicesModel { id: nearby; services: App.services }

    Component { id: sendTab; SendTab {} }
    Component { id: receiveTab; ReceiveTab {} }
    // The send the progress pages show, as the window has one.
    SendProgress { id: sendProgress; services: App.services }
    Component { id: progressPage; ProgressPage { send: sendProgress } }
    GroupSendProgress { id: groupProgress; services: App.services }
    Component { id: groupPage; GroupProgressPage { group: groupProgress } }
    Component { id: prompt; ReceivePage {} }
    Component { id: historyTab; HistoryTab {} }
    Component { id: settingsTab; SettingsTab {} }
    Component { id: splash; StartupSplash {} }
    Component { id: privacyPage; PrivacyPolicyPage {} }
    Component { id: pairPage; PairDevicePage {} }
    Component {
        id: frame
        Rectangle { color: Theme.background }
    }

    TestCase {
        name: "Screens"
        when: windowShown

        readonly property var widths: [420, 1000]

        function init() {
            if (Rig.shotDir() === "")
                skip("TEMBRIX_UI_SHOTS is not set");
            Rig.reset();
        }

        function shoot(component, name, properties, ready) {
            for (const w of widths) {
                const back = createTemporaryObject(frame, root, { width: w, height: root.height });
                const props = Object.assign({ width: w, height: root.height }, properties || {});
                const screen = createTemporaryObject(component, back, props);
                if (ready)
                    tryVerify(() => ready(screen), 10000, name + " ready");
                wait(400); // let animations and layouts settle
                const image = grabImage(back);
                image.save(Rig.shotDir() + "/components-" + Rig.scheme() + "-" + name + "-" + w + ".png");
                back.destroy();
            }
        }

        function test_sendEmpty() {
            shoot(sendTab, "send-empty");
        }

        function test_sendWithDevicesAndSelection() {
            Rig.addPeer("fp-1", "Kim's Pixel", "Pixel 8", "mobile");
            Rig.addPeer("fp-2", "build-server", "", "headless");
            Rig.addPeer("fp-3", "שולחן העבודה של דנה", "ThinkPad", "desktop");
            Rig.addPeer("fp-4", "A".repeat(300), "", "server");
            nearby.togglePin("fp-1");
            nearby.toggleTrust("fp-1");
            selectionModel.addMessage("Dinner at eight? I'll bring the photos from the trip, and the long video too.");
            selectionModel.addDropped([Rig.makeFile("holiday-photo.jpg", 2400000),
                                  Rig.makeFile("x".repeat(200) + ".pdf", 123456),
                                  Rig.makeFile("דוח שנתי.docx", 54321)]);
            tryCompare(selectionModel, "count", 4);
            shoot(sendTab, "send-full");
            nearby.togglePin("fp-1");
            nearby.toggleTrust("fp-1");
        }

        function test_progressWaiting() {
            Rig.addPeer("fp-a", "Kim's Pixel", "", "mobile", Rig.silentPort());
            selectionModel.addDropped([Rig.makeFile("holiday-photo.jpg", 2400000), Rig.makeFile("notes.txt", 1000)]);
            tryCompare(selectionModel, "count", 2);
            verify(sendProgress.prepare("fp-a"));
            shoot(progressPage, "progress-waiting", {}, () => sendProgress.status === "preparing");
            sendProgress.cancel();
            tryCompare(sendProgress, "status", "cancelled", 5000);
            shoot(progressPage, "progress-cancelled");
        }

        function test_progressDeclinedAndComplete() {
            Rig.startReceiver(false);
            selectionModel.addMessage("hi");
            selectionModel.addDropped([Rig.makeFile("report.pdf", 300000)]);
            tryCompare(selectionModel, "count", 2);
            verify(sendProgress.prepare("peer-fp"));
            const page = createTemporaryObject(progressPage, root);
            tryVerify(() => Rig.receiverHasProposal(), 5000);
            Rig.receiverDecides(false);
            tryCompare(sendProgress, "status", "failed", 5000);
            page.destroy();
            shoot(progressPage, "progress-declined");

            Rig.reset();
            Rig.startReceiver(true);
            selectionModel.addDropped([Rig.makeFile("report.pdf", 300000), Rig.makeFile("song.mp3", 100000)]);
            tryCompare(selectionModel, "count", 2);
            verify(sendProgress.prepare("peer-fp"));
            const second = createTemporaryObject(progressPage, root);
            tryCompare(sendProgress, "status", "completed", 10000);
            second.destroy();
            shoot(progressPage, "progress-complete");
        }

        // Choosing several devices, then one selection on its way to each of them: one waits,
        // one declined, one took it, one was cancelled, one could not be reached.
        function test_groupSend() {
            const took = Rig.addReceiver("Kim's Pixel");
            const declined = Rig.addReceiver("build-server");
            const waits = Rig.addReceiver("A".repeat(300));
            const cancelled = Rig.addReceiver("שולחן העבודה של דנה");
            Rig.addPeer("fp-x", "ThinkPad", "", "desktop", Rig.closedPort());
            selectionModel.addDropped([Rig.makeFile("holiday-photo.jpg", 2400000)]);
            tryCompare(selectionModel, "count", 1);
            shoot(sendTab, "send-choosing", {}, tab => {
                if (tab.nearby.count < 5)
                    return false;
                for (const fp of [took, declined, waits, cancelled, "fp-x"])
                    if (!tab.choice.isChecked(fp))
                        tab.choice.toggle(fp);
                return tab.choice.count === 5;
            });
            verify(groupProgress.prepare([took, declined, waits, cancelled, "fp-x"]));
            groupProgress.start();
            tryVerify(() => [0, 1, 2, 3].every(i => Rig.receiverAtHasProposal(i)), 5000);
            shoot(groupPage, "group-waiting");
            Rig.receiverAtDecides(1, false);
            groupProgress.cancel(3);
            Rig.receiverAtDecides(0, true);
            tryVerify(() => Rig.receiverAtHasProposal(2) && !Rig.receiverAtHasProposal(0), 10000);
            wait(500);
            shoot(groupPage, "group-running");
            groupProgress.cancel(2);
            tryCompare(groupProgress, "finished", true, 5000);
            shoot(groupPage, "group-finished");
        }

        function test_prompt() {
            Rig.startServer();
            Rig.propose("Kim's Pixel", 12);
            tryVerify(() => App.incoming.proposalFileCount === 12, 5000);
            shoot(prompt, "incoming", { sessionId: App.incoming.proposalSessionId, prompt: App.incoming });
            Rig.stopServer();
        }

        function test_historySettingsPrivacy() {
            Rig.clearHistory();
            shoot(historyTab, "history-empty");
            Rig.addHistory(true, "Kim's Pixel", "failed", 3, "Could not reach the other device. Make sure it is on and on the same network.");
            Rig.addHistory(false, "Build server", "declined", 1);
            Rig.addHistory(false, "ThinkPad", "completed", 0);
            shoot(historyTab, "history");
            Rig.clearHistory();
            Rig.trust("3f9a0c1d");
            shoot(settingsTab, "settings");
            shoot(privacyPage, "privacy");
        }

        function test_splash() {
            shoot(splash, "splash");
        }

        function test_receiveTab() {
            shoot(receiveTab, "receive-empty");
            Rig.receiving(1000, 3, "/tmp/nowhere");
            shoot(receiveTab, "receive-running");
            Rig.finishReceiving();
            shoot(receiveTab, "receive-done");
        }

        function test_pairPage() {
            Rig.pairingSetup(["192.168.1.5"], 300);
            shoot(pairPage, "pair-scan");
            shoot(pairPage, "pair-address-error", {}, page => {
                page.currentTab = 1;
                page.controller.connectManual("192.168.1.5:80:1");
                return true;
            });
            shoot(pairPage, "pair-my-code", {}, page => {
                page.currentTab = 2;
                return page.controller.myLink !== "";
            });
            // A scanned code waits for the user's word; the alias is shown as it was sent.
            Rig.setClipboardText("tembrix://pair?v=2.1&ip=192.168.1.23&port=53317&fp=f&alias=Kim%27s+%3Cb%3EPixel%3C%2Fb%3E&https=0");
            shoot(pairPage, "pair-confirm", {}, page => {
                if (!page.controller.confirming)
                    page.controller.pasteFromClipboard();
                return page.controller.confirming;
            });
            Rig.pairingSetup([], 300);
            shoot(pairPage, "pair-my-code-no-address", {}, page => {
                page.currentTab = 2;
                return true;
            });
        }
    }
}
