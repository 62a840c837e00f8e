import QtQuick
import QtQuick.Controls
import QtTest
import Tembrix
import TembrixTest
import "helpers.js" as H

Item {
    id: root

    width: 700
    height: 1400

    // A view of the selection, as the send tab has one.
    SelectionModel { id: selectionModel; services: App.services }

    Component { id: sendTab; SendTab { width: 700; height: 1400 } }
    // The send the progress pages show, as the window has one.
    SendProgress { id: sendProgress; services: App.services }
    Component { id: progressPage; ProgressPage { width: 700; height: 900; send: sendProgress } }
    SignalSpy { id: sendNotices; target: sendProgress; signalName: "notice" }

    TestCase {
        name: "Send"
        when: windowShown

        function init() {
            Rig.reset();
            sendNotices.clear();
        }

        function tiles(tab) {
            return H.findAll(tab, n => n.isPinned !== undefined && n.alias !== undefined).map(n => n.alias);
        }

        function test_listOrderAndOwnDevice() {
            const tab = createTemporaryObject(sendTab, root);
            Rig.addPeer("fp-b", "beta", "", "mobile");
            Rig.addPeer("fp-a", "Alpha", "Pixel 8", "mobile");
            Rig.addPeer("fp-c", "aardvark", "", "desktop");
            Rig.addPeer(Rig.fingerprint(), "Me", "", "desktop");
            tab.nearby.togglePin("fp-b");
            tab.nearby.togglePin("fp-a");
            tryCompare(tab.nearby, "count", 3);
            compare(tiles(tab), ["Alpha", "beta", "aardvark"]);
            verify(H.findText(tab, "Pixel 8 · 127.0.0.1"));
            verify(!H.findText(tab, "No devices found"));
            tab.nearby.togglePin("fp-a");
            tab.nearby.togglePin("fp-b");
        }

        // Tab walks the send tab top to bottom; every stop is a control a user can name.
        function test_tabOrder() {
            const tab = createTemporaryObject(sendTab, root);
            Rig.addPeer("fp-a", "Alpha", "", "mobile");
            tryCompare(tab.nearby, "count", 1);
            const pair = H.findAll(tab, n => n.text === "Pair" && n.variant !== undefined)[0];
            pair.forceActiveFocus(Qt.TabFocusReason);
            const seen = [];
            for (let i = 0; i < 13; ++i) {
                const item = root.Window.activeFocusItem;
                seen.push(item ? item.Accessible.name : "");
                keyClick(Qt.Key_Tab);
            }
            // The server is off here, so its banner's Retry comes between the list and the tiles.
            compare(seen.slice(0, 12), ["Pair", "Refresh", "Send to Alpha", "More options for Alpha", "Retry", "Documents",
                                        "Images", "Videos", "Audio", "Archives", "Other", "Add text message"]);
        }

        function test_emptyWhileScanning() {
            const tab = createTemporaryObject(sendTab, root);
            Rig.setScanning(true);
            verify(H.findText(tab, "No devices found"));
            const scanning = H.findText(tab, "Scanning…");
            verify(scanning, "the header button reads Scanning…");
            const refreshes = H.findAll(tab, n => n.text === "Refresh" && n.variant !== undefined);
            compare(refreshes.length, 1, "the empty state's Refresh");
            verify(!refreshes[0].enabled);
            verify(!H.findAll(tab, n => n.text === "Scanning…" && n.variant !== undefined)[0].enabled);
            Rig.setScanning(false);
            verify(H.findText(tab, "Refresh"));
        }

        function test_tapWithoutSelection() {
            Rig.addPeer("fp-a", "Alpha", "", "mobile");
            verify(!sendProgress.prepare("fp-a"));
            compare(sendNotices.signalArguments[0][0], "Select files or a message first");
        }

        function test_deviceGoneBeforeTheClick() {
            selectionModel.addMessage("hi");
            verify(!sendProgress.prepare("fp-gone"));
            compare(sendNotices.signalArguments[0][0], "This device is no longer available. Refresh the list and try again.");
        }

        function test_waitingForTheReceiver() {
            Rig.addPeer("fp-a", "Alpha", "", "mobile", Rig.silentPort());
            selectionModel.addMessage("hi");
            selectionModel.addDropped([Rig.makeFile("a.bin", 10)]);
            tryCompare(selectionModel, "count", 2);
            verify(sendProgress.prepare("fp-a"));
            const page = createTemporaryObject(progressPage, root);
            tryVerify(() => H.findText(page, "Waiting for receiver…") !== null);
            verify(H.findText(page, "Accept the transfer on the other device"));
            verify(H.findText(page, "Cancel transfer"));
            verify(!H.findText(page, "Close"), "no Close while the send runs");
            mouseClick(H.findText(page, "Cancel transfer"));
            tryCompare(sendProgress, "status", "cancelled", 5000);
            verify(H.findText(page, "Transfer cancelled"));
            verify(!H.findText(page, "Cancel transfer"));
            verify(H.findText(page, "Close"), "Close once the send has ended");
            tryCompare(selectionModel, "count", 0);
        }

        function test_declined() {
            Rig.startReceiver(false);
            selectionModel.addMessage("hi");
            verify(sendProgress.prepare("peer-fp"));
            const page = createTemporaryObject(progressPage, root);
            tryVerify(() => Rig.receiverHasProposal(), 5000);
            verify(Rig.receiverDecides(false));
            tryCompare(sendProgress, "status", "failed", 5000);
            verify(H.findText(page, "The receiver declined the transfer."));
            verify(!H.findText(page, "Cancel transfer"));
            compare(H.icons(page).filter(n => n === "error").length >= 2, true, "header and the row carry the error mark");
            compare(selectionModel.count, 1);
        }

        function test_completed() {
            Rig.startReceiver(true);
            selectionModel.addMessage("hi");
            selectionModel.addDropped([Rig.makeFile("b.bin", 5000)]);
            tryCompare(selectionModel, "count", 2);
            verify(sendProgress.prepare("peer-fp"));
            const page = createTemporaryObject(progressPage, root);
            const closes = createTemporaryObject(spy, page, { target: page, signalName: "closed" });
            tryCompare(sendProgress, "status", "completed", 10000);
            verify(H.findText(page, "Transfer complete"));
            tryVerify(() => H.icons(page).filter(n => n === "check_circle").length === 3, 2000, "header and both rows checked");
            tryCompare(selectionModel, "count", 0);
            mouseClick(H.findText(page, "Done"));
            tryCompare(closes, "count", 1);
        }

        Component { id: spy; SignalSpy {} }

        // Where the middle of what `item` draws is, across `card`: a text's painted line, not its box.
        function paintedCentre(item, card) {
            let left = 0;
            let width = item.width;
            if (item.contentWidth !== undefined && item.horizontalAlignment !== undefined) {
                width = item.contentWidth;
                if (item.horizontalAlignment === Text.AlignHCenter)
                    left = (item.width - width) / 2;
                else if (item.horizontalAlignment === Text.AlignRight)
                    left = item.width - width;
            }
            return item.mapToItem(card, left + width / 2, 0).x;
        }

        // Every stage's header sits in the middle of its card, its icon and every line of it.
        function checkHeaderCentred(page, stage) {
            const card = H.findAll(page, n => n.objectName === "statusCard")[0];
            verify(card, "the status card");
            const parts = H.findAll(card, n => (n.text !== undefined && n.text !== "" && n.contentWidth !== undefined)
                                            || (n.name !== undefined && n.known !== undefined)
                                            || n.lineWidth !== undefined);
            verify(parts.length >= 2, stage + ": icon and text");
            for (const part of parts)
                verify(Math.abs(paintedCentre(part, card) - card.width / 2) < 2,
                       stage + ": " + (part.text || part.name || "spinner") + " at " + paintedCentre(part, card)
                       + " of " + card.width);
        }

        function test_headersAreCentred() {
            Rig.addPeer("fp-a", "Alpha", "", "mobile", Rig.silentPort());
            selectionModel.addMessage("hi");
            verify(sendProgress.prepare("fp-a"));
            const page = createTemporaryObject(progressPage, root);
            tryVerify(() => H.findText(page, "Waiting for receiver…") !== null);
            waitForRendering(page);
            checkHeaderCentred(page, "waiting");
            sendProgress.cancel();
            tryCompare(sendProgress, "status", "cancelled", 5000);
            waitForRendering(page);
            checkHeaderCentred(page, "cancelled");
            page.destroy();

            Rig.startReceiver(true);
            selectionModel.addMessage("hi");
            verify(sendProgress.prepare("peer-fp"));
            const done = createTemporaryObject(progressPage, root);
            tryCompare(sendProgress, "status", "completed", 10000);
            waitForRendering(done);
            checkHeaderCentred(done, "complete");
        }

        // A selected file deleted before the send: the send fails with the plain sentence and
        // the selection stays for another try.
        function test_fileDeletedBeforeSending() {
            Rig.startReceiver(true);
            const url = Rig.makeFile("gone-soon.bin", 1000);
            selectionModel.addDropped([url]);
            tryCompare(selectionModel, "count", 1);
            Rig.removeFile(url);
            verify(sendProgress.prepare("peer-fp"));
            const page = createTemporaryObject(progressPage, root);
            tryCompare(sendProgress, "status", "failed", 10000);
            compare(sendProgress.errorText, "One of the selected files could not be read.");
            verify(H.findText(page, "One of the selected files could not be read."));
            compare(selectionModel.count, 1);
        }

        function test_failedSend() {
            Rig.addPeer("fp-a", "Alpha", "", "mobile", Rig.closedPort());
            selectionModel.addMessage("hi");
            verify(sendProgress.prepare("fp-a"));
            const page = createTemporaryObject(progressPage, root);
            verify(H.findText(page, "Sending to Alpha"));
            tryCompare(sendProgress, "status", "failed", 10000);
            const sentence = sendProgress.errorText;
            verify(sentence.length > 0);
            verify(H.findText(page, sentence), "the friendly sentence is shown: " + sentence);
            verify(!H.findText(page, "Cancel transfer"));
            verify(H.findText(page, "Close"));
            compare(selectionModel.count, 1, "the selection stays for another try");
            sendProgress.start();
            wait(100);
            compare(sendProgress.status, "failed", "a second start does not send again");
        }
    }
}
