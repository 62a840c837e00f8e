import QtQuick
import QtQuick.Controls
import QtTest
import Tembrix
import TembrixTest
import "helpers.js" as H

Item {
    id: root

    width: 640
    height: 800

    // A view of the selection, as the send tab has one.
    SelectionModel { id: selectionModel; services: App.services }

    Component { id: progressDisplay; TransferProgressDisplay { width: 300; caption: "Uploading…" } }
    Component { id: deviceTile; DeviceListTile { width: 500 } }
    Component { id: fileTile; ReceivedFileListTile { width: 400; fileName: "photo.jpg"; fileType: "image/jpeg"; size: 2048 } }
    Component { id: messageDialog; MessageDialog { selection: selectionModel } }
    Component {
        id: selectionPanel
        SelectedFilesPanel {
            width: 500
            model: selectionModel
            title: selectionModel.title
            totalSize: selectionModel.totalSize
            onRemoveFile: id => selectionModel.remove(id)
            onClearAll: selectionModel.clear()
        }
    }
    SignalSpy { id: notices; target: selectionModel; signalName: "notice" }

    // The design components as pages use them, each with what a click on it changes.
    Component { id: button; TembrixButton { text: "Go" } }
    Component { id: listTile; TembrixListTile { width: 300; title: "Row" } }
    Component { id: switchControl; TembrixSwitch { text: "Encrypt" } }
    Component { id: choice; TembrixChoice { text: "Sent"; selected: false } }
    Component { id: segmented; TembrixSegmentedButton { segments: ["One", "Two"] } }
    Component { id: dialog; TembrixDialog { title: "Reset?"; Text { text: "This clears everything." } } }

    TestCase {
        name: "Widgets"
        when: windowShown

        function init() {
            Rig.reset();
            notices.clear();
        }

        function test_percentage_data() {
            return [
                { tag: "rounded down", fraction: 0.4246, text: "42%", fill: 0.4246 },
                { tag: "half", fraction: 0.5, text: "50%", fill: 0.5 },
                { tag: "above one", fraction: 1.7, text: "100%", fill: 1 },
                { tag: "negative", fraction: -0.3, text: "0%", fill: 0 },
            ];
        }

        function test_percentage(data) {
            const display = createTemporaryObject(progressDisplay, root, { progress: data.fraction });
            verify(H.findText(display, data.text), "shows " + data.text);
            const bars = H.findAll(display, n => n.thickness === 10);
            compare(bars.length, 1);
            const fills = H.findAll(bars[0], n => n !== bars[0] && n.radius === 10);
            const shown = fills.length > 0 ? fills[0].width / bars[0].width : 0;
            fuzzyCompare(shown, data.fill, 0.01);
        }

        function test_deviceTile() {
            const tile = createTemporaryObject(deviceTile, root, {
                alias: "Kim", subtitle: "Pixel 8 · 10.0.0.7", deviceType: "headless", isPinned: true, isTrusted: true });
            verify(H.findText(tile, "Kim"));
            verify(H.findText(tile, "Pixel 8 · 10.0.0.7"));
            const names = H.icons(tile);
            compare(names.indexOf("server_rack"), 0, "type icon first: " + names);
            verify(names.indexOf("push_pin") >= 0 && names.indexOf("push_pin") < names.indexOf("verified_user"),
                   "pin badge before trust badge: " + names);
            compare(String(tile.typeColor), "#64748b");
            compare(tile.Accessible.name, "Send to Kim");

            const spyPin = signalSpy.createObject(tile, { target: tile, signalName: "togglePin" });
            const spyTrust = signalSpy.createObject(tile, { target: tile, signalName: "toggleTrust" });
            const more = H.findAll(tile, n => n.Accessible && n.Accessible.name === "More options for Kim")[0];
            mouseClick(more);
            tryVerify(() => H.findText(Overlay.overlay, "Unpin device") !== null);
            verify(H.findText(Overlay.overlay, "Remove trust"));
            mouseClick(H.findText(Overlay.overlay, "Remove trust"));
            compare(spyTrust.count, 1);
            compare(spyPin.count, 0);
        }

        // The row's menu is made on first use: it opens the same by its accessibility action and
        // by the keyboard, and its items answer their action too.
        function test_deviceTileMenuWithoutPointer_data() {
            return [{ tag: "accessibility action", keys: false }, { tag: "keyboard", keys: true }];
        }

        function test_deviceTileMenuWithoutPointer(data) {
            const tile = createTemporaryObject(deviceTile, root, {
                alias: "Kim", subtitle: "Pixel 8 · 10.0.0.7", deviceType: "mobile" });
            compare(tile.menu, null, "no menu made before it is asked for");
            const spyPin = signalSpy.createObject(tile, { target: tile, signalName: "togglePin" });
            const more = H.findAll(tile, n => n.Accessible && n.Accessible.name === "More options for Kim")[0];
            if (data.keys) {
                more.forceActiveFocus(Qt.TabFocusReason);
                keyClick(Qt.Key_Space);
            } else {
                verify(AccessAction.perform(more, AccessAction.actions(more)[0]));
            }
            tryVerify(() => tile.menu !== null && tile.menu.opened);
            const pin = H.findAll(Overlay.overlay, n => n.text === "Pin device" && n.Accessible)[0];
            if (data.keys)
                mouseClick(H.findText(Overlay.overlay, "Pin device"));
            else
                verify(AccessAction.perform(pin, "Press"));
            compare(spyPin.count, 1);
            tryVerify(() => !tile.menu.visible);
        }

        function test_fileTile_data() {
            return [
                { tag: "completed with path", completed: true, failed: false, path: "/tmp/x", show: false, progress: -1,
                  icon: "open_in_new", enabled: true, subtitle: "2.0 KB" },
                { tag: "completed without path", completed: true, failed: false, path: "", show: true, progress: 1,
                  icon: "check_circle", enabled: false, subtitle: "2.0 KB" },
                { tag: "failed", completed: false, failed: true, path: "", show: true, progress: 0.5,
                  icon: "error", enabled: true, subtitle: "2.0 KB" },
                { tag: "running", completed: false, failed: false, path: "", show: true, progress: 0.426,
                  icon: "", enabled: true, subtitle: "2.0 KB · 43%" },
                { tag: "proposed", completed: false, failed: false, path: "", show: false, progress: -1,
                  icon: "", enabled: true, subtitle: "2.0 KB" },
            ];
        }

        function test_fileTile(data) {
            const tile = createTemporaryObject(fileTile, root, {
                completed: data.completed, failed: data.failed, savedPath: data.path,
                showProgress: data.show, progress: data.progress });
            verify(H.findText(tile, data.subtitle), "subtitle " + data.subtitle);
            const trailing = H.icons(tile).filter(n => n !== "image");
            compare(trailing.length > 0 ? trailing[0] : "", data.icon);
            compare(tile.enabled, data.enabled);
        }

        function test_fileTileState_data() {
            return [
                { tag: "done", completed: true, failed: false, path: "/tmp/x", progress: 1, state: "Done, click to open" },
                { tag: "failed", completed: false, failed: true, path: "", progress: 0.5, state: "Failed" },
                { tag: "running", completed: false, failed: false, path: "", progress: 0.426, state: "43%" },
            ];
        }

        // A screen reader hears each row's state, which the screen shows as an icon or a figure.
        function test_fileTileState(data) {
            const tile = createTemporaryObject(fileTile, root, {
                completed: data.completed, failed: data.failed, savedPath: data.path, showProgress: true,
                progress: data.progress });
            compare(AccessAction.description(tile), data.state);
        }

        function test_accessActionIsAClick_data() {
            return [
                { tag: "button", component: button, signal: "clicked" },
                { tag: "list tile", component: listTile, signal: "clicked" },
                { tag: "switch", component: switchControl, signal: "toggled" },
                { tag: "choice", component: choice, signal: "clicked" },
                { tag: "device tile", component: deviceTile, signal: "clicked" },
            ];
        }

        // The default action (the first one offered) and Press each do what a click does, once;
        // on a disabled control nothing. A focused control shows the focus ring.
        function test_accessActionIsAClick(data) {
            const control = createTemporaryObject(data.component, root,
                                                  data.component === deviceTile ? { alias: "Bravo", subtitle: "", deviceType: "desktop" } : {});
            const spy = signalSpy.createObject(control, { target: control, signalName: data.signal });
            const actions = AccessAction.actions(control);
            verify(actions.length > 0, "no actions");
            verify(actions[0] === "Press" || actions[0] === "Toggle", "default action " + actions[0]);
            verify(AccessAction.perform(control, actions[0]));
            compare(spy.count, 1);
            if (actions.includes("Press")) {
                verify(AccessAction.perform(control, "Press"));
                compare(spy.count, 2);
            }
            control.enabled = false;
            AccessAction.perform(control, actions[0]);
            compare(spy.count, actions.includes("Press") ? 2 : 1);
            control.enabled = true;
            control.forceActiveFocus(Qt.TabFocusReason);
            verify(H.findAll(control, n => n.cornerRadius !== undefined && n.shown === true && n.visible).length === 1,
                   "a visible focus ring");
        }

        // Exclusive choices report radio buttons with their checked state, and follow the owner.
        function test_choicesAreRadioButtons() {
            const row = createTemporaryObject(segmented, root);
            const segments = H.findAll(row, n => n.selected !== undefined && n.fill !== undefined);
            compare(segments.length, 2);
            compare(AccessAction.role(segments[0]), Accessible.RadioButton);
            verify(AccessAction.checked(segments[0]));
            verify(!AccessAction.checked(segments[1]));
            verify(AccessAction.perform(segments[1], AccessAction.actions(segments[1])[0]));
            compare(row.currentIndex, 1);
            verify(AccessAction.checked(segments[1]));
            verify(!AccessAction.checked(segments[0]));
        }

        // A dialog's title is a heading and its body text reaches a screen reader.
        function test_dialogBodyIsExposed() {
            const d = createTemporaryObject(dialog, root);
            d.open();
            tryCompare(d, "opened", true);
            const body = H.findAll(d.contentItem, n => n.text === "This clears everything.")[0];
            compare(body.Accessible.name, "This clears everything.");
            compare(AccessAction.role(body), Accessible.StaticText);
            d.close();
        }

        // A progress bar has a name and a value.
        function test_progressBarReadable() {
            const display = createTemporaryObject(progressDisplay, root, { progress: 0.25 });
            const bar = H.findAll(display, n => n.thickness !== undefined)[0];
            compare(AccessAction.role(bar), Accessible.ProgressBar);
            compare(bar.Accessible.name, "Uploading…");
            compare(AccessAction.description(bar), "25%");
        }

        function test_fileTileOpensOrExplains() {
            const url = Rig.makeFile("gone.txt", 10);
            Rig.removeFile(url);
            const tile = createTemporaryObject(fileTile, root, { completed: true, savedPath: url.toString().substring(7) });
            const failures = signalSpy.createObject(tile, { target: tile, signalName: "openFailed" });
            mouseClick(tile);
            compare(failures.count, 1);
            compare(failures.signalArguments[0][0], "This file is no longer available on your device.");
        }

        function test_messageComposer() {
            const dialog = createTemporaryObject(messageDialog, root);
            const answers = signalSpy.createObject(dialog, { target: dialog, signalName: "answered" });
            dialog.open();
            tryCompare(dialog, "opened", true);
            for (let i = 0; i < 3; ++i)
                keyClick(Qt.Key_Space);
            mouseClick(H.findText(dialog.contentItem, "Add"));
            compare(answers.count, 0, "white space only is not added");
            verify(dialog.visible);
            const area = H.findAll(dialog.contentItem, n => n.placeholderText === "Type a message…" && n.textDocument !== undefined)[0];
            area.text = "\n\n  Hello there \n";
            mouseClick(H.findText(dialog.contentItem, "Add"));
            compare(answers.count, 1);
            compare(answers.signalArguments[0][0], "Hello there");
            tryCompare(dialog, "visible", false);
        }

        function test_selectionPanel() {
            const panel = createTemporaryObject(selectionPanel, root);
            selectionModel.addMessage("a".repeat(100));
            verify(H.findText(panel, "1 file ready"));
            verify(H.findText(panel, "a".repeat(80) + "…"), "a long message previews its first 80 characters");
            selectionModel.addDropped([Rig.makeFile("one.pdf", 1000), Rig.makeFile("two.zip", 2000)]);
            tryCompare(selectionModel, "count", 3);
            verify(H.findText(panel, "3 files ready"));
            verify(H.findText(panel, "3.0 KB"), "sizes summed, message included");
            verify(H.findText(panel, "Text message"));
            tryVerify(() => H.findText(panel, "one.pdf") !== null);
            mouseClick(H.findText(panel, "Clear all"));
            compare(selectionModel.count, 0);
        }

        function test_droppedFolderIsRefused() {
            const folder = Rig.makeFile("x", 0).toString().replace(/\/x$/, "");
            selectionModel.addDropped([folder]);
            compare(notices.count, 1);
            compare(notices.signalArguments[0][0], "Folders cannot be sent. Drop the files inside it instead.");
            compare(selectionModel.count, 0);
        }

        function test_deletedFileIsNotAdded() {
            const url = Rig.makeFile("vanished.bin", 10);
            Rig.removeFile(url);
            selectionModel.addDropped([url]);
            tryCompare(notices, "count", 1);
            compare(notices.signalArguments[0][0], "Could not read the selected files. Try again.");
            compare(selectionModel.count, 0);
        }

        Component { id: signalSpy; SignalSpy {} }
    }
}
