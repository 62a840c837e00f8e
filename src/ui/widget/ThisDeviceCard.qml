pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects
import Tembrix

// The banner at the top of the send and receive tabs: this device as others see it.
Item {
    id: root

    required property string alias
    required property string deviceType
    required property string platform
    property string address: ""

    implicitHeight: row.implicitHeight + 40

    // The diagonal gradient, cut to the rounded box.
    LinearGradient {
        anchors.fill: parent
        start: Qt.point(0, 0)
        end: Qt.point(width, height)
        source: Rectangle {
            width: root.width
            height: root.height
            radius: 20
        }
        gradient: Gradient {
            GradientStop { position: 0.0; color: Theme.brandStart }
            GradientStop { position: 0.5; color: Theme.brandMiddle }
            GradientStop { position: 1.0; color: Theme.brandEnd }
        }
    }

    Accessible.role: Accessible.Grouping
    Accessible.name: "This device: " + root.alias

    RowLayout {
        id: row

        anchors.fill: parent
        anchors.margins: 20
        spacing: 16

        Rectangle {
            Layout.alignment: Qt.AlignVCenter
            implicitWidth: 52
            implicitHeight: 52
            radius: 14
            color: Qt.rgba(1, 1, 1, 0.2)

            TembrixIcon {
                anchors.centerIn: parent
                width: 28
                height: 28
                name: root.deviceType === "mobile" ? "smartphone" : "laptop"
                color: "white"
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2

            Text {
                textFormat: Text.PlainText
                text: "This device"
                color: "white"
                opacity: 0.85
                font: Theme.bodySmall
            }

            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: root.alias
                color: "white"
                elide: Text.ElideRight
                font: Theme.title
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: root.address !== "" ? root.platform + " · " + root.address : root.platform
                color: "white"
                opacity: 0.85
                elide: Text.ElideRight
                font: Theme.bodySmall
            }
        }
    }
}
