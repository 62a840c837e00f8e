import QtQuick
import QtQuick.Controls
import QtTest
import Tembrix
import TembrixTest
import "helpers.js" as H

// The browser link's sheet over its controller: the controller is put in the states the service
// reports (a share over HTTPS with browsers at the door, a receive with a PIN, a start that
// failed), and the sheet is driven by mouse, keyboard and the accessibility actions.
Item {
    id: root

    width: 1000
    height: 820

    WebShareController { id: webShare; services: App.services }

    Component {
        id: frame
        Rectangle { color: Theme.background }
    }
    Component {
        id: sheetComponent
        WebShareSheet { controller: webShare }
    }

    SignalSpy { id: attention; target: webShare; signalName: "attentionWanted" }
    SignalSpy { id: notices; target: webShare; signalName: "notice" }

    readonly property string fp: "3f9a0c77e21b54d8aa10ff3c6e8b9d2047a1c5e9b0d3f6a8c2e4b7d9f1a3c5e7"
    readonly property var hostileKind: "<b>Chrome</b>\u202Eexe.\u0007 on\n\nAndroid " + "x".repeat(200)

    function shareState(extra) {
        return Object.assign({
            mode: "share",
            links: ["https://192.168.1.20:53320/s/k3J9qPz", "https://10.0.0.4:53320/s/k3J9qPz"],
            https: true,
            fingerprint: root.fp,
            shared: [{ name: "holiday-photo.jpg", size: 2400000 }, { name: "notes.txt", size: 1000 }],
            waiting: [
                { id: "r1", address: "::ffff:192.168.1.31", kind: "Safari on iPhone" },
                { id: "r2", address: "192.168.1.77", kind: root.hostileKind }
            ]
        }, extra || {});
    }

    TestCase {
        name: "WebShare"
        when: windowShown

        function init() {
            Rig.reset();
            Rig.showWebState(webShare, { mode: "off" });
            attention.clear();
            notices.clear();
        }

        function openSheet(width, state) {
            const back = createTemporaryObject(frame, root, { width: width, height: root.height });
            Rig.showWebState(webShare, state);
            const sheet = createTemporaryObject(sheetComponent, root, { parent: back, requestedMode: state.mode === "off" ? "share" : state.mode });
            sheet.open();
            tryCompare(sheet, "opened", true);
            return { back: back, sheet: sheet };
        }

        function requestRows(sheet) {
            return H.findAll(sheet.contentItem, n => n.objectName === "webShareRequest");
        }

        function button(item, name) {
            return H.findAll(item, n => n.Accessible.name === name && n.clicked !== undefined)[0];
        }

        // Text from a browser reaches the screen as one bounded line of plain characters.
        function test_peerText_data() {
            return [
                { tag: "controls and format characters", text: "Fire\u0000fox\u200B on\u202E Linux\u0007", limit: 60, expected: "Firefox on Linux" },
                { tag: "line breaks as one space", text: "Chrome\r\n\n\ton   Android\n", limit: 60, expected: "Chrome on Android" },
                { tag: "cut with an ellipsis", text: "abcdefghij", limit: 5, expected: "abcd\u2026" },
                { tag: "exactly the limit", text: "abcde", limit: 5, expected: "abcde" },
                { tag: "never half a pair", text: "ab\uD83D\uDE00\uD83D\uDE00cd", limit: 4, expected: "ab\uD83D\uDE00\u2026" },
                { tag: "a lone half dropped", text: "a\uD83Db", limit: 10, expected: "ab" },
                { tag: "markup stays text", text: "<img src=x>", limit: 60, expected: "<img src=x>" }
            ];
        }

        function test_peerText(data) {
            compare(Rig.webPeerText(data.text, data.limit), data.expected);
        }

        function test_addressAndFingerprint() {
            compare(Rig.webPeerAddress("::ffff:192.168.1.31"), "192.168.1.31");
            compare(Rig.webPeerAddress("fe80::1%eth0"), "fe80::1%eth0");
            compare(Rig.webPeerAddress("10.0.0.2\u202E"), "10.0.0.2");
            const grouped = Rig.webFingerprint(root.fp);
            compare(grouped.split(":").length, 32);
            compare(grouped.slice(0, 8), "3F:9A:0C");
            compare(grouped.replace(/:/g, "").toLowerCase(), root.fp);
            // Not a digest: shown as it is, as plain text.
            compare(Rig.webFingerprint("zz\nzz"), "zz zz");
        }

        // A share over HTTPS at both widths: the link as selectable text and as its QR code, the
        // other addresses, the fingerprint as browsers group it, the files on offer and the
        // browsers at the door as plain, bounded text.
        function test_shareSheet_data() {
            return [{ tag: "narrow", width: 420 }, { tag: "wide", width: 1000 }];
        }

        function test_shareSheet(data) {
            const s = openSheet(data.width, shareState());
            const sheet = s.sheet;
            verify(sheet.width <= data.width);
            compare(sheet.wide, data.width >= 720);
            compare(sheet.title, "Share via link");
            const link = H.findAll(sheet.contentItem, n => n.objectName === "webShareLink")[0];
            compare(link.text, "https://192.168.1.20:53320/s/k3J9qPz");
            verify(link.selectByMouse && link.readOnly);
            const code = H.findAll(sheet.contentItem, n => n.modules !== undefined)[0];
            compare(code.text, link.text);
            verify(code.modules > 0);
            verify(H.findText(sheet.contentItem, "On another network: https://10.0.0.4:53320/s/k3J9qPz"));
            verify(H.findText(sheet.contentItem, Rig.webFingerprint(root.fp)));
            const status = H.findAll(sheet.contentItem, n => n.objectName === "webShareStatus")[0];
            compare(status.text, "Sharing 2 files · 2.3 MB");

            const rows = requestRows(sheet);
            compare(rows.length, 2);
            verify(H.findText(rows[0], "Safari on iPhone"));
            verify(H.findText(rows[0], "192.168.1.31"));
            const kinds = H.findAll(rows[1], n => n.textFormat !== undefined && n.text.indexOf("Chrome") >= 0);
            compare(kinds.length, 1);
            compare(kinds[0].textFormat, Text.PlainText);
            verify(kinds[0].text.startsWith("<b>Chrome</b>exe. on Android x"), kinds[0].text);
            compare(kinds[0].text.length, 60);
            // One line, elided inside the row: the buttons stay on the sheet.
            compare(kinds[0].lineCount, 1);
            const allow = button(rows[1], "Allow " + kinds[0].text + " at 192.168.1.77");
            verify(allow);
            verify(allow.x + allow.width <= rows[1].width + 1);
            verify(H.findText(sheet.footer, "Stop sharing"));
        }

        // Allow and Deny answer one browser each, by mouse or the screen reader's press action;
        // the row goes at once and stays gone while the service still lists it.
        function test_answers() {
            const s = openSheet(1000, shareState({ waiting: [
                { id: "r1", address: "192.168.1.31", kind: "Safari on iPhone" },
                { id: "r2", address: "192.168.1.77", kind: "Firefox on Linux" },
                { id: "r3", address: "192.168.1.78", kind: "Chrome on Android" }] }));
            compare(requestRows(s.sheet).length, 3);
            mouseClick(button(s.sheet.contentItem, "Deny Firefox on Linux at 192.168.1.77"));
            compare(webShare.waiting.map(w => w.id), ["r1", "r3"]);
            verify(AccessAction.perform(button(s.sheet.contentItem, "Allow Chrome on Android at 192.168.1.78"), "Press"));
            compare(webShare.waiting.map(w => w.id), ["r1"]);
            tryCompare(requestRows(s.sheet), "length", 1);
            // The service has not caught up yet: the answered rows do not come back.
            Rig.showWebState(webShare, shareState({ waiting: [
                { id: "r1", address: "192.168.1.31", kind: "Safari on iPhone" },
                { id: "r3", address: "192.168.1.78", kind: "Chrome on Android" }] }));
            compare(webShare.waiting.map(w => w.id), ["r1"]);
            webShare.answer("r3", true); // answered before: nothing
            webShare.answer("nobody", true);
            compare(webShare.waiting.map(w => w.id), ["r1"]);
        }

        // The window brings the sheet up when a share begins or a browser starts waiting, and
        // only then.
        function test_attention() {
            Rig.showWebState(webShare, shareState({ waiting: [] }));
            compare(attention.count, 1);
            Rig.showWebState(webShare, shareState({ waiting: [], admitted: ["192.168.1.5"] }));
            compare(attention.count, 1);
            Rig.showWebState(webShare, shareState());
            compare(attention.count, 2);
            Rig.showWebState(webShare, shareState({ waiting: [{ id: "r2", address: "192.168.1.77", kind: "x" }] }));
            compare(attention.count, 2);
            // Other files on offer: a new share.
            Rig.showWebState(webShare, shareState({ waiting: [], shared: [{ name: "b.bin", size: 1 }] }));
            compare(attention.count, 3);
            Rig.showWebState(webShare, { mode: "off" });
            compare(attention.count, 3);
        }

        // Over the real server on loopback: the link answers a browser, which waits at the door
        // (and the sheet asks) until Allow lets it see the files. Escape only hides the sheet: a
        // phone may be mid-download, so the link stays open. A PIN set in the sheet starts anew,
        // and browsers then type it instead of waiting; "Stop sharing" ends it all.
        function test_realShare() {
            const agent = "Mozilla/5.0 (X11; Linux x86_64; rv:115.0) Gecko/20100101 Firefox/115.0";
            Rig.webSetup();
            Rig.selectFiles(["report.pdf", "song.mp3"]);
            const back = createTemporaryObject(frame, root, { width: 1000, height: root.height });
            const sheet = createTemporaryObject(sheetComponent, root, { parent: back });
            verify(webShare.shareSelection());
            sheet.open();
            tryCompare(webShare, "active", true, 5000);
            tryCompare(webShare, "busy", false, 5000);
            compare(webShare.mode, "share");
            compare(attention.count, 1);
            const link = webShare.link;
            verify(link.startsWith("http://127.0.0.1:"), link);
            compare(H.findAll(sheet.contentItem, n => n.objectName === "webShareLink")[0].text, link);

            const first = Rig.webGet(link, agent);
            compare(first.status, 200);
            verify(first.body.indexOf("report.pdf") < 0, "a file shown before the user let the browser in");
            tryVerify(() => requestRows(sheet).length === 1, 5000);
            compare(attention.count, 2);
            const waiting = webShare.waiting[0];
            compare(waiting.address, "127.0.0.1");
            verify(waiting.kind.indexOf("Firefox") >= 0, waiting.kind);

            sheet.forceActiveFocus();
            keyClick(Qt.Key_Escape);
            tryCompare(sheet, "visible", false);
            verify(webShare.active);
            sheet.open();
            tryCompare(sheet, "opened", true);
            verify(AccessAction.perform(button(sheet.contentItem, "Allow " + waiting.kind + " at 127.0.0.1"), "Press"));
            tryCompare(webShare, "admittedCount", 1, 5000);
            compare(requestRows(sheet).length, 0);
            verify(H.findText(sheet.contentItem, "Nobody else is waiting. 1 browser is in."));
            const admitted = Rig.webGet(link, agent);
            compare(admitted.status, 200);
            verify(admitted.body.indexOf("report.pdf") >= 0 && admitted.body.indexOf("song.mp3") >= 0, admitted.body);

            const pin = H.findAll(sheet.contentItem, n => n.Accessible.name === "PIN" && n.echoMode !== undefined)[0];
            pin.forceActiveFocus();
            for (const c of "4711")
                keyClick(c);
            keyClick(Qt.Key_Return);
            tryCompare(webShare, "pinRequired", true, 5000);
            tryCompare(webShare, "busy", false, 5000);
            compare(pin.text, "");
            compare(webShare.admittedCount, 0);
            const newLink = webShare.link;
            const asked = Rig.webGet(newLink, agent);
            verify(asked.status === 200 || asked.status === 401 || asked.status === 403, asked.status);
            verify(asked.body.indexOf("report.pdf") < 0, "a file shown without the PIN");
            wait(200);
            compare(webShare.waiting.length, 0);

            mouseClick(button(sheet.footer, "Stop sharing"));
            tryCompare(webShare, "active", false, 5000);
            tryCompare(sheet, "visible", false);
            compare(Rig.webGet(newLink, agent).status, 0);
        }

        // Tab goes round every control of the sheet, each with a name and its focus shown.
        function test_keyboard() {
            const s = openSheet(1000, shareState());
            s.sheet.forceActiveFocus();
            const seen = [];
            for (let i = 0; i < 20; ++i) {
                keyClick(Qt.Key_Tab);
                const item = root.Window.activeFocusItem;
                verify(item, "something has focus");
                const name = item.Accessible.name;
                verify(name !== "", "a focused control without a name: " + item);
                if (seen.includes(name))
                    break;
                seen.push(name);
                if (item.visualFocus !== undefined)
                    verify(item.visualFocus, name + " shows its focus");
            }
            for (const expected of ["Close", "https://192.168.1.20:53320/s/k3J9qPz", "Copy link", "Certificate fingerprint", "PIN",
                                    "Allow Safari on iPhone at 192.168.1.31", "Stop sharing"])
                verify(seen.includes(expected), expected + " in " + JSON.stringify(seen));
        }

        // A receive with a PIN: nobody waits to be let in, the PIN can change or go; a start that
        // failed says why and offers another try, and nothing to stop.
        function test_receiveAndFailure() {
            const s = openSheet(420, { mode: "receive", links: ["http://192.168.1.20:53320/r/Xq81"], pinRequired: true, admitted: ["192.168.1.31"] });
            compare(s.sheet.title, "Receive from a browser");
            verify(H.findText(s.sheet.contentItem, "Browsers with the PIN come in without asking. 1 browser is in."));
            verify(H.findText(s.sheet.contentItem, "Remove PIN"));
            verify(!H.findText(s.sheet.contentItem, "Secure link: the browser should show this certificate fingerprint (SHA-256)"));
            const use = H.findAll(s.sheet.contentItem, n => n.text === "Change PIN" && n.clicked !== undefined)[0];
            verify(!use.enabled, "no PIN typed");
            verify(H.findText(s.sheet.footer, "Stop receiving"));

            Rig.showWebState(webShare, { mode: "off", error: "Port 53320 and the ten above it are taken." });
            const status = H.findAll(s.sheet.contentItem, n => n.objectName === "webShareStatus")[0];
            compare(status.text, "Port 53320 and the ten above it are taken.");
            verify(H.findText(s.sheet.contentItem, "Try again"));
            verify(!H.findText(s.sheet.footer, "Stop receiving"));
            verify(H.findText(s.sheet.footer, "Close"));
        }

        // Sharing nothing starts nothing and says why.
        function test_shareNothing() {
            verify(!webShare.shareSelection());
            compare(notices.count, 1);
            compare(notices.signalArguments[0][0], "Select files or a message first");
            compare(webShare.busy, false);
        }

        function test_screenshots() {
            if (Rig.shotDir() === "")
                skip("TEMBRIX_UI_SHOTS is not set");
            const states = {
                "share": shareState(),
                "receive-pin": { mode: "receive", links: ["http://192.168.1.20:53320/r/Xq81"], pinRequired: true, admitted: ["192.168.1.31", "192.168.1.32"] },
                "failed": { mode: "off", error: "Port 53320 and the ten above it are taken." }
            };
            for (const name in states) {
                for (const w of [420, 1000]) {
                    const s = openSheet(w, states[name]);
                    wait(300);
                    grabImage(s.back).save(Rig.shotDir() + "/web-share-" + Rig.scheme() + "-" + name + "-" + w + ".png");
                    s.sheet.close();
                    s.sheet.destroy();
                    s.back.destroy();
                }
            }
        }
    }
}
