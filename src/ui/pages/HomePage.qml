pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts
import Tembrix

// The main page: app bar, the four tabs, and a navigation whose form follows the window width
// (bottom bar below 700, compact rail from 700, extended rail from 800).
Rectangle {
    id: root

    readonly property real windowWidth: root.Window.width
    readonly property bool isMobile: windowWidth < 700
    readonly property bool isDesktop: windowWidth >= 800
    readonly property string navigationForm: isMobile ? "bar" : (isDesktop ? "rail-extended" : "rail-compact")
    readonly property var destinations: [
        { label: "Send", icon: "upload" },
        { label: "Receive", icon: "download" },
        { label: "Transfers", icon: "swap" },
        { label: "Settings", icon: "settings" }
    ]

    // Whether the send tab is reading picked files.
    readonly property bool preparing: sendTab.preparing

    // The send tab, and a category's file dialog on it.
    function pickFiles(category: int): void {
        App.navigation.tab = Navigation.Send;
        sendTab.pickFiles(category);
    }

    color: Theme.background

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: 64

            TembrixAppBarTitle {
                anchors.left: parent.left
                anchors.leftMargin: 16
                anchors.verticalCenter: parent.verticalCenter
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0

            NavigationRail {
                Layout.fillHeight: true
                visible: !root.isMobile
                extended: root.isDesktop
                destinations: root.destinations
                currentIndex: App.navigation.tab
                onActivated: index => App.navigation.tab = index
            }

            // Only the navigation changes the page: no swiping, no transition.
            StackLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                currentIndex: App.navigation.tab

                SendTab {
                    id: sendTab
                }
                ReceiveTab {}
                HistoryTab {}
                SettingsTab {}
            }
        }

        NavigationBar {
            Layout.fillWidth: true
            visible: root.isMobile
            destinations: root.destinations
            currentIndex: App.navigation.tab
            onActivated: index => App.navigation.tab = index
        }
    }
}
