pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tembrix

// The privacy policy: fixed text, scrolling, with a back control.
Page {
    id: root

    // Where questions about the policy go.
    readonly property string contactAddress: "privacy@holvek.example"
    readonly property var sections: [
        { title: "Summary", bullets: ["No account required.", "We do not sell your personal data.",
                                      "No advertising or analytics SDKs.",
                                      "Files transfer directly between devices on your local network."] },
        { title: "Information we use", bullets: ["Device name you choose, device model, and local IP address.",
                                                 "A random on-device fingerprint to identify your device on the network.",
                                                 "Files you select to send, and files you accept to receive.",
                                                 "Transfer history, settings, and optional TLS certificates stored locally."] },
        { title: "How we use it", bullets: ["Discover nearby Tembrix devices.",
                                            "Send and receive files after you approve a transfer.",
                                            "Show progress and history in the app.",
                                            "Save received files to your device storage."] },
        { title: "Local network", text: "Tembrix uses UDP multicast and direct HTTP/HTTPS between devices on your network. Transfer data is not sent to Holvek servers. Use Tembrix only on networks you trust." },
        { title: "Storage & retention", bullets: ["Settings and history stay on your device.",
                                                  "Received files are saved to Tembrix folders on your device.",
                                                  "You can clear history or reset the app from Settings.",
                                                  "Uninstalling removes locally stored app data."] },
        { title: "Permissions", text: "Tembrix may request network, Wi‑Fi/multicast, and storage/media access so you can discover devices, pick files, and save received files. We only access content you select." },
        { title: "Third-party services", text: "The app may download fonts from Google Fonts when online. That request goes to Google and is covered by Google’s privacy policy. Your files are not sent to Google Fonts. Tembrix does not use ad or analytics SDKs." },
        { title: "Your choices", bullets: ["Change your device name and settings anytime.", "Decline transfers you do not want.",
                                           "Clear history or reset the app from Settings."] },
        { title: "Contact", text: "Questions about this policy? Email Holvek at " + contactAddress + "." },
    ]

    focus: true
    Keys.onEscapePressed: root.StackView.view.pop()

    background: Rectangle { color: Theme.background }

    header: ToolBar {
        implicitHeight: 64
        background: Rectangle { color: Theme.background }

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 8
            anchors.rightMargin: 16
            spacing: 8

            TembrixIconButton {
                iconName: "arrow_back"
                Accessible.name: "Back"
                onClicked: root.StackView.view.pop()
            }

            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: "Privacy Policy"
                color: Theme.onSurface
                font: Theme.title
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
        }
    }

    ResponsiveListView {
        anchors.fill: parent
        spacing: 12

        Text {
            textFormat: Text.PlainText
            text: "Tembrix"
            color: Theme.onSurface
            font: Theme.brand
        }

        Text {
            textFormat: Text.PlainText
            Layout.fillWidth: true
            text: "Developer: Holvek\nEffective date: July 16, 2026"
            wrapMode: Text.Wrap
            lineHeight: 1.55
            color: Theme.textSecondary
            font: Theme.bodyMedium
        }

        Text {
            textFormat: Text.PlainText
            Layout.fillWidth: true
            text: "Holvek operates Tembrix for local, device-to-device file sharing on your Wi‑Fi network. We do not operate cloud accounts or central file servers for your transfers."
            wrapMode: Text.Wrap
            lineHeight: 1.55
            color: Theme.textSecondary
            font: Theme.bodyMedium
        }

        Repeater {
            model: root.sections

            delegate: ColumnLayout {
                id: section

                required property var modelData

                Layout.fillWidth: true
                Layout.topMargin: 8
                spacing: 6

                Text {
                    textFormat: Text.PlainText
                    Layout.fillWidth: true
                    text: section.modelData.title
                    color: Theme.onSurface
                    font: Theme.strong
                }

                Text {
                    textFormat: Text.PlainText
                    Layout.fillWidth: true
                    visible: section.modelData.text !== undefined
                    text: section.modelData.text || ""
                    wrapMode: Text.Wrap
                    lineHeight: 1.55
                    color: Theme.textSecondary
                    font: Theme.bodyMedium
                }

                Repeater {
                    model: section.modelData.bullets || []

                    delegate: RowLayout {
                        id: bullet

                        required property string modelData

                        Layout.fillWidth: true
                        spacing: 0

                        Text {
                            textFormat: Text.PlainText
                            Layout.alignment: Qt.AlignTop
                            text: "•  "
                            lineHeight: 1.55
                            color: Theme.textSecondary
                            font: Theme.bodyMedium
                        }
                        Text {
                            textFormat: Text.PlainText
                            Layout.fillWidth: true
                            text: bullet.modelData
                            wrapMode: Text.Wrap
                            lineHeight: 1.55
                            color: Theme.textSecondary
                            font: Theme.bodyMedium
                        }
                    }
                }
            }
        }
    }
}
