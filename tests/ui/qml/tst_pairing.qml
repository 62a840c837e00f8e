import QtQuick
import QtQuick.Controls
import QtTest
import Tembrix
import TembrixTest
import "helpers.js" as H

// The pair device page over real services: a second device on loopback to pair with, codes
// drawn by the page's own QR item and read back from image files and the clipboard.
Item {
    id: root

    width: 800
    height: 700

    readonly property string invalidText: "Enter a valid IP or IP:port (e.g. 192.168.1.5:53317)"
    readonly property string notFoundText: "No Tembrix device found at that address."
    readonly property string unreachableText: "Could not reach that device. Check IP, port, and Wi\u2011Fi."

    Component {
        id: stackComponent

        StackView {
            anchors.fill: parent
            initialItem: Item {}
        }
    }
    Component { id: pageComponent; PairDevicePage {} }
    Component { id: cameraComponent; CameraScanner { width: 320; height: 240 } }
    Component {
        id: codeComponent

        // The code as the My QR tab shows it: 220 wide on a white panel.
        Rectangle {
            property alias text: code.text

            width: 260
            height: 260
            color: "white"

            QrCode {
                id: code

                anchors.centerIn: parent
                width: 220
                height: 220
            }
        }
    }

    SignalSpy { id: pairedSpy; signalName: "paired" }
    // Both follow the page opened last: each page has its own controller.
    SignalSpy { id: noticeSpy; signalName: "notice" }

    TestCase {
        name: "Pairing"
        when: windowShown

        property var view: null
        property var pairing: null
        property int shots: 0

        function init() {
            Rig.reset();
            Rig.pairingSetup([], 300);
            noticeSpy.clear();
        }

        function cleanup() {
            verify(Rig.pairingSettled(10000), "a pairing attempt still runs");
        }

        // The page pushed above a first item, as the application does.
        function openPage(tab) {
            view = createTemporaryObject(stackComponent, root);
            const page = view.push(pageComponent, {}, StackView.Immediate);
            pairedSpy.target = page;
            pairedSpy.clear();
            pairing = page.controller;
            noticeSpy.target = pairing;
            noticeSpy.clear();
            // Without a camera the page opens on My QR; the cases start on the scan tab unless
            // they ask for another one, or for the page as it opens ("as opened").
            if (tab !== "as opened")
                page.currentTab = tab === undefined ? 0 : tab;
            return page;
        }

        function link(ip, port, fp, alias) {
            return "tembrix://pair?v=2.1&ip=" + ip + "&port=" + port + "&fp=" + fp + "&alias=" + alias + "&https=0";
        }

        // The receiver up on loopback and neither listed nor remembered.
        function receiver() {
            Rig.startReceiver(false);
            Rig.forgetPeers();
            compare(Rig.listedPeers(), []);
            return Rig.receiverPort();
        }

        // `text` as a QR code in a PNG file, drawn by the QR item.
        function codeImage(text) {
            const item = createTemporaryObject(codeComponent, root, { text: text });
            const path = Rig.path("code-" + (++shots) + ".png");
            const image = grabImage(item);
            image.save(path);
            item.destroy();
            return path;
        }

        function fileUrl(path) {
            return "file://" + path;
        }

        function field(page) {
            return H.findAll(page, n => n.placeholderText === "192.168.1.5 or 192.168.1.5:53317")[0];
        }

        function connectButton(page) {
            return H.findAll(page, n => n.text === "Connect" && n.variant !== undefined)[0];
        }

        function typeAndConnect(page, text) {
            field(page).text = text;
            mouseClick(connectButton(page));
        }

        function expectPaired(page, port) {
            tryCompare(pairedSpy, "count", 1, 5000);
            compare(pairedSpy.signalArguments[0][0], "peer-fp");
            tryCompare(view, "depth", 1);
            verify(Rig.listedPeers().includes("peer-fp"));
            const saved = Rig.manualDevices();
            compare(saved.length, 1);
            verify(saved[0].startsWith("peer-fp 127.0.0.1:" + port + " "), saved[0]);
        }

        function expectNothingDone(page) {
            verify(Rig.pairingSettled(5000));
            compare(pairing.busy, false);
            compare(pairing.confirming, false);
            compare(pairing.errorText, "");
            compare(pairedSpy.count, 0);
            compare(Rig.manualDevices(), []);
            compare(view.depth, 2);
        }

        // The confirmation a scanned code waits on: it names the device and its address, and
        // nothing has been sent anywhere yet.
        function expectConfirmation(page, alias, address) {
            tryCompare(pairing, "confirming", true, 5000);
            const panel = H.findAll(page, n => n.objectName === "pairConfirm")[0];
            verify(panel, "the confirmation is shown");
            verify(H.findText(panel, "Connect to this device?"));
            verify(H.findText(panel, alias), "the alias " + alias);
            verify(H.findText(panel, address), "the address " + address);
            verify(Rig.pairingSettled(5000));
            compare(pairing.busy, false);
            compare(Rig.manualDevices(), []);
            compare(Rig.listedPeers(), []);
            compare(pairedSpy.count, 0);
            return panel;
        }

        function answer(panel, button) {
            mouseClick(H.findAll(panel, n => n.text === button && n.variant !== undefined)[0]);
        }

        function test_layout() {
            const page = openPage("as opened");
            // No camera here: the page opens on this device's code.
            compare(page.currentTab, 2);
            page.currentTab = 0;
            verify(H.findText(page, "Pair device"));
            const tabs = H.findAll(page, n => n.checkable !== undefined && ["Scan QR", "Enter IP", "My QR"].includes(n.text)
                                               && n.contentItem !== undefined && n.font !== undefined
                                               && n.variant === undefined);
            compare(tabs.map(t => t.text), ["Scan QR", "Enter IP", "My QR"]);
            // No camera here: the file and clipboard ways are there, and a line says why.
            verify(H.findText(page, "No camera found"));
            verify(H.findText(page, "Scan from image…"));
            verify(H.findText(page, "Paste"));
            page.currentTab = 1;
            verify(H.findText(page, "Connect when discovery fails (guest Wi‑Fi, iOS, etc.)"));
            verify(field(page));
            // Back closes the page with no result.
            mouseClick(H.findAll(page, n => n.Accessible.name === "Back" && n.clicked !== undefined)[0]);
            tryCompare(view, "depth", 1);
            compare(pairedSpy.count, 0);
        }

        // The live scanner's file builds with the camera module and the frame reader, even with
        // no camera to show (this machine has none: the scan tab does not load it here).
        function test_cameraScannerBuilds() {
            openPage();
            verify(!pairing.cameraAvailable);
            const scanner = createTemporaryObject(cameraComponent, root);
            verify(scanner);
            verify(H.findAll(scanner, n => n.fillMode !== undefined && n.videoSink !== undefined).length === 1);
        }

        function test_typedAddressPairs() {
            const port = receiver();
            const page = openPage(1);
            typeAndConnect(page, " 127.0.0.1:" + port + " ");
            expectPaired(page, port);
        }

        function test_badAddress_data() {
            return [
                { tag: "blank", text: "  " },
                { tag: "port not a number", text: "127.0.0.1:abc" },
                { tag: "three parts", text: "192.168.1.5:80:1" },
                { tag: "IPv6", text: "fe80::1" },
                { tag: "port 0", text: "127.0.0.1:0" },
                { tag: "port 70000", text: "127.0.0.1:70000" },
                { tag: "a host name", text: "evil.example:8080" },
            ];
        }

        function test_badAddress(data) {
            const page = openPage(1);
            typeAndConnect(page, data.text);
            compare(pairing.errorText, root.invalidText);
            verify(H.findText(page, root.invalidText));
            compare(pairing.busy, false);
            verify(connectButton(page).enabled);
        }

        function test_nobodyThere_data() {
            return [
                { tag: "closed port", port: Rig.closedPort() },
            ];
        }

        function test_nobodyThere(data) {
            const page = openPage(1);
            typeAndConnect(page, "127.0.0.1:" + data.port);
            tryCompare(pairing, "errorText", root.notFoundText, 5000);
            verify(H.findText(page, root.notFoundText));
            compare(pairing.busy, false);
            compare(Rig.manualDevices(), []);
            // A new attempt clears the message first.
            typeAndConnect(page, "1:2:3");
            compare(pairing.errorText, root.invalidText);
        }

        function test_ownAddressIsRefused() {
            verify(Rig.startServer());
            const page = openPage(1);
            typeAndConnect(page, "127.0.0.1:" + Rig.port());
            tryCompare(pairing, "errorText", root.unreachableText, 5000);
            compare(pairing.busy, false);
            compare(Rig.manualDevices(), []);
        }

        function test_connectHeldWhileBusy() {
            const port = receiver();
            const page = openPage(1);
            typeAndConnect(page, "127.0.0.1:" + Rig.silentPort());
            compare(pairing.busy, true);
            const button = connectButton(page);
            verify(!button.enabled);
            verify(button.busy);
            // A code detected meanwhile is ignored.
            pairing.codesDetected([link("127.0.0.1", port, "peer-fp", "Receiver")]);
            tryCompare(pairing, "errorText", root.notFoundText, 5000);
            verify(button.enabled);
            compare(Rig.manualDevices(), []);
            compare(pairedSpy.count, 0);
        }

        function test_qrImagePairs() {
            const port = receiver();
            const page = openPage();
            pairing.scanImageFile(fileUrl(codeImage(link("127.0.0.1", port, "peer-fp", "Receiver"))));
            answer(expectConfirmation(page, "Receiver", "127.0.0.1:" + port), "Connect");
            expectPaired(page, port);
            // The device comes from the link: its alias and the type desktop.
            verify(Rig.manualDevices()[0].endsWith(" Receiver 0"), Rig.manualDevices()[0]);
        }

        function test_codeThatIsNoPairingLink_data() {
            return [
                { tag: "plain text", text: "hello" },
                { tag: "a web address", text: "https://example.com/pair?ip=127.0.0.1" },
                { tag: "port 0", text: link("127.0.0.1", 0, "peer-fp", "Receiver") },
                { tag: "port 70000", text: link("127.0.0.1", 70000, "peer-fp", "Receiver") },
            ];
        }

        function test_codeThatIsNoPairingLink(data) {
            receiver();
            const page = openPage();
            pairing.scanImageFile(fileUrl(codeImage(data.text)));
            expectNothingDone(page);
            compare(noticeSpy.count, 0);
            // Pasted as text, the same.
            Rig.setClipboardText(data.text);
            pairing.pasteFromClipboard();
            expectNothingDone(page);
            compare(noticeSpy.count, 0);
        }

        function test_fileThatIsNoImage_data() {
            const svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"8\" height=\"8\"><rect width=\"8\" height=\"8\"/></svg>";
            return [
                { tag: "text", content: "x".repeat(300) },
                { tag: "an SVG named .png", content: svg },
            ];
        }

        function test_fileThatIsNoImage(data) {
            receiver();
            const page = openPage();
            pairing.scanImageFile(Rig.writeFile("code.png", data.content));
            tryCompare(noticeSpy, "count", 1, 5000);
            compare(noticeSpy.signalArguments[0][0], "Only PNG, JPEG, GIF, BMP and WebP images can be scanned.");
            expectNothingDone(page);
        }

        function test_pastedLinkAndImagePair_data() {
            return [{ tag: "link" }, { tag: "image" }];
        }

        function test_pastedLinkAndImagePair(data) {
            const port = receiver();
            const page = openPage();
            const text = link("127.0.0.1", port, "peer-fp", "Receiver");
            if (data.tag === "link")
                Rig.setClipboardText("  " + text + "\n");
            else
                Rig.setClipboardImage(codeImage(text));
            pairing.pasteFromClipboard();
            answer(expectConfirmation(page, "Receiver", "127.0.0.1:" + port), "Connect");
            expectPaired(page, port);
        }

        // Cancel drops the code: the camera, still seeing it, does not ask again; an explicit
        // scan of it does.
        function test_cancelledCodeIsDropped() {
            const port = receiver();
            const page = openPage();
            const code = link("127.0.0.1", port, "peer-fp", "Kim%27s+%3Cb%3EPC%3C%2Fb%3E");
            pairing.codesDetected([code]);
            answer(expectConfirmation(page, "Kim's <b>PC</b>", "127.0.0.1:" + port), "Cancel");
            expectNothingDone(page);
            pairing.codesDetected([code]);
            expectNothingDone(page);
            Rig.setClipboardText(code);
            pairing.pasteFromClipboard();
            answer(expectConfirmation(page, "Kim's <b>PC</b>", "127.0.0.1:" + port), "Connect");
            expectPaired(page, port);
        }

        function test_failedCodeCanBeTriedAgain() {
            const page = openPage();
            const port = Rig.closedPort();
            const code = link("127.0.0.1", port, "peer-fp", "Receiver");
            pairing.codesDetected(["", "not a link", code]);
            answer(expectConfirmation(page, "Receiver", "127.0.0.1:" + port), "Connect");
            compare(pairing.busy, true);
            tryCompare(pairing, "errorText", root.unreachableText, 5000);
            // The same code still in front of the camera is offered again.
            pairing.codesDetected([code]);
            answer(expectConfirmation(page, "Receiver", "127.0.0.1:" + port), "Connect");
            compare(pairing.busy, true);
            compare(pairing.errorText, "");
            tryCompare(pairing, "errorText", root.unreachableText, 5000);
        }

        // A success that arrives after the page has gone changes nothing.
        function test_lateResultAfterClose() {
            const port = receiver();
            const page = openPage(1);
            typeAndConnect(page, "127.0.0.1:" + port);
            view.pop(StackView.Immediate);
            verify(Rig.pairingSettled(5000));
            compare(pairedSpy.count, 0);
            compare(Rig.manualDevices(), []);
            // The next page starts afresh.
            openPage(1);
            compare(pairing.busy, false);
            compare(pairing.errorText, "");
        }

        // Each page's controller is its own: what one page shows or runs, the other does not.
        function test_pagesDoNotShareState() {
            const first = createTemporaryObject(pageComponent, root);
            const page = openPage(1);
            verify(first.controller !== pairing);
            first.controller.connectManual("1:2:3");
            compare(first.controller.errorText, root.invalidText);
            compare(pairing.errorText, "");
            verify(!H.findText(page, root.invalidText));

            typeAndConnect(page, "127.0.0.1:" + Rig.silentPort());
            compare(pairing.busy, true);
            compare(first.controller.busy, false);

            // The first page going leaves the second's attempt running, and its answer lands.
            first.controller.close();
            first.destroy();
            tryCompare(pairing, "errorText", root.notFoundText, 5000);
            compare(pairing.busy, false);
        }

        // A page torn down only after the next one came up (a deferred destruction) leaves the
        // next one working.
        function test_previousPageGoingLate() {
            const port = receiver();
            const first = createTemporaryObject(pageComponent, root);
            const page = openPage(1);
            first.controller.close();
            typeAndConnect(page, "127.0.0.1:" + port);
            expectPaired(page, port);
        }

        function test_myCode() {
            const page = openPage(2);
            // No local IPv4 address: only the spinner.
            compare(pairing.myLink, "");
            verify(!H.findText(page, "Copy link"));
            verify(H.findAll(page, n => n.modules !== undefined).length === 0);

            Rig.pairingSetup(["192.168.1.5", "10.0.0.9"], 300);
            pairing.refreshLink();
            const expected = "tembrix://pair?v=2.1&ip=192.168.1.5&port=" + Rig.port() + "&fp=" + Rig.fingerprint()
                             + "&alias=Test+desk&https=0";
            compare(pairing.myLink, expected);
            const code = H.findAll(page, n => n.modules !== undefined)[0];
            verify(code);
            compare(code.text, expected);
            compare(code.width, 220);
            verify(H.findText(page, expected), "the link as text");

            mouseClick(H.findAll(page, n => n.text === "Copy link" && n.variant !== undefined)[0]);
            compare(noticeSpy.signalArguments[0][0], "Pairing link copied");
            compare(Rig.clipboardText(), expected);

            // A new alias redraws the code at once.
            Rig.setAlias("Kim's PC");
            verify(pairing.myLink.endsWith("&alias=Kim%27s+PC&https=0"), pairing.myLink);
            compare(code.text, pairing.myLink);

            // This device's own code, scanned from the screen, reaches nobody and saves nothing.
            page.currentTab = 0;
            pairing.scanImageFile(fileUrl(codeImage(pairing.myLink)));
            answer(expectConfirmation(page, "Kim's PC", "192.168.1.5:" + Rig.port()), "Connect");
            tryCompare(pairing, "errorText", root.unreachableText, 5000);
            compare(Rig.manualDevices(), []);
            Rig.setAlias("Test desk");
        }
    }
}
