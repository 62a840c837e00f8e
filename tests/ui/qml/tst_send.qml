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
            tryVerify(() => tiles(tab).length === 3, 2000, "the rows are made");
            compare(tiles(tab), ["Alpha", "beta", "aardvark"]);
            verify(H.findText(tab, "Pixel 8 · 127.0.0.1"));
            verify(!H.findText(tab, "No devices found"));
            tab.nearby.togglePin("fp-a");
            tab.nearby.togglePin("fp-b");
        }

        // Tab walks the send tab top to bottom, files before devices; every stop is a control a
        // user can name.
        function test_tabOrder() {
            const tab = createTemporaryObject(sendTab, root);
            Rig.addPeer("fp-a", "Alpha", "", "mobile");
            tryCompare(tab.nearby, "count", 1);
            tryVerify(() => tiles(tab).length === 1, 2000, "the row is made");
            const first = H.findAll(tab, n => n.Accessible.name === "Documents")[0];
            first.forceActiveFocus(Qt.TabFocusReason);
            const seen = [];
            for (let i = 0; i < 12; ++i) {
                const item = root.Window.activeFocusItem;
                seen.push(item ? item.Accessible.name : "");
                keyClick(Qt.Key_Tab);
            }
            compare(seen, ["Documents", "Images", "Videos", "Audio", "Archives", "Other", "Add text message",
                           "Pair", "Refresh", "Select several", "Send to Alpha", "More options for Alpha"]);
        }

        // Pair and Refresh once, on the empty page too; the header's Refresh reads Scanning….
        function test_emptyWhileScanning() {
            const tab = createTemporaryObject(sendTab, root);
            Rig.setScanning(true);
            verify(H.findText(tab, "No devices found"));
            const scanning = H.findAll(tab, n => n.text === "Scanning…" && n.variant !== undefined);
            compare(scanning.length, 1, "the header button reads Scanning…");
            verify(!scanning[0].enabled);
            compare(H.findAll(tab, n => n.text === "Refresh" && n.variant !== undefined).length, 0);
            Rig.setScanning(false);
            compare(H.findAll(tab, n => n.text === "Refresh" && n.variant !== undefined).length, 1);
            compare(H.findAll(tab, n => (n.text === "Pair" || n.text === "Pair device") && n.variant !== undefined).length, 1);
        }

        // The next step stays in view once something is selected, counted as the selection counts.
        function test_sendCue_data() {
            return [
                { tag: "nothing", messages: 0, cue: "" },
                { tag: "one", messages: 1, cue: "Send 1 item: choose a device" },
                { tag: "three", messages: 3, cue: "Send 3 items: choose a device" },
            ];
        }

        function test_sendCue(data) {
            const tab = createTemporaryObject(sendTab, root);
            for (let i = 0; i < data.messages; ++i)
                selectionModel.addMessage("note " + i);
            tryCompare(tab.selection, "count", data.messages);
            compare(tab.selection.sendCue, data.cue);
            const shown = H.findAll(tab, n => n.text !== undefined && String(n.text).startsWith("Send ") && String(n.text).endsWith("choose a device"));
            compare(shown.map(n => n.text), data.cue === "" ? [] : [data.cue]);
        }

        // From a 1000-pixel window the files and the devices stand side by side; narrower, the
        // files come first, above the devices.
        function test_columns_data() {
            return [ { tag: "420", width: 420, beside: false }, { tag: "1000", width: 1000, beside: true } ];
        }

        function test_columns(data) {
            Rig.addPeer("fp-a", "Alpha", "", "mobile");
            selectionModel.addMessage("hi");
            const tab = createTemporaryObject(sendTab, root, { width: data.width, height: 900 });
            tryCompare(tab.nearby, "count", 1);
            const files = H.findAll(tab, n => n.Accessible.name === "Documents")[0];
            const device = H.findAll(tab, n => n.Accessible.name === "Send to Alpha")[0];
            const cue = H.findText(tab, "Send 1 item: choose a device");
            verify(files && device && cue);
            const f = files.mapToItem(tab, 0, 0);
            const d = device.mapToItem(tab, 0, 0);
            const c = cue.mapToItem(tab, 0, 0);
            compare(tab.twoColumns, data.beside);
            if (data.beside) {
                verify(d.x > f.x + files.width, "the devices right of the files");
                verify(d.y < f.y + files.height, "side by side, not below");
                verify(c.x > f.x + files.width, "the cue over the devices");
            } else {
                verify(d.y > f.y + files.height, "the devices below the files");
                verify(c.y > f.y && c.y < d.y, "the cue between the files and the devices");
            }
        }

        // A thousand listed devices make only the rows in view; Tab still walks them row by row,
        // scrolling each into view, and back.
        function test_thousandDevices() {
            const tab = createTemporaryObject(sendTab, root, { width: 420, height: 800 });
            for (let i = 0; i < 1000; ++i)
                Rig.addPeer("fp-" + i, "Device " + String(i).padStart(4, "0"), "", "desktop");
            tryCompare(tab.nearby, "count", 1000, 10000);
            const made = () => H.findAll(tab, n => n.isPinned !== undefined && n.alias !== undefined);
            tryVerify(() => made().length > 0, 2000, "rows are made");
            verify(made().length < 30, made().length + " tiles made");
            const list = H.findAll(tab, n => n.cacheBuffer !== undefined && n.model === tab.nearby)[0];
            H.findAll(tab, n => n.Accessible.name === "Pair")[0].forceActiveFocus(Qt.TabFocusReason);
            const seen = [];
            for (let i = 0; i < 1 + 2 * 40; ++i) {
                keyClick(Qt.Key_Tab);
                const item = root.Window.activeFocusItem;
                seen.push(item.Accessible.name);
                const top = item.mapToItem(list, 0, 0).y;
                verify(top >= 0 && top + item.height <= list.height, item.Accessible.name + " in view");
            }
            const sends = seen.filter(n => n.startsWith("Send to"));
            compare(sends.length, 40);
            for (let i = 0; i < 40; ++i)
                compare(sends[i], "Send to Device " + String(i).padStart(4, "0"));
            for (let i = 0; i < 58; ++i)
                keyClick(Qt.Key_Backtab);
            compare(root.Window.activeFocusItem.Accessible.name, "Send to Device 0010");
            verify(made().length < 30, made().length + " tiles made after the walk");
        }

        // Without a portal: our own list, opening in the home folder; several files ticked with
        // the keys, from the folder they are in.
        function test_filePicker() {
            const tab = createTemporaryObject(sendTab, root);
            const picker = tab.filePicker;
            picker.title = "Documents";
            picker.nameFilters = ["Documents (*.pdf *.txt)"];
            picker.open();
            tryCompare(picker, "opened", true);
            compare(picker.folder, selectionModel.homeFolder());
            const a = Rig.makeFile("pick-a.pdf", 10);
            Rig.makeFile("pick-b.txt", 20);
            Rig.makeFile("pick-c.bin", 30);
            const folder = String(a).substring(0, String(a).lastIndexOf("/"));
            picker.openFolder(folder);
            const names = [];
            tryVerify(() => {
                names.length = 0;
                for (let i = 0; i < picker.model.count; ++i)
                    names.push(picker.model.get(i, "fileName"));
                return names.indexOf("pick-b.txt") >= 0;
            });
            verify(names.indexOf("pick-a.pdf") >= 0 && names.indexOf("pick-b.txt") >= 0);
            verify(names.indexOf("pick-c.bin") < 0, "the category's files only");
            verify(picker.list.activeFocus, "the list has the keys");
            picker.list.currentIndex = names.indexOf("pick-a.pdf");
            keyClick(Qt.Key_Space);
            picker.list.currentIndex = names.indexOf("pick-b.txt");
            keyClick(Qt.Key_Space);
            compare(picker.tickedCount, 2);
            keyClick(Qt.Key_Space);
            compare(picker.tickedCount, 1);
            keyClick(Qt.Key_Space);
            const accepted = createTemporaryObject(spy, picker, { target: picker, signalName: "accepted" });
            keyClick(Qt.Key_Return);
            compare(accepted.count, 1);
            compare(picker.selectedFiles.map(String).sort(), [String(a), folder + "/pick-b.txt"]);
            tryCompare(selectionModel, "count", 2, 5000);
            // Backspace goes up a folder.
            picker.open();
            tryCompare(picker, "opened", true);
            picker.openFolder(folder);
            keyClick(Qt.Key_Backspace);
            compare(String(picker.folder), folder.substring(0, folder.lastIndexOf("/")));
            keyClick(Qt.Key_Escape);
            tryCompare(picker, "opened", false);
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
