pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tembrix

// One received or proposed file: its kind, name and size, and at the end its state: open,
// done, failed, or progress. A completed file with a saved path opens on a click.
ItemDelegate {
    id: root

    required property string fileName
    property string fileType: ""
    property real size: 0
    property string savedPath: ""
    property bool completed: false
    property bool failed: false
    property bool showProgress: false
    property real progress: -1 // below 0: none given

    readonly property bool canOpen: root.completed && root.savedPath !== ""
    readonly property color kindColor: Format.fileIconColor(root.fileName, root.fileType)

    // The desktop could not open the file: the sentence to show.
    signal openFailed(string message)

    enabled: !(root.completed && root.savedPath === "")
    opacity: enabled ? 1 : 0.5
    padding: 8
    hoverEnabled: root.canOpen

    // Where the file stands, for a screen reader: the icon and the percentage say it on screen.
    readonly property string stateText: root.completed ? (root.canOpen ? "Done, click to open" : "Done")
                                      : root.failed ? "Failed"
                                      : root.showProgress && root.progress >= 0 ? Format.percent(root.progress) + "%"
                                      : ""

    Accessible.role: root.canOpen ? Accessible.Button : Accessible.ListItem
    Accessible.name: root.fileName
    Accessible.description: root.stateText
    Accessible.onPressAction: AccessAction.click(root)

    onClicked: {
        if (!root.canOpen)
            return;
        const message = Format.openReceivedFile(root.fileName, root.fileType, root.savedPath);
        if (message !== "")
            root.openFailed(message);
    }

    background: Item {
        Rectangle {
            anchors.fill: parent
            radius: 12
            color: Theme.onSurface
            opacity: root.pressed ? 0.08 : (root.hovered ? 0.04 : 0)
        }

        FocusRing {
            shown: root.visualFocus
        }
    }

    contentItem: RowLayout {
        spacing: 12

        Rectangle {
            implicitWidth: 40
            implicitHeight: 40
            radius: 10
            color: Qt.rgba(root.kindColor.r, root.kindColor.g, root.kindColor.b, 0.12)

            TembrixIcon {
                anchors.centerIn: parent
                width: 20
                height: 20
                name: Format.fileIcon(root.fileName, root.fileType)
                color: root.kindColor
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2

            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: root.fileName
                color: Theme.onSurface
                font: Theme.label
                wrapMode: Text.WrapAnywhere
                maximumLineCount: 2
                elide: Text.ElideRight
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: Format.fileSize(root.size)
                      + (root.showProgress && !root.completed && !root.failed && root.progress >= 0
                         ? " · " + Format.percent(root.progress) + "%" : "")
                color: Theme.textSecondary
                font: Theme.bodySmall
                elide: Text.ElideRight
            }
        }

        Item {
            implicitWidth: 24
            implicitHeight: 24
            visible: root.completed || root.failed || root.showProgress

            TembrixIcon {
                anchors.centerIn: parent
                visible: root.completed || root.failed
                width: root.canOpen ? 18 : 20
                height: width
                name: root.canOpen ? "open_in_new" : (root.completed ? "check_circle" : "error")
                filled: !root.canOpen
                color: root.canOpen ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.85)
                                    : (root.completed ? Theme.success : Theme.danger)
            }

            TembrixCircularProgress {
                anchors.centerIn: parent
                visible: !root.completed && !root.failed && root.showProgress
                size: 18
                value: root.progress
            }
        }
    }
}
