import QtQuick
import QtQuick.Controls
import QtTest
import Tembrix
import TembrixTest
import "helpers.js" as H

Item {
    id: root

    width: 700
    height: 2200

    Component { id: historyTab; HistoryTab { width: 700; height: 2200 } }
    Component { id: settingsTab; SettingsTab { width: 700; height: 2200 } }
    // Both follow the settings tab made last: each tab has its own controller.
    SignalSpy { id: saved; signalName: "saved" }
    SignalSpy { id: resetDone; signalName: "resetDone" }

    TestCase {
        name: "HistoryAndSettings"
        when: windowShown

        function init() {
            Rig.reset();
            Rig.clearHistory();
            saved.clear();
            resetDone.clear();
        }

        function openSettings() {
            const tab = createTemporaryObject(settingsTab, root);
            saved.target = tab.controller;
            resetDone.target = tab.controller;
            return tab;
        }

        function cards(tab) {
            return H.findAll(tab, n => n.expanded !== undefined && n.directionColor !== undefined);
        }

        function chip(tab, label) {
            return H.findAll(tab, n => n.text === label && n.selected !== undefined)[0];
        }

        function test_filterAndEmptyState() {
            Rig.addHistory(false, "Kim", "completed", 0);
            Rig.addHistory(false, "Lee", "declined", 1);
            const tab = createTemporaryObject(historyTab, root);
            compare(cards(tab).length, 2);
            verify(H.findText(tab, "1 file(s) · 1.5 KB · Today " + Qt.formatTime(new Date(), "hh:mm")) !== null
                   || cards(tab)[1].subtitle.indexOf("Today ") > 0, "today's entry is dated Today");
            verify(cards(tab)[0].subtitle.indexOf("Yesterday ") > 0 || cards(tab)[1].subtitle.indexOf("Yesterday ") > 0);
            mouseClick(chip(tab, "Sent"));
            compare(cards(tab).length, 0);
            verify(H.findText(tab, "No transfers yet"));
            verify(H.findText(tab, "Sent and received files will appear here."));
            verify(H.findText(tab, "Clear"), "Clear is offered while any history exists");
            mouseClick(chip(tab, "Received"));
            compare(cards(tab).length, 2);
            verify(H.findText(tab, "Declined"));
        }

        function test_entryDetails() {
            const saved = Rig.makeFile("kept.pdf", 10).toString().substring(7);
            Rig.addHistory(true, "Sent-to", "failed", 3, "Could not reach the other device. Make sure it is on and on the same network.", saved);
            Rig.addHistory(false, "From", "completed", 0, "", saved);
            const tab = createTemporaryObject(historyTab, root);
            const [received, sent] = cards(tab);
            compare(sent.alias, "Sent-to");
            mouseClick(H.findText(sent, "Sent-to"));
            verify(sent.expanded);
            verify(!H.findText(sent, "Click a file to open it."), "never for a sent entry");
            verify(H.findText(sent, "Failed"));
            verify(H.findText(sent, "10.0.0.7"));
            verify(sent.errorText.length > 0);
            verify(H.findText(sent, sent.errorText), "the friendly sentence under the files");
            mouseClick(H.findText(received, "From"));
            verify(H.findText(received, "Click a file to open it."));
            const date = sent.when;
            verify(/^\d{4}-\d\d-\d\d \d\d:\d\d$/.test(date), "an older entry shows its full date: " + date);
        }

        // A card builds its file rows only when opened, and only those in view.
        function test_bigEntryStaysCheap() {
            Rig.addBigHistory(1000);
            const tab = createTemporaryObject(historyTab, root);
            const tiles = () => H.findAll(tab, n => n.fileName !== undefined && n.showProgress !== undefined).length;
            compare(tiles(), 0, "a closed card makes no rows");
            mouseClick(H.findAll(tab, n => n.expanded !== undefined && n.directionColor !== undefined)[0].children[0]);
            tryVerify(() => tiles() > 0);
            verify(tiles() < 60, tiles() + " rows made for 1000 files");
        }

        function test_clearNeedsConfirmation() {
            Rig.addHistory(false, "Kim", "completed", 0);
            const tab = createTemporaryObject(historyTab, root);
            mouseClick(H.findText(tab, "Clear"));
            const dialog = tab.clearDialog;
            tryCompare(dialog, "opened", true);
            mouseClick(H.findText(dialog.contentItem, "Cancel"));
            tryCompare(dialog, "visible", false);
            compare(Rig.historyCount(), 1);
            mouseClick(H.findText(tab, "Clear"));
            tryCompare(dialog, "opened", true);
            mouseClick(H.findAll(dialog.contentItem, n => n.text === "Clear" && n.variant !== undefined)[0]);
            compare(Rig.historyCount(), 0);
            tryVerify(() => H.findText(tab, "No transfers yet") !== null);
        }

        function field(tab, name) {
            return H.findAll(tab, n => n.Accessible.name === name && n.outlineWidth !== undefined)[0];
        }

        // A refused port gives way to the one in force, in the field, with the reason under it;
        // Enter in a field saves as the button does, the receiver moving with the port.
        function test_portRules_data() {
            return [
                { tag: "below 1024", typed: "80",
                  reason: "Port 80 cannot be used: choose one from 1024 to 65535. Tembrix stays on port %1." },
                { tag: "above 65535", typed: "70000",
                  reason: "Port 70000 cannot be used: choose one from 1024 to 65535. Tembrix stays on port %1." },
                { tag: "not a number", typed: "abc",
                  reason: "The port must be a number from 1024 to 65535. Tembrix stays on port %1." },
                { tag: "empty", typed: "",
                  reason: "The port must be a number from 1024 to 65535. Tembrix stays on port %1." },
            ];
        }

        function test_portRules(data) {
            verify(Rig.startServer());
            const port = Rig.port();
            const tab = openSettings();
            const refused = createTemporaryObject(spy, root, { target: tab.controller, signalName: "portRefused" });
            const portField = field(tab, "Port");
            compare(portField.text, String(port));
            portField.text = data.typed;
            mouseClick(H.findText(tab, "Save settings"));
            tryCompare(saved, "count", 1, 5000);
            compare(Rig.port(), port, "the port stays");
            verify(Rig.serverRunning());
            compare(portField.text, String(port), "the field shows the port in force");
            const reason = data.reason.replace("%1", port);
            compare(refused.count, 1);
            compare(refused.signalArguments[0][0], reason);
            verify(H.findText(tab, reason), "the reason is shown under the field");
            compare(portField.Accessible.description, reason);

            // Enter saves: the new port is stored and the receiver is on it.
            const next = Rig.closedPort();
            portField.forceActiveFocus();
            portField.text = String(next);
            keyClick(Qt.Key_Return);
            tryCompare(saved, "count", 2, 5000);
            compare(Rig.port(), next);
            verify(Rig.serverRunning());
            compare(portField.text, String(next));
            verify(!H.findText(tab, reason), "the reason goes with a port that was taken");
        }

        // The fields are outlined like fields, the outline thicker and in the accent with focus.
        function test_fieldsAreOutlined() {
            const tab = openSettings();
            for (const name of ["Device name", "Port"]) {
                const f = field(tab, name);
                verify(f, name);
                verify(f.background.border.width >= 1, name + " has an outline");
                verify(!Qt.colorEqual(f.background.border.color, f.background.color), name + " outline shows");
                f.forceActiveFocus();
                tryVerify(() => f.activeFocus);
                verify(f.background.border.width > 1, name + " outline thickens with focus");
                verify(Qt.colorEqual(f.background.border.color, Theme.primary), name + " outline in the accent");
            }
            const name = field(tab, "Device name");
            name.text = "";
            compare(name.placeholderText, "My computer");
        }

        // The switch is saved with the rest, not on its own: nothing changes until Save.
        function test_httpsIsSavedWithTheRest() {
            const tab = openSettings();
            const toggle = H.findAll(tab, n => n.Accessible.name === "Encrypt traffic (HTTPS)" && n.checked !== undefined)[0];
            verify(!toggle.checked);
            try {
                mouseClick(toggle);
                verify(toggle.checked);
                compare(tab.controller.https, false, "not stored before Save");
                mouseClick(H.findText(tab, "Save settings"));
                tryCompare(saved, "count", 1, 5000);
                compare(tab.controller.https, true);
                verify(toggle.checked, "the switch shows what is in force");
            } finally {
                // The rig's identity cannot serve TLS: back to plain HTTP for the other tests.
                tab.controller.save(tab.controller.alias, String(tab.controller.port), false);
                tryCompare(tab.controller, "https", false, 5000);
                tryCompare(tab.controller, "saving", false, 5000);
                Rig.stopServer();
            }
        }

        // A port another program holds: the old one is kept and keeps working.
        function test_takenPortIsGivenUp() {
            verify(Rig.startServer());
            const port = Rig.port();
            const taken = Rig.holdPort();
            verify(taken > 0);
            const tab = openSettings();
            const refused = createTemporaryObject(spy, root, { target: tab.controller, signalName: "portRefused" });
            const portField = H.findAll(tab, n => n.Accessible.name === "Port" && n.inputMethodHints !== undefined)[0];
            portField.text = String(taken);
            mouseClick(H.findText(tab, "Save settings"));
            tryCompare(saved, "count", 1, 10000);
            compare(refused.count, 1);
            compare(refused.signalArguments[0][0], "Port " + taken + " is already in use on this device. Tembrix stays on port " + port + ".");
            compare(Rig.port(), port);
            verify(Rig.serverRunning());
            compare(portField.text, String(port));
        }

        Component { id: spy; SignalSpy {} }

        function test_trustedDevices() {
            Rig.trust("zz-not-nearby");
            Rig.addPeer("aa-near", "Kim's Pixel", "", "mobile");
            Rig.trust("aa-near");
            const tab = openSettings();
            const titles = tab.controller.trustedDevices.map(d => d.title);
            compare(titles, ["Kim's Pixel", "zz-not-nearby"]);
            verify(H.findText(tab, "zz-not-nearby"));
            const remove = H.findAll(tab, n => n.Accessible.name === "Remove trust for zz-not-nearby")[0];
            mouseClick(remove);
            compare(tab.controller.trustedDevices.length, 1);
            tab.controller.removeTrust("aa-near");
            verify(H.findText(tab, "Right-click or long-press a device on the Send tab and choose “Trust device” to auto-accept incoming files."));
        }

        function test_reset() {
            Rig.trust("someone");
            Rig.addHistory(false, "Kim", "completed", 0);
            const before = Rig.fingerprint();
            const tab = openSettings();
            const nameField = H.findAll(tab, n => n.Accessible.name === "Device name" && n.placeholderText !== undefined)[0];
            nameField.text = "typed, not saved";
            mouseClick(H.findText(tab, "Reset app"));
            const dialog = tab.resetDialog;
            tryCompare(dialog, "opened", true);
            mouseClick(H.findAll(dialog.contentItem, n => n.text === "Reset" && n.variant !== undefined)[0]);
            tryCompare(resetDone, "count", 1, 20000);
            verify(Rig.fingerprint() !== before);
            compare(Rig.historyCount(), 0);
            compare(nameField.text, tab.controller.alias);
            compare(H.findAll(tab, n => n.Accessible.name === "Port" && n.inputMethodHints !== undefined)[0].text, "53317");
            compare(tab.controller.trustedDevices.length, 0);
        }
    }
}
