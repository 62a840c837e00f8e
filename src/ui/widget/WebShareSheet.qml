pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tembrix

// The browser link over the window: the link to open on the other device (to select, copy or
// scan), the certificate's fingerprint over HTTPS, an optional PIN, the browsers waiting to come
// in, and "Stop". Escape and the close button only hide the sheet: a phone may be half-way
// through a download, so the link stays open until the user stops it, and the window shows a
// bar to come back here meanwhile.
Dialog {
    id: root

    required property WebShareController controller
    // What the sheet was opened for ("share" or "receive"), shown while nothing runs (starting,
    // or after a failed start) and used to start again.
    property string requestedMode: "share"

    readonly property string shownMode: root.controller.active ? root.controller.mode : root.requestedMode
    readonly property bool sharing: root.shownMode === "share"
    readonly property bool wide: root.parent !== null && root.parent.width >= 720
    readonly property var waiting: root.controller.waiting

    function startAgain(): void {
        if (root.sharing)
            root.controller.shareSelection(pinField.text);
        else
            root.controller.receive(pinField.text);
    }

    title: root.sharing ? "Share via link" : "Receive from a browser"
    parent: Overlay.overlay
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    anchors.centerIn: parent
    width: root.parent === null ? 360 : root.wide ? Math.min(720, root.parent.width - 64) : root.parent.width - 16
    height: root.parent === null ? implicitHeight : Math.min(implicitHeight, root.parent.height - (root.wide ? 64 : 16))
    padding: 0
    topPadding: 0

    Material.background: Theme.surface

    background: Rectangle {
        radius: 20
        color: Theme.surface
        border.width: Theme.dark ? 1 : 0
        border.color: Theme.cardBorder
    }

    Overlay.modal: Rectangle {
        color: Qt.rgba(0, 0, 0, 0.4)
    }

    header: RowLayout {
        spacing: 8

        Text {
            textFormat: Text.PlainText
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.topMargin: 16
            text: root.title
            color: Theme.onSurface
            font: Theme.title
            elide: Text.ElideRight
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }

        TembrixIconButton {
            Layout.rightMargin: 8
            Layout.topMargin: 8
            iconName: "close"
            iconColor: Theme.textSecondary
            Accessible.name: "Close"
            Accessible.description: "The link stays open until you stop it"
            onClicked: root.close()
        }
    }

    contentItem: Flickable {
        id: flick

        implicitHeight: body.implicitHeight + 16
        contentHeight: body.implicitHeight + 16
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar { policy: flick.contentHeight > flick.height ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff }

        ColumnLayout {
            id: body

            x: 24
            y: 4
            width: flick.width - 48
            spacing: 16

            // Where things stand: what is on offer, starting, or why it could not start.
            RowLayout {
                Layout.fillWidth: true
                spacing: 10

                TembrixBusyIndicator {
                    visible: root.controller.busy
                    size: 20
                }

                TembrixIcon {
                    implicitWidth: 20
                    implicitHeight: 20
                    visible: !root.controller.busy && root.controller.errorText !== "" && !root.controller.active
                    name: "error"
                    color: Theme.danger
                }

                Text {
                    objectName: "webShareStatus"
                    textFormat: Text.PlainText
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: root.controller.busy && !root.controller.active ? "Starting…"
                        : !root.controller.active ? (root.controller.errorText !== "" ? root.controller.errorText : "Stopped")
                        : root.sharing ? "Sharing " + root.controller.summary
                        : "Browsers that come in can send files and a message to this device."
                    color: !root.controller.active && root.controller.errorText !== "" ? Theme.danger : Theme.onSurface
                    font: Theme.bodyMedium
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }

                TembrixButton {
                    visible: !root.controller.active && !root.controller.busy
                    variant: "tonal"
                    text: "Try again"
                    onClicked: root.startAgain()
                }
            }

            // The link: its QR code beside it on a wide sheet, above it on a narrow one.
            GridLayout {
                Layout.fillWidth: true
                visible: root.controller.link !== ""
                columns: root.wide ? 2 : 1
                columnSpacing: 24
                rowSpacing: 16

                Rectangle {
                    Layout.alignment: root.wide ? Qt.AlignTop : Qt.AlignHCenter
                    implicitWidth: code.width + 2 * 16
                    implicitHeight: implicitWidth
                    radius: 16
                    // The code is read off white whatever the scheme; a line keeps the panel
                    // from melting into a light sheet.
                    color: "white"
                    border.width: Theme.dark ? 0 : 1
                    border.color: Theme.cardBorder
                    Accessible.role: Accessible.Graphic
                    Accessible.name: "QR code of the link"

                    QrCode {
                        id: code

                        anchors.centerIn: parent
                        width: root.wide ? 200 : 168
                        height: width
                        text: root.controller.link
                    }
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignTop
                    spacing: 8

                    Text {
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                        text: "Open this link in a web browser on the other device, or scan the code:"
                        color: Theme.textSecondary
                        font: Theme.bodyMedium
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }

                    TextEdit {
                        id: linkText

                        objectName: "webShareLink"
                        textFormat: TextEdit.PlainText
                        Layout.fillWidth: true
                        text: root.controller.link
                        readOnly: true
                        selectByMouse: true
                        selectByKeyboard: true
                        activeFocusOnTab: true
                        wrapMode: TextEdit.WrapAnywhere
                        color: Theme.primary
                        selectionColor: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.3)
                        selectedTextColor: Theme.onSurface
                        font: Theme.bodyLarge
                        Accessible.role: Accessible.EditableText
                        // The link itself is what a screen reader's user needs to hear.
                        Accessible.name: text
                        Accessible.description: "Link to open on the other device"
                        Accessible.readOnly: true

                        FocusRing {
                            shown: linkText.activeFocus
                            cornerRadius: 4
                        }
                    }

                    Flow {
                        Layout.fillWidth: true
                        spacing: 8

                        TembrixButton {
                            variant: "outlined"
                            text: "Copy link"
                            iconName: "content_copy"
                            onClicked: root.controller.copyLink()
                        }
                    }

                    Text {
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                        visible: root.controller.otherLinks.length > 0
                        wrapMode: Text.WrapAnywhere
                        text: "On another network: " + root.controller.otherLinks.join("  ")
                        color: Theme.textSecondary
                        font: Theme.bodySmall
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }

                    // Over HTTPS the browser warns about a certificate it does not know; the
                    // user compares its fingerprint with this one before going on.
                    ColumnLayout {
                        Layout.fillWidth: true
                        Layout.topMargin: 4
                        visible: root.controller.https && root.controller.fingerprint !== ""
                        spacing: 4

                        RowLayout {
                            Layout.fillWidth: true
                            spacing: 6

                            TembrixIcon {
                                Layout.alignment: Qt.AlignTop
                                implicitWidth: 16
                                implicitHeight: 16
                                name: "lock"
                                color: Theme.textSecondary
                            }

                            Text {
                                textFormat: Text.PlainText
                                Layout.fillWidth: true
                                wrapMode: Text.Wrap
                                text: "Secure link: the browser should show this certificate fingerprint (SHA-256)"
                                color: Theme.textSecondary
                                font: Theme.bodySmall
                                Accessible.role: Accessible.StaticText
                                Accessible.name: text
                            }
                        }

                        TextEdit {
                            id: fingerprintText

                            textFormat: TextEdit.PlainText
                            Layout.fillWidth: true
                            text: root.controller.fingerprint
                            readOnly: true
                            selectByMouse: true
                            activeFocusOnTab: true
                            wrapMode: TextEdit.WrapAnywhere
                            color: Theme.onSurface
                            selectionColor: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.3)
                            selectedTextColor: Theme.onSurface
                            font.family: "monospace"
                            font.pixelSize: 13
                            Accessible.role: Accessible.EditableText
                            Accessible.name: "Certificate fingerprint"
                            Accessible.description: text
                            Accessible.readOnly: true

                            FocusRing {
                                shown: fingerprintText.activeFocus
                                cornerRadius: 4
                            }
                        }
                    }
                }
            }

            TembrixDivider {
                Layout.fillWidth: true
                visible: root.controller.active
            }

            // The browsers at the door.
            ColumnLayout {
                Layout.fillWidth: true
                visible: root.controller.active
                spacing: 4

                SectionHeader {
                    Layout.fillWidth: true
                    title: "Waiting to come in"
                }

                Text {
                    id: nobody

                    objectName: "webShareNobody"
                    textFormat: Text.PlainText
                    Layout.fillWidth: true
                    visible: root.waiting.length === 0
                    wrapMode: Text.Wrap
                    readonly property string admitted: root.controller.admittedCount === 1 ? "1 browser is in."
                                                       : root.controller.admittedCount + " browsers are in."
                    text: root.controller.pinRequired
                          ? "Browsers with the PIN come in without asking." + (root.controller.admittedCount > 0 ? " " + nobody.admitted : "")
                          : root.controller.admittedCount > 0 ? "Nobody else is waiting. " + nobody.admitted
                          : "Nobody yet. A browser that opens the link waits here until you let it in."
                    color: Theme.textSecondary
                    font: Theme.bodyMedium
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }

                // A positioner, not a layout: the rows come and go with every answer.
                Column {
                    id: requests

                    Layout.fillWidth: true
                    spacing: 4

                    Repeater {
                        model: root.waiting

                        delegate: RowLayout {
                            id: request

                            required property var modelData

                            objectName: "webShareRequest"
                            width: requests.width
                            spacing: 12

                            Rectangle {
                                implicitWidth: 40
                                implicitHeight: 40
                                radius: 10
                                color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.12)

                                TembrixIcon {
                                    anchors.centerIn: parent
                                    width: 20
                                    height: 20
                                    name: "smartphone"
                                    color: Theme.primary
                                }
                            }

                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 2

                                Text {
                                    textFormat: Text.PlainText
                                    Layout.fillWidth: true
                                    text: request.modelData.kind
                                    elide: Text.ElideRight
                                    maximumLineCount: 1
                                    color: Theme.onSurface
                                    font: Theme.itemTitle
                                    Accessible.role: Accessible.StaticText
                                    Accessible.name: text
                                }

                                Text {
                                    textFormat: Text.PlainText
                                    Layout.fillWidth: true
                                    text: request.modelData.address
                                    elide: Text.ElideMiddle
                                    maximumLineCount: 1
                                    color: Theme.textSecondary
                                    font: Theme.bodySmall
                                    Accessible.role: Accessible.StaticText
                                    Accessible.name: text
                                }
                            }

                            TembrixButton {
                                variant: "text"
                                text: "Deny"
                                Accessible.name: "Deny " + request.modelData.kind + " at " + request.modelData.address
                                onClicked: root.controller.answer(request.modelData.id, false)
                            }

                            TembrixButton {
                                variant: "tonal"
                                text: "Allow"
                                Accessible.name: "Allow " + request.modelData.kind + " at " + request.modelData.address
                                onClicked: root.controller.answer(request.modelData.id, true)
                            }
                        }
                    }
                }
            }

            TembrixDivider {
                Layout.fillWidth: true
            }

            // The PIN: browsers type it instead of waiting for the user to let them in.
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 8

                SectionHeader {
                    Layout.fillWidth: true
                    title: "PIN"
                }

                Text {
                    textFormat: Text.PlainText
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: !root.controller.active
                          ? "Optional. With a PIN, browsers type it instead of waiting for you to let them in. Type it before trying again."
                          : root.controller.pinRequired
                          ? "Browsers type the PIN to come in. Changing it sends every browser back to the PIN."
                          : "Optional. With a PIN, browsers type it instead of waiting here for you to let them in."
                    color: Theme.textSecondary
                    font: Theme.bodyMedium
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }

                Flow {
                    Layout.fillWidth: true
                    spacing: 8

                    TembrixTextField {
                        id: pinField

                        width: root.wide ? 240 : Math.min(240, body.width)
                        placeholderText: root.controller.pinRequired ? "New PIN" : "PIN"
                        maximumLength: 32
                        inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
                        Accessible.name: "PIN"
                        onAccepted: {
                            if (pinButton.visible && pinButton.enabled)
                                pinButton.clicked();
                            else if (!root.controller.active && !root.controller.busy)
                                root.startAgain();
                        }

                        FocusRing {
                            shown: pinField.activeFocus
                        }
                    }

                    TembrixButton {
                        id: pinButton

                        variant: "tonal"
                        height: pinField.height
                        visible: root.controller.active
                        enabled: pinField.text.trim() !== "" && root.controller.active && !root.controller.busy
                        text: root.controller.pinRequired ? "Change PIN" : "Use PIN"
                        onClicked: {
                            root.controller.restart(pinField.text);
                            pinField.clear();
                        }
                    }

                    TembrixButton {
                        variant: "text"
                        height: pinField.height
                        visible: root.controller.pinRequired
                        enabled: root.controller.active && !root.controller.busy
                        text: "Remove PIN"
                        onClicked: root.controller.restart("")
                    }
                }
            }
        }
    }

    footer: RowLayout {
        spacing: 12

        Text {
            textFormat: Text.PlainText
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.bottomMargin: 16
            visible: root.controller.active
            wrapMode: Text.Wrap
            text: "Closing this keeps the link open."
            color: Theme.textSecondary
            font: Theme.bodySmall
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        Item {
            Layout.fillWidth: true
            visible: !root.controller.active
        }

        TembrixButton {
            Layout.rightMargin: 24
            Layout.bottomMargin: 16
            Layout.topMargin: 8
            variant: "danger"
            visible: root.controller.active
            enabled: !root.controller.busy
            text: root.sharing ? "Stop sharing" : "Stop receiving"
            onClicked: {
                root.controller.stop();
                root.close();
            }
        }

        TembrixButton {
            Layout.rightMargin: 24
            Layout.bottomMargin: 16
            Layout.topMargin: 8
            variant: "text"
            visible: !root.controller.active
            text: "Close"
            onClicked: root.close()
        }
    }
}
