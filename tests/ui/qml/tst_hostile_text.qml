import QtQuick
import QtQuick.Controls
import QtTest
import Tembrix
import TembrixTest
import "helpers.js" as H

// Text from peers and from files is shown as text: markup in an alias, a device model, a file
// name or a message is never rendered (an <img> would fetch its source with no click, a <font>
// could forge a badge), and notifications escape it where the desktop would render it.
Item {
    id: root

    width: 1000
    height: 820

    // Port 9 on loopback: should anything fetch the image, it reaches nobody.
    readonly property string img: "<img src=\"http://127.0.0.1:9/x.png\">"
    readonly property string badge: "<font color=green>(verified)</font>"
    readonly property string alias: img + "Kim" + badge
    readonly property string fileName: "<font color=red>report.pdf"

    // A view of the selection, as the send tab has one.
    SelectionModel { id: selectionModel; services: App.services }

    Component { id: sendTab; SendTab {} }
    Component { id: prompt; ReceivePage {} }
    Component { id: historyTab; HistoryTab {} }
    // The send the progress page shows, as the window has one.
    SendProgress { id: sendProgress; services: App.services }
    Component { id: progressPage; ProgressPage { send: sendProgress } }

    TestCase {
        name: "HostileText"
        when: windowShown

        function init() {
            Rig.reset();
        }

        function cleanup() {
            Rig.stopServer();
        }

        // Every text item under `item` that holds markup shows it as plain text, and each of
        // `shown` is among them, as given.
        function expectLiteral(item, shown) {
            const marked = H.findAll(item, n => n.textFormat !== undefined && typeof n.text === "string"
                                                && n.text.indexOf("<") >= 0);
            for (const text of shown)
                verify(marked.some(n => n.text.indexOf(text) >= 0), "not shown: " + text);
            const rendered = marked.filter(n => n.textFormat !== Text.PlainText).map(n => n.text);
            compare(rendered, [], "text items that render markup");
        }

        function test_everyTextItemSetsItsFormat() {
            compare(Rig.textsWithoutFormat(), []);
        }

        function test_sendTab() {
            Rig.addPeer("fp-h", root.alias, "<i>Pixel</i>", "mobile");
            selectionModel.addDropped([Rig.makeFile(root.fileName, 10)]);
            selectionModel.addMessage(root.badge);
            tryCompare(selectionModel, "count", 2);
            const tab = createTemporaryObject(sendTab, root, { width: 1000, height: 820 });
            tryVerify(() => H.findAll(tab, n => n.alias === root.alias).length > 0, 5000);
            expectLiteral(tab, [root.alias, "<i>Pixel</i>", root.fileName, root.badge]);
        }

        function test_prompt() {
            verify(Rig.startServer());
            Rig.propose(root.alias, 1, root.fileName);
            tryVerify(() => App.incoming.proposalFileCount === 1, 5000);
            const page = createTemporaryObject(prompt, root, { width: 1000, height: 820,
                                                               sessionId: App.incoming.proposalSessionId, prompt: App.incoming });
            tryVerify(() => H.findAll(page, n => n.text === root.fileName).length > 0, 5000);
            expectLiteral(page, [root.alias, root.fileName]);
        }

        function test_history() {
            Rig.clearHistory();
            Rig.addHistory(false, root.alias, "completed", 0);
            const tab = createTemporaryObject(historyTab, root, { width: 1000, height: 820 });
            tryVerify(() => H.findAll(tab, n => n.text === root.alias).length > 0, 5000);
            expectLiteral(tab, [root.alias]);
            Rig.clearHistory();
        }

        function test_progressPage() {
            Rig.addPeer("fp-p", root.alias, "", "mobile", Rig.silentPort());
            selectionModel.addDropped([Rig.makeFile(root.fileName, 10)]);
            tryCompare(selectionModel, "count", 1);
            verify(sendProgress.prepare("fp-p"));
            const page = createTemporaryObject(progressPage, root, { width: 1000, height: 820 });
            tryVerify(() => H.findAll(page, n => n.text === "Sending to " + root.alias).length > 0, 5000);
            expectLiteral(page, ["Sending to " + root.alias]);
            sendProgress.cancel();
            tryCompare(sendProgress, "status", "cancelled", 5000);
        }

        function test_notificationBody_data() {
            return [
                { tag: "markup escaped", text: root.alias + " wants to send you 1 file(s)", markup: true,
                  body: "&lt;img src=&quot;http://127.0.0.1:9/x.png&quot;&gt;Kim&lt;font color=green&gt;(verified)&lt;/font&gt; wants to send you 1 file(s)" },
                { tag: "server without markup", text: "<b>Kim</b> & Lee", markup: false, body: "<b>Kim</b> & Lee" },
                { tag: "line breaks and controls", text: "Kim\nAccepted\t\u001b[2J", markup: false, body: "Kim Accepted  [2J" },
                { tag: "bidi override", text: "Kim\u202Efdp.exe", markup: false, body: "Kimfdp.exe" },
                { tag: "capped", text: "A".repeat(5000), markup: true, body: "A".repeat(200) + "\u2026" },
                { tag: "200 kept whole", text: "A".repeat(200), markup: false, body: "A".repeat(200) },
                { tag: "cap before escaping", text: "<".repeat(300), markup: true, body: "&lt;".repeat(200) + "\u2026" },
                { tag: "emoji not split", text: "A".repeat(199) + "\u{1F4BB}\u{1F4BB}", markup: false,
                  body: "A".repeat(199) + "\u{1F4BB}\u2026" },
            ];
        }

        function test_notificationBody(data) {
            compare(Rig.notificationBody(data.text, data.markup), data.body);
        }
    }
}
