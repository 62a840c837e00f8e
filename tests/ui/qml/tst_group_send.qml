import QtQuick
import QtQuick.Controls
import QtTest
import Tembrix
import TembrixTest
import "helpers.js" as H

Item {
    id: root

    width: 1000
    height: 900

    SelectionModel { id: selectionModel; services: App.services }
    // Wide: the devices have a column of their own, their rows near its top.
    Component { id: sendTab; SendTab { width: 1000; height: 900 } }
    // The two sends the window keeps, as the window has them.
    SendProgress { id: sendProgress; services: App.services }
    GroupSendProgress { id: groupProgress; services: App.services }
    Component { id: groupPage; GroupProgressPage { width: 700; height: 900; group: groupProgress } }
    SignalSpy { id: notices; target: groupProgress; signalName: "notice" }
    SignalSpy { id: sendNotices; target: sendProgress; signalName: "notice" }
    SignalSpy { id: resets; target: groupProgress; signalName: "modelReset" }
    Component { id: spy; SignalSpy {} }

    TestCase {
        name: "GroupSend"
        when: windowShown

        function init() {
            Rig.reset();
            notices.clear();
            sendNotices.clear();
        }

        function tile(tab, alias) {
            return H.findAll(tab, n => n.selecting !== undefined && n.alias === alias)[0];
        }

        function sendButton(tab) {
            return H.findAll(tab, n => n.variant !== undefined && String(n.text).startsWith("Send to"))[0];
        }

        // A tab with three listed devices and one message selected.
        function tabWithPeers() {
            Rig.addPeer("fp-a", "Alpha", "", "mobile");
            Rig.addPeer("fp-b", "Bravo", "", "desktop");
            Rig.addPeer("fp-c", "Charlie", "", "desktop");
            selectionModel.addMessage("hi");
            const tab = createTemporaryObject(sendTab, root);
            tryCompare(tab.nearby, "count", 3);
            tryVerify(() => tile(tab, "Charlie") !== undefined, 2000, "the rows are made");
            return tab;
        }

        function enterChoosing(tab) {
            const enter = H.findText(tab, "Select several");
            verify(enter, "the way into choosing");
            mouseClick(enter);
            verify(tab.choice.active);
            verify(!H.findText(tab, "Select several"), "hidden while choosing");
        }

        // Every way a user has of pressing a row ticks it, and pressing again unticks it. While
        // choosing, the keyboard and a screen reader meet the row's check box, named for the
        // device and reporting its tick; the row itself is no stop of its own.
        function test_tickBy_data() {
            return [
                { tag: "mouse on the row", how: "mouse" },
                { tag: "press action", how: "Press" },
                { tag: "toggle action", how: "Toggle" },
                { tag: "space", how: "space" },
            ];
        }

        function test_tickBy(data) {
            const tab = tabWithPeers();
            enterChoosing(tab);
            const row = tile(tab, "Bravo");
            const box = row.checkBox;
            compare(AccessAction.role(box), Accessible.CheckBox);
            compare(box.Accessible.name, "Bravo");
            verify(!AccessAction.checked(box));
            verify(!row.activeFocusOnTab, "the row is no stop while choosing");
            compare(row.Accessible.name, "");
            const press = () => {
                if (data.how === "mouse") {
                    mouseClick(row);
                } else if (data.how === "space") {
                    box.forceActiveFocus(Qt.TabFocusReason);
                    verify(box.visualFocus, "the focus ring shows");
                    keyClick(Qt.Key_Space);
                } else {
                    verify(AccessAction.actions(box).indexOf(data.how) >= 0, AccessAction.actions(box).join(","));
                    verify(AccessAction.perform(box, data.how));
                }
            };
            press();
            compare(tab.choice.fingerprints, ["fp-b"]);
            verify(AccessAction.checked(box), "reported ticked");
            verify(row.checked);
            compare(sendButton(tab).text, "Send to 1 device");
            press();
            compare(tab.choice.count, 0);
            verify(!AccessAction.checked(box));
            verify(!row.checked);
        }

        // Tab walks the ticks row by row, then reaches the way out and the send.
        function test_tabWhileChoosing() {
            const tab = tabWithPeers();
            enterChoosing(tab);
            tab.choice.toggle("fp-c");
            tile(tab, "Alpha").checkBox.forceActiveFocus(Qt.TabFocusReason);
            const seen = [];
            for (let i = 0; i < 8; ++i) {
                seen.push(root.Window.activeFocusItem.Accessible.name);
                keyClick(Qt.Key_Tab);
            }
            compare(seen, ["Alpha", "More options for Alpha", "Bravo", "More options for Bravo", "Charlie",
                           "More options for Charlie", "Cancel", "Send to 1 device"]);
        }

        // The send button counts the ticks and needs a tick and something to send.
        function test_sendButton_data() {
            return [
                { tag: "no device", ticks: [], message: true, label: "Send to devices", enabled: false },
                { tag: "one", ticks: ["fp-a"], message: true, label: "Send to 1 device", enabled: true },
                { tag: "three", ticks: ["fp-a", "fp-b", "fp-c"], message: true, label: "Send to 3 devices", enabled: true },
                { tag: "nothing to send", ticks: ["fp-a", "fp-c"], message: false, label: "Send to 2 devices", enabled: false },
            ];
        }

        function test_sendButton(data) {
            const tab = tabWithPeers();
            if (!data.message)
                selectionModel.clear();
            enterChoosing(tab);
            for (const fp of data.ticks)
                tab.choice.toggle(fp);
            const button = sendButton(tab);
            compare(button.text, data.label);
            compare(button.enabled, data.enabled);
            compare(AccessAction.role(button), Accessible.Button);
        }

        // A device leaving the list leaves the ticks; Escape and Cancel leave choosing and clear
        // them, and a tap sends again.
        function test_leaving() {
            const tab = tabWithPeers();
            enterChoosing(tab);
            tab.choice.toggle("fp-a");
            tab.choice.toggle("fp-b");
            tab.choice.toggle("fp-gone");
            compare(tab.choice.fingerprints, ["fp-a", "fp-b"], "an unlisted device is not ticked");
            Rig.dropPeer("fp-a");
            tryCompare(tab.nearby, "count", 2);
            compare(tab.choice.fingerprints, ["fp-b"]);
            compare(sendButton(tab).text, "Send to 1 device");

            keyClick(Qt.Key_Escape);
            verify(!tab.choice.active);
            compare(tab.choice.count, 0);
            verify(!sendButton(tab), "the send bar goes");
            const row = tile(tab, "Bravo");
            compare(AccessAction.role(row), Accessible.Button);
            compare(row.Accessible.name, "Send to Bravo");
            verify(!row.checkBox.visible);

            enterChoosing(tab);
            tab.choice.toggle("fp-c");
            mouseClick(H.findText(tab, "Cancel"));
            verify(!tab.choice.active);
            compare(tab.choice.count, 0);
            verify(!row.checked);
        }

        // One accepts, one declines: each row ends on its own outcome, and the page offers Close
        // once both are over. The model is made once, then only its rows change.
        function test_acceptAndDecline() {
            const yes = Rig.addReceiver("Accepts");
            const no = Rig.addReceiver("Declines");
            selectionModel.addDropped([Rig.makeFile("group.bin", 300000)]);
            tryCompare(selectionModel, "count", 1);
            const tab = createTemporaryObject(sendTab, root);
            tryCompare(tab.nearby, "count", 2);
            enterChoosing(tab);
            tab.choice.toggle(yes);
            tab.choice.toggle(no);
            verify(groupProgress.prepare(tab.choice.fingerprints));
            resets.clear();
            const page = createTemporaryObject(groupPage, root);
            compare(groupProgress.count, 2);
            verify(!tab.choice.active, "choosing ends once the group begins");
            verify(H.findText(page, "Sending to 2 devices"));
            tryVerify(() => Rig.receiverAtHasProposal(0) && Rig.receiverAtHasProposal(1), 5000);
            tryVerify(() => H.findAll(page, n => n.text === "Waiting for decision").length === 2, 2000);
            compare(H.findAll(page, n => String(n.Accessible.name).startsWith("Cancel sending to")).length, 2);
            verify(H.findText(page, "Cancel all"));
            verify(!H.findText(page, "Close"), "no Close while a device's send runs");

            verify(Rig.receiverAtDecides(1, false));
            tryVerify(() => H.findText(page, "Declined") !== null, 5000);
            verify(H.findAll(page, n => n.text === "Waiting for decision").length === 1, "the other one still waits");
            verify(Rig.receiverAtDecides(0, true));
            tryCompare(groupProgress, "finished", true, 10000);
            verify(H.findText(page, "Done"));
            verify(H.findText(page, "Declined"));
            verify(H.findText(page, "Sent to 1 of 2 devices"));
            const bar = H.findAll(page, n => n.Accessible.name === "Sending to Accepts")[0];
            compare(AccessAction.role(bar), Accessible.ProgressBar);
            compare(bar.value, 1);
            verify(!H.findText(page, "Cancel all"));
            compare(resets.count, 1, "made when the group began, never again for progress");
            compare(selectionModel.count, 1, "the selection stays while a device lacks it");

            const closes = createTemporaryObject(spy, page, { target: page, signalName: "closed" });
            mouseClick(H.findText(page, "Close"));
            tryCompare(closes, "count", 1);
            compare(groupProgress.count, 0);
        }

        // Cancelling one device leaves the other waiting; Cancel all ends the rest. Each
        // receiver is told (its prompt goes).
        function test_cancelOneThenAll() {
            Rig.addReceiver("First");
            Rig.addReceiver("Second");
            selectionModel.addMessage("hi");
            verify(groupProgress.prepare(["group-fp-0", "group-fp-1"]));
            const page = createTemporaryObject(groupPage, root);
            tryVerify(() => Rig.receiverAtHasProposal(0) && Rig.receiverAtHasProposal(1), 5000);
            mouseClick(H.findAll(page, n => n.Accessible.name === "Cancel sending to First")[0]);
            tryVerify(() => H.findText(page, "Cancelled") !== null, 5000);
            tryVerify(() => !Rig.receiverAtHasProposal(0), 5000, "the first receiver was told");
            verify(Rig.receiverAtHasProposal(1));
            verify(H.findText(page, "Waiting for decision"), "the second still waits");
            verify(groupProgress.running);
            mouseClick(H.findText(page, "Cancel all"));
            tryCompare(groupProgress, "finished", true, 5000);
            tryVerify(() => !Rig.receiverAtHasProposal(1), 5000, "the second receiver was told");
            compare(H.findAll(page, n => n.text === "Cancelled").length, 2);
            verify(H.findText(page, "Close"));
        }

        // A send to one device and one to several never run at once: each refuses while the
        // other runs, with a notice.
        function test_oneSendAtATime() {
            Rig.addPeer("fp-silent", "Silent", "", "desktop", Rig.silentPort());
            Rig.addReceiver("Group");
            selectionModel.addMessage("hi");
            verify(groupProgress.prepare(["group-fp-0"]));
            groupProgress.start();
            tryVerify(() => Rig.receiverAtHasProposal(0), 5000);
            verify(!sendProgress.prepare("fp-silent"));
            compare(sendNotices.count, 1);
            verify(String(sendNotices.signalArguments[0][0]).indexOf("several devices") >= 0);
            verify(groupProgress.prepare(["group-fp-0"]), "the running group's page opens again");
            compare(notices.signalArguments[0][0], "A send to several devices is still running");
            groupProgress.cancelAll();
            tryCompare(groupProgress, "finished", true, 5000);

            verify(sendProgress.prepare("fp-silent"));
            sendProgress.start();
            tryCompare(sendProgress, "status", "preparing");
            notices.clear();
            verify(!groupProgress.prepare(["group-fp-0"]));
            compare(notices.signalArguments[0][0], "Wait until the current send ends, or cancel it");
            sendProgress.cancel();
            tryCompare(sendProgress, "status", "cancelled", 5000);
        }

        // A peer's long name, markup and all, is one line of plain text cut at the row's end.
        function test_longName() {
            const alias = "<b>Bold</b> " + "W".repeat(200);
            Rig.addPeer("fp-long", alias, "", "mobile", Rig.silentPort());
            selectionModel.addMessage("hi");
            verify(groupProgress.prepare(["fp-long"]));
            const page = createTemporaryObject(groupPage, root, { width: 420 });
            const name = H.findText(page, alias);
            verify(name, "the name as sent");
            compare(name.textFormat, Text.PlainText);
            verify(name.truncated, "cut at the row's end");
            verify(name.mapToItem(page, name.width, 0).x <= page.width - 24);
            compare(H.findText(page, "Sending to 1 device").textFormat, Text.PlainText);
        }
    }
}
