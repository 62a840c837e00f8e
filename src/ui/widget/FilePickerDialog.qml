pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qt.labs.folderlistmodel
import Tembrix

// Our own file list, for desktops without a portal (Qt's non-native dialog follows neither the
// theme nor a narrow window). One folder at a time, the home folder first: a folder opens on a
// click or Enter, a file is ticked or unticked with a click or Space, Backspace goes up, and
// "Add" answers every ticked file, from whichever folders they were ticked in.
TembrixDialog {
    id: root

    // Qt-style filters, "Documents (*.pdf *.docx)"; the first one's patterns choose the files
    // shown unless "Show all files" is on.
    property list<string> nameFilters: []
    // Where the list opens; the folder shown now.
    property url startFolder
    property alias folder: files.folder
    // The ticked files, by URL string, and their number.
    property var ticked: ({})
    readonly property int tickedCount: Object.keys(root.ticked).length
    readonly property list<url> selectedFiles: Object.keys(root.ticked).map(key => root.ticked[key])
    readonly property alias list: listView
    readonly property alias model: files

    // "Documents (*.pdf *.docx)" → ["*.pdf", "*.docx"]; a filter without patterns lets
    // everything through.
    function patternsOf(filter: string): list<string> {
        const open = filter.lastIndexOf("(");
        const close = filter.lastIndexOf(")");
        const inside = open >= 0 && close > open ? filter.substring(open + 1, close) : filter;
        const words = inside.split(/\s+/).filter(w => w.length > 0);
        return words.length > 0 ? words : ["*"];
    }

    function toggle(url: url): void {
        const key = url.toString();
        const next = Object.assign({}, root.ticked);
        if (next[key] !== undefined)
            delete next[key];
        else
            next[key] = url;
        root.ticked = next;
    }

    function isTicked(url: url): bool {
        return root.ticked[url.toString()] !== undefined;
    }

    function goUp(): void {
        if (files.parentFolder.toString() !== "")
            root.openFolder(files.parentFolder);
    }

    function openFolder(url: url): void {
        files.folder = url;
        listView.currentIndex = 0;
    }

    // Enter: a folder opens; on a file, the ticked files are added (the current one alone when
    // none is ticked).
    function confirm(): void {
        const row = listView.currentIndex;
        if (row >= 0 && row < files.count && files.get(row, "fileIsDir")) {
            root.openFolder(files.get(row, "fileUrl"));
            return;
        }
        if (root.tickedCount === 0 && row >= 0 && row < files.count)
            root.toggle(files.get(row, "fileUrl"));
        if (root.tickedCount > 0)
            root.accept();
    }

    // A row chosen by click, Enter or Space: a folder opens, a file is ticked.
    function activate(row: int): void {
        if (row < 0 || row >= files.count)
            return;
        if (files.get(row, "fileIsDir"))
            root.openFolder(files.get(row, "fileUrl"));
        else
            root.toggle(files.get(row, "fileUrl"));
    }

    width: Math.min(640, (parent ? parent.width : 640) - 32)
    height: Math.min(640, (parent ? parent.height : 640) - 32)
    padding: 16
    closePolicy: Popup.CloseOnEscape
    onAboutToShow: {
        root.ticked = {};
        allFiles.checked = false;
        root.openFolder(root.startFolder);
    }
    onOpened: listView.forceActiveFocus()

    FolderListModel {
        id: files

        showDirsFirst: true
        showDotAndDotDot: false
        showHidden: false
        sortCaseSensitive: false
        caseSensitive: false
        nameFilters: allFiles.checked || root.nameFilters.length === 0 ? ["*"] : root.patternsOf(root.nameFilters[0])
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 8

        // Where we are, and the way up.
        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            TembrixIconButton {
                id: up

                implicitWidth: 40
                implicitHeight: 40
                iconName: "arrow_back"
                iconColor: up.enabled ? Theme.onSurface : Theme.textTertiary
                enabled: files.parentFolder.toString() !== ""
                onClicked: root.goUp()
                Accessible.name: "Parent folder"
                ToolTip.visible: up.hovered
                ToolTip.text: "Parent folder"
                ToolTip.delay: 600
            }

            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: decodeURIComponent(files.folder.toString().replace(/^file:\/\//, ""))
                color: Theme.textSecondary
                font: Theme.bodySmall
                // The end of a path says where one is; its start is the same in every folder.
                elide: Text.ElideLeft
                Accessible.role: Accessible.StaticText
                Accessible.name: "Folder " + text
            }
        }

        // What is shown: the category's files, or everything.
        RowLayout {
            Layout.fillWidth: true
            visible: root.nameFilters.length > 0
            spacing: 8

            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: "Show all files"
                color: Theme.onSurface
                font: Theme.bodyMedium
                wrapMode: Text.Wrap
            }
            TembrixSwitch {
                id: allFiles

                Accessible.name: "Show all files"
            }
        }

        ListView {
            id: listView

            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            focus: true
            activeFocusOnTab: true
            keyNavigationEnabled: true
            boundsBehavior: Flickable.StopAtBounds
            model: files
            highlightMoveDuration: 0
            Accessible.role: Accessible.List
            Accessible.name: "Files"

            ScrollBar.vertical: ScrollBar {}

            Keys.onSpacePressed: root.activate(listView.currentIndex)
            Keys.onReturnPressed: root.confirm()
            Keys.onEnterPressed: root.confirm()
            Keys.onPressed: event => {
                if (event.key === Qt.Key_Backspace || (event.key === Qt.Key_Up && (event.modifiers & Qt.AltModifier))) {
                    root.goUp();
                    event.accepted = true;
                }
            }

            delegate: TembrixListTile {
                id: row

                required property int index
                required property string fileName
                required property url fileUrl
                required property bool fileIsDir
                required property real fileSize

                readonly property bool isTicked: !row.fileIsDir && root.isTicked(row.fileUrl)

                width: ListView.view.width
                title: row.fileName
                subtitle: row.fileIsDir ? "Folder" : Format.fileSize(row.fileSize)
                titleLines: 1
                focusPolicy: Qt.NoFocus
                checkable: !row.fileIsDir
                checked: row.isTicked
                onClicked: {
                    listView.currentIndex = row.index;
                    root.activate(row.index);
                }
                Accessible.role: row.fileIsDir ? Accessible.Button : Accessible.CheckBox
                Accessible.checkable: !row.fileIsDir
                Accessible.checked: row.isTicked

                leading: Rectangle {
                    width: 40
                    height: 40
                    radius: 10
                    color: row.isTicked ? Theme.primary : Theme.iconBackground

                    TembrixIcon {
                        anchors.centerIn: parent
                        width: 20
                        height: 20
                        name: row.isTicked ? "check_circle" : row.fileIsDir ? "folder" : Format.fileIcon(row.fileName, "")
                        color: row.isTicked ? Theme.onPrimary : Theme.primary
                    }
                }

                // The row the keys act on.
                Rectangle {
                    anchors.fill: parent
                    radius: 12
                    color: "transparent"
                    border.width: 2
                    border.color: Theme.primary
                    visible: row.ListView.isCurrentItem && listView.activeFocus
                }
                trailing: TembrixIcon {
                    visible: row.fileIsDir
                    width: 20
                    height: 20
                    name: "chevron_right"
                    color: Theme.textSecondary
                }
            }

            Text {
                textFormat: Text.PlainText
                anchors.centerIn: parent
                width: parent.width - 32
                visible: files.status === FolderListModel.Ready && files.count === 0
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: "Nothing to pick in this folder"
                color: Theme.textSecondary
                font: Theme.bodyMedium
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: root.tickedCount === 1 ? "1 file ticked" : root.tickedCount + " files ticked"
                color: Theme.textSecondary
                font: Theme.bodySmall
                elide: Text.ElideRight
            }
            TembrixButton {
                variant: "text"
                text: "Cancel"
                onClicked: root.reject()
            }
            TembrixButton {
                variant: "filled"
                text: "Add"
                enabled: root.tickedCount > 0
                onClicked: root.accept()
            }
        }
    }
}
