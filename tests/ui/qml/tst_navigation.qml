import QtQuick
import QtQuick.Controls
import QtTest
import Tembrix
import TembrixTest
import "helpers.js" as H

// The window's navigation as pages use it: the tab they show, the pages and notices they ask
// for. Pages ask App.navigation; none of them looks for functions on its window.
Item {
    id: root

    width: 1000
    height: 900

    Component { id: homePage; HomePage { width: 1000; height: 900 } }
    readonly property var destinations: [{ label: "Send", icon: "upload" }, { label: "Receive", icon: "download" },
                                         { label: "Transfers", icon: "swap" }, { label: "Settings", icon: "settings" }]
    Component {
        id: rail
        NavigationRail {
            height: 400
            destinations: root.destinations
            currentIndex: App.navigation.tab
            onActivated: index => App.navigation.tab = index
        }
    }
    Component {
        id: bar
        NavigationBar {
            width: 400
            destinations: root.destinations
            currentIndex: App.navigation.tab
            onActivated: index => App.navigation.tab = index
        }
    }
    Component { id: sendTab; SendTab { width: 700; height: 1400 } }
    Component { id: settingsTab; SettingsTab { width: 700; height: 2200 } }
    SignalSpy { id: tabChanges; target: App.navigation; signalName: "tabChanged" }
    SignalSpy { id: pairRequests; target: App.navigation; signalName: "pairPageRequested" }
    SignalSpy { id: progressRequests; target: App.navigation; signalName: "progressPageRequested" }
    SignalSpy { id: privacyRequests; target: App.navigation; signalName: "privacyPageRequested" }
    SignalSpy { id: notices; target: App.navigation; signalName: "noticeRequested" }

    TestCase {
        name: "Navigation"
        when: windowShown

        function init() {
            Rig.reset();
            for (const spy of [tabChanges, pairRequests, progressRequests, privacyRequests, notices])
                spy.clear();
        }

        function test_tabs_data() {
            return [
                { tag: "receive", tab: Navigation.Receive, label: "Receive" },
                { tag: "transfers", tab: Navigation.Transfers, label: "Transfers" },
                { tag: "settings", tab: Navigation.Settings, label: "Settings" },
                { tag: "send", tab: Navigation.Send, label: "Send" },
            ];
        }

        // The home page shows the tab the navigation holds, whoever sets it; a tab that does not
        // exist changes nothing.
        function test_tabs(data) {
            const home = createTemporaryObject(homePage, root);
            compare(App.navigation.tabCount, 4);
            App.navigation.tab = data.tab;
            compare(App.navigation.tab, data.tab);
            compare(tabChanges.count, data.tab === Navigation.Send ? 0 : 1);
            const stack = H.findAll(home, n => n.currentIndex !== undefined && n.count === 4 && n.children !== undefined
                                               && n.destinations === undefined)[0];
            verify(stack, "the tab stack");
            compare(stack.currentIndex, data.tab);
            App.navigation.tab = 7;
            App.navigation.tab = -1;
            compare(App.navigation.tab, data.tab);
            // The rail takes a click back to Send.
            mouseClick(H.findAll(home, n => n.Accessible.name === "Send" && n.activated !== undefined)[0]);
            compare(App.navigation.tab, Navigation.Send);
            compare(stack.currentIndex, Navigation.Send);
        }

        function test_destinationKeys_data() {
            return [
                { tag: "rail", component: rail, forward: Qt.Key_Down, back: Qt.Key_Up },
                { tag: "bar", component: bar, forward: Qt.Key_Right, back: Qt.Key_Left },
            ];
        }

        // Without a pointer: the selected destination is the one Tab reaches, with the focus
        // ring; the arrows along the navigation choose the next and previous tab and the focus
        // follows; Enter chooses the focused one.
        function test_destinationKeys(data) {
            const navigation = createTemporaryObject(data.component, root);
            const destinations = H.findAll(navigation, n => n.stepped !== undefined);
            compare(destinations.map(d => d.label), ["Send", "Receive", "Transfers", "Settings"]);
            compare(destinations.map(d => d.activeFocusOnTab), [true, false, false, false]);
            destinations[0].forceActiveFocus(Qt.TabFocusReason);
            verify(H.findAll(destinations[0], n => n.cornerRadius !== undefined && n.shown).length === 1, "focus ring");
            keyClick(data.forward);
            compare(App.navigation.tab, Navigation.Receive);
            verify(destinations[1].activeFocus);
            keyClick(data.back);
            keyClick(data.back);
            compare(App.navigation.tab, Navigation.Settings);
            verify(destinations[3].activeFocus);
            App.navigation.tab = Navigation.Send;
            verify(destinations[0].activeFocus);
            App.navigation.tab = Navigation.Transfers;
            destinations[1].forceActiveFocus();
            keyClick(Qt.Key_Return);
            compare(App.navigation.tab, Navigation.Receive);
        }

        // An assistive technology's default action on a destination is Press, and it switches
        // the tab (Qt offers "SetFocus" first on a focusable tab: only the selected one is).
        function test_destinationAccessAction() {
            const navigation = createTemporaryObject(rail, root);
            const destinations = H.findAll(navigation, n => n.stepped !== undefined);
            for (const i of [2, 1, 3, 0]) {
                const target = destinations[i];
                compare(AccessAction.role(target), Accessible.PageTab);
                compare(AccessAction.actions(target)[0], "Press");
                verify(AccessAction.perform(target, "Press"));
                compare(App.navigation.tab, i);
            }
        }

        // The send tab's buttons ask for the pair page and, with a device tapped, the progress
        // page for that device.
        function test_sendTabAsks() {
            Rig.addPeer("fp-a", "Alpha", "", "mobile");
            const tab = createTemporaryObject(sendTab, root);
            tryCompare(tab.nearby, "count", 1);
            mouseClick(H.findAll(tab, n => n.text === "Pair" && n.variant !== undefined)[0]);
            compare(pairRequests.count, 1);
            mouseClick(H.findAll(tab, n => n.Accessible.name === "Send to Alpha")[0]);
            compare(progressRequests.count, 1);
            compare(progressRequests.signalArguments[0][0], "fp-a");
            compare(pairRequests.count, 1);
        }

        // The settings tab asks for the privacy page, and its notices go to the window's snack bar.
        function test_settingsTabAsks() {
            verify(Rig.startServer());
            const tab = createTemporaryObject(settingsTab, root);
            mouseClick(H.findText(tab, "Save settings"));
            tryCompare(notices, "count", 1, 5000);
            compare(notices.signalArguments[0][0], "Settings saved");
            const policy = H.findAll(tab, n => n.title === "Privacy Policy" && n.clicked !== undefined)[0];
            verify(policy, "the privacy policy row");
            mouseClick(policy);
            compare(privacyRequests.count, 1);
            Rig.stopServer();
        }

        // A notice asked for by anything reaches whoever shows them, once, as given.
        function test_showNotice() {
            App.navigation.showNotice("<b>Kim</b> left");
            compare(notices.count, 1);
            compare(notices.signalArguments[0][0], "<b>Kim</b> left");
        }
    }
}
