pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts
import Tembrix

ResponsiveListView {
    id: root

    SectionHeader {
        Layout.fillWidth: true
        title: "Send"
    }
}
