pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Tembrix

// Reaching a peer that discovery does not show: scan its QR code, type its address, or show
// this device's code for the peer to scan. A pairing that works closes the page; the device
// list updates on its own.
Page {
    id: root

    property bool closing: false
    // 0 scan, 1 address, 2 this device's code.
    property alias currentTab: tabs.currentIndex
    // This page's own pairing state.
    readonly property alias controller: pairing

    // The peer is registered and remembered.
    signal paired(string fingerprint, string alias)

    function closePage(): void {
        if (root.closing)
            return;
        root.closing = true;
        // From here on a late answer changes nothing.
        pairing.close();
        Qt.callLater(() => {
            const view = root.StackView.view;
            if (view && view.currentItem === root)
                view.pop();
        });
    }

    objectName: "pair"
    focus: true
    Keys.onEscapePressed: root.closePage()
    // Without a camera the scan tab can only read files: this device's code is the likelier need.
    Component.onCompleted: {
        if (!pairing.cameraAvailable)
            tabs.currentIndex = 2;
    }
    Component.onDestruction: pairing.close()

    PairingController {
        id: pairing

        services: App.services
        onNotice: text => App.navigation.showNotice(text)
        onPaired: (fingerprint, alias) => {
            if (root.closing)
                return;
            root.paired(fingerprint, alias);
            root.closePage();
        }
        onImageDialogRequested: (title, nameFilters) => {
            imageDialog.title = title;
            imageDialog.nameFilters = nameFilters;
            imageDialog.open();
        }
    }

    FileDialog {
        id: imageDialog

        fileMode: FileDialog.OpenFile
        onAccepted: pairing.scanImageFile(imageDialog.selectedFile)
    }

    background: Rectangle { color: Theme.background }

    header: ToolBar {
        implicitHeight: bar.implicitHeight
        background: Rectangle { color: Theme.background }

        ColumnLayout {
            id: bar

            anchors.fill: parent
            spacing: 0

            RowLayout {
                Layout.fillWidth: true
                Layout.preferredHeight: 64
                Layout.leftMargin: 8
                Layout.rightMargin: 16
                spacing: 8

                TembrixIconButton {
                    iconName: "arrow_back"
                    Accessible.name: "Back"
                    onClicked: root.closePage()
                }

                Text {
                    textFormat: Text.PlainText
                    Layout.fillWidth: true
                    text: "Pair device"
                    elide: Text.ElideRight
                    color: Theme.onSurface
                    font: Theme.title
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
            }

            TabBar {
                id: tabs

                Layout.fillWidth: true
                background: Rectangle {
                    color: Theme.background

                    Rectangle {
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.bottom: parent.bottom
                        height: 1
                        color: Qt.rgba(Theme.cardBorder.r, Theme.cardBorder.g, Theme.cardBorder.b, 0.6)
                    }
                }

                // The tabs' own underline only: no style's moving highlight on top of it.
                contentItem: ListView {
                    model: tabs.contentModel
                    currentIndex: tabs.currentIndex
                    orientation: ListView.Horizontal
                    interactive: false
                }

                PairTabButton { text: "Scan QR" }
                PairTabButton { text: "Enter IP" }
                PairTabButton { text: "My QR" }
            }
        }
    }

    // A tab of the bar: primary with an underline when selected, the secondary text colour
    // otherwise.
    // Only the selected tab is in the Tab chain; the arrows move the selection (and the focus)
    // along the bar. The others offer no focus action, so an assistive technology's default
    // action on them is Press.
    component PairTabButton: TabButton {
        id: tab

        function step(delta: int): void {
            const next = tabs.itemAt(tab.TabBar.index + delta);
            if (!next)
                return;
            tabs.currentIndex = tab.TabBar.index + delta;
            next.forceActiveFocus();
        }

        implicitHeight: 48
        font: Theme.button
        focusPolicy: tab.checked ? Qt.StrongFocus : Qt.NoFocus
        Accessible.name: tab.text
        Accessible.focusable: tab.checked
        Accessible.onPressAction: AccessAction.click(tab)
        Keys.onLeftPressed: tab.step(-1)
        Keys.onRightPressed: tab.step(1)

        contentItem: Text {
            textFormat: Text.PlainText
            text: tab.text
            font: tab.font
            color: tab.checked ? Theme.primary : Theme.textSecondary
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }

        background: Item {
            Rectangle {
                anchors.fill: parent
                color: Theme.primary
                opacity: tab.pressed ? 0.12 : (tab.hovered ? 0.06 : 0)
            }
            Rectangle {
                anchors.bottom: parent.bottom
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(parent.width - 24, 96)
                height: 3
                radius: 1.5
                visible: tab.checked
                color: Theme.primary
            }

            FocusRing {
                cornerRadius: 8
                anchors.margins: 3
                shown: tab.activeFocus
            }
        }
    }

    StackLayout {
        anchors.fill: parent
        currentIndex: tabs.currentIndex

        PairScanTab {
            controller: pairing
            scanning: tabs.currentIndex === 0 && root.visible && !root.closing
        }
        PairManualIpTab {
            controller: pairing
            shown: tabs.currentIndex === 1
        }
        PairMyQrTab {
            controller: pairing
            shown: tabs.currentIndex === 2
        }
    }
}
