pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tembrix

// The application root: the splash until start-up has finished, then the home page as the only
// page of the navigation stack. Every other page (a send's progress, the incoming prompt) is
// pushed above it on the same navigator. Pages ask for pages and notices through App.navigation;
// this is where they are carried out.
ApplicationWindow {
    id: root

    // What the window shows, for the UI probe: "splash", "blank" (the one frame in between) or
    // "home"; and the form of the home page's navigation.
    readonly property string pageName: App.homeShown ? (navigator.depth > 1 ? String(navigator.currentItem.objectName) : "home")
                                                     : (App.ready ? "blank" : "splash")
    readonly property string navigationForm: root.homePage ? root.homePage.navigationForm : ""
    property HomePage homePage: null
    // The home page with nothing above it: where the tab keys work.
    readonly property bool onHome: App.homeShown && navigator.depth === 1 && root.homePage !== null

    function showTab(index: int): void {
        const count = App.navigation.tabCount;
        App.navigation.tab = (index + count) % count;
    }

    // A transient message at the bottom of the window, over every page.
    function showNotice(text: string): void {
        snackBar.show(text, 4000);
    }

    function openProgressPage(fingerprint: string): void {
        if (navigator.depth > 1 || !sendProgress.prepare(fingerprint))
            return;
        navigator.push(progressPageComponent);
    }

    function openGroupProgressPage(fingerprints: list<string>): void {
        if (navigator.depth > 1 || !groupProgress.prepare(fingerprints))
            return;
        navigator.push(groupProgressPageComponent);
    }

    function openPairPage(): void {
        if (navigator.depth > 1)
            return;
        navigator.push(Qt.resolvedUrl("pages/PairDevicePage.qml"));
    }

    function openPrivacyPage(): void {
        navigator.push(privacyPageComponent);
    }

    // Starts sharing the selection through a link ("share") or taking files from browsers
    // ("receive"), and shows the link's sheet.
    function openWebShare(mode: string): void {
        if (mode === "share" && !webShare.shareSelection())
            return;
        if (mode !== "share")
            webShare.receive();
        webShareSheet.requestedMode = mode;
        webShareSheet.open();
    }

    width: 1000
    height: 720
    minimumWidth: 360
    minimumHeight: 480
    visible: true
    title: "Tembrix"
    color: Theme.background
    font: Theme.bodyMedium

    Material.theme: Theme.dark ? Material.Dark : Material.Light
    Material.primary: Theme.primary
    Material.accent: Theme.primary
    Material.background: Theme.background
    Material.foreground: Theme.onSurface

    StackView {
        id: navigator

        anchors.fill: parent
        focus: true
    }

    StartupSplash {
        anchors.fill: parent
        visible: !App.ready
    }

    FileDropArea {
        anchors.fill: parent
        enabled: App.homeShown && navigator.depth === 1
    }

    // Over the content column: above the bottom bar, beside the rail.
    TembrixSnackBar {
        id: snackBar

        leftInset: !root.onHome ? 0 : root.navigationForm === "rail-extended" ? 248 : root.navigationForm === "rail-compact" ? 80 : 0
        bottomInset: root.onHome && root.navigationForm === "bar" ? 72 : 0
    }

    // The tabs from the keyboard: Ctrl+1 to Ctrl+4, and Ctrl+Tab / Ctrl+Shift+Tab round them.
    Instantiator {
        model: 4

        delegate: Shortcut {
            required property int index

            sequence: "Ctrl+" + (index + 1)
            enabled: root.onHome
            onActivated: root.showTab(index)
        }
    }
    Shortcut {
        sequences: [StandardKey.NextChild, "Ctrl+Tab"]
        enabled: root.onHome
        onActivated: root.showTab(App.navigation.tab + 1)
    }
    Shortcut {
        sequences: [StandardKey.PreviousChild, "Ctrl+Shift+Tab", "Ctrl+Shift+Backtab"]
        enabled: root.onHome
        onActivated: root.showTab(App.navigation.tab - 1)
    }
    // Escape leaves a progress page as its Back button does (the sends go on).
    Shortcut {
        sequence: "Escape"
        enabled: App.homeShown && navigator.depth > 1 && navigator.currentItem !== null
                 && (navigator.currentItem.objectName === "progress"
                     || navigator.currentItem.objectName === "groupProgress")
        onActivated: navigator.pop()
    }

    Shortcut {
        sequence: StandardKey.Open
        enabled: App.homeShown && navigator.depth === 1 && root.homePage !== null && !root.homePage.preparing
        // The "Other" tile: any file.
        onActivated: root.homePage.pickFiles(5)
    }

    IncomingTransferListener {
        navigator: navigator
        promptPage: receivePageComponent
        homeShown: App.homeShown
    }

    Component {
        id: homePageComponent

        HomePage {
            objectName: "home"
        }
    }

    Component {
        id: progressPageComponent

        ProgressPage {
            objectName: "progress"
            send: sendProgress
            onClosed: navigator.pop(null)
        }
    }

    Component {
        id: groupProgressPageComponent

        GroupProgressPage {
            objectName: "groupProgress"
            group: groupProgress
            onClosed: navigator.pop(null)
        }
    }

    Component {
        id: privacyPageComponent

        PrivacyPolicyPage {
            objectName: "privacy"
        }
    }

    Component {
        id: receivePageComponent

        ReceivePage {
            objectName: "incoming"
            onNotice: text => root.showNotice(text)
        }
    }

    Connections {
        target: App

        function onHomeShownChanged() {
            root.homePage = navigator.replace(null, homePageComponent, {}, StackView.Immediate) as HomePage;
        }
    }

    Connections {
        target: App.navigation

        function onNoticeRequested(text: string) {
            root.showNotice(text);
        }

        function onPairPageRequested() {
            root.openPairPage();
        }

        function onProgressPageRequested(fingerprint: string) {
            root.openProgressPage(fingerprint);
        }

        function onGroupProgressPageRequested(fingerprints: list<string>) {
            root.openGroupProgressPage(fingerprints);
        }

        function onPrivacyPageRequested() {
            root.openPrivacyPage();
        }

        function onWebShareRequested(mode: string) {
            root.openWebShare(mode);
        }
    }

    // The send the progress pages show: the device and files the last one was opened for.
    SendProgress {
        id: sendProgress

        services: App.services
    }

    Connections {
        target: sendProgress

        function onNotice(text: string) {
            root.showNotice(text);
        }
    }

    // The send to several devices the group progress pages show.
    GroupSendProgress {
        id: groupProgress

        services: App.services
        onNotice: text => root.showNotice(text)
    }

    // The browser link: one sheet, opened from the selection panel and the receive tab.
    WebShareController {
        id: webShare

        services: App.services
        onNotice: text => root.showNotice(text)
        // A share that began elsewhere, or a browser at the door: the sheet comes up, except
        // over the incoming prompt, which the bar below then points back from.
        onAttentionWanted: {
            if (App.homeShown && !(navigator.currentItem && navigator.currentItem.objectName === "incoming"))
                webShareSheet.open();
        }
    }

    WebShareSheet {
        id: webShareSheet

        controller: webShare
    }

    // An upload from a browser asks through the incoming prompt, a page under the sheet: the
    // sheet makes way for it.
    Connections {
        target: navigator

        function onCurrentItemChanged() {
            if (navigator.currentItem && navigator.currentItem.objectName === "incoming")
                webShareSheet.close();
        }
    }

    // While the link is open and its sheet hidden: what runs, and the way back to it.
    Rectangle {
        id: webShareBar

        objectName: "webShareBar"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.horizontalCenterOffset: snackBar.leftInset / 2
        anchors.bottom: parent.bottom
        anchors.bottomMargin: snackBar.bottomInset + 16
        width: Math.min(barRow.implicitWidth + 24, root.width - snackBar.leftInset - 24)
        height: 56
        radius: 28
        // On the home page only: a page above it (the incoming prompt) has its buttons there.
        visible: root.onHome && webShare.active && !webShareSheet.visible
        color: Theme.surfaceContainerHighest
        border.width: 1
        border.color: Theme.cardBorder

        RowLayout {
            id: barRow

            anchors.fill: parent
            anchors.leftMargin: 20
            anchors.rightMargin: 4
            spacing: 4

            TembrixIcon {
                implicitWidth: 20
                implicitHeight: 20
                name: "wifi_tethering"
                color: Theme.primary
            }

            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                Layout.leftMargin: 8
                text: (webShare.mode === "share" ? "Sharing via link" : "Receiving from browsers")
                      + (webShare.waiting.length > 0 ? " · " + webShare.waiting.length + " waiting" : "")
                elide: Text.ElideRight
                color: Theme.onSurface
                font: Theme.bodyMedium
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            TembrixButton {
                variant: "text"
                text: "Show"
                Accessible.name: "Show the link"
                onClicked: webShareSheet.open()
            }

            TembrixButton {
                variant: "text"
                text: "Stop"
                Accessible.name: webShare.mode === "share" ? "Stop sharing" : "Stop receiving"
                onClicked: webShare.stop()
            }
        }
    }
}
