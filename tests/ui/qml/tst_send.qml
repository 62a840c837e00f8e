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

    Component { id: sendTab; SendTab { width: 700; height: 1400 } }
    Component { id: progressPage; ProgressPage { width: 700; height: 900 } }
    SignalSpy { id: sendNotices; target: SendProgress; signalName: "notice" }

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
            Rig.addPeer("own", "Me", "", "desktop");
            NearbyDevices.togglePin("fp-b");
            NearbyDevices.togglePin("fp-a");
            tryCompare(NearbyDevices, "count", 3);
            compare(tiles(tab), ["Alpha", "beta", "aardvark"]);
            verify(H.findText(tab, "Pixel 8 · 127.0.0.1"));
            verify(!H.findText(tab, "No devices found"));
            NearbyDevices.togglePin("fp-a");
            NearbyDevices.togglePin("fp-b");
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
            verify(!SendProgress.prepare("fp-a"));
            compare(sendNotices.signalArguments[0][0], "Select files or a message first");
        }

        function test_deviceGoneBeforeTheClick() {
            Selection.addMessage("hi");
            verify(!SendProgress.prepare("fp-gone"));
            compare(sendNotices.signalArguments[0][0], "This device is no longer available. Refresh the list and try again.");
        }

        function test_failedSend() {
            Rig.addPeer("fp-a", "Alpha", "", "mobile", Rig.closedPort());
            Selection.addMessage("hi");
            verify(SendProgress.prepare("fp-a"));
            const page = createTemporaryObject(progressPage, root);
            verify(H.findText(page, "Sending to Alpha"));
            tryCompare(SendProgress, "status", "failed", 10000);
            const sentence = SendProgress.errorText;
            verify(sentence.length > 0);
            verify(H.findText(page, sentence), "the friendly sentence is shown: " + sentence);
            verify(!H.findText(page, "Cancel transfer"));
            verify(H.findText(page, "Close"));
            compare(Selection.count, 1, "the selection stays for another try");
            SendProgress.start();
            wait(100);
            compare(SendProgress.status, "failed", "a second start does not send again");
        }
    }
}
