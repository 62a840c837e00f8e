pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Tembrix

// The application root: the splash until start-up has finished, then the home page as the only
// page of the navigation stack.
ApplicationWindow {
    id: root

    // What the window shows, for the UI probe: "splash", "blank" (the one frame in between) or
    // "home"; and the form of the home page's navigation.
    readonly property string pageName: App.homeShown ? "home" : (App.ready ? "blank" : "splash")
    readonly property string navigationForm: root.homePage ? root.homePage.navigationForm : ""
    property HomePage homePage: null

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
    }

    StartupSplash {
        anchors.fill: parent
        visible: !App.ready
    }

    Component {
        id: homePageComponent

        HomePage {}
    }

    Connections {
        target: App

        function onHomeShownChanged() {
            root.homePage = navigator.replace(null, homePageComponent, {}, StackView.Immediate) as HomePage;
        }
    }
}
