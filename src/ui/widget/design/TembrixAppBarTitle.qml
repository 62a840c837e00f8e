pragma ComponentBehavior: Bound

import QtQuick
import Tembrix

// Logo and name, the title of the home page's app bar.
Row {
    id: root

    spacing: 12

    TembrixLogo {
        anchors.verticalCenter: parent.verticalCenter
        size: 36
    }

    Text {
        textFormat: Text.PlainText
        anchors.verticalCenter: parent.verticalCenter
        text: "Tembrix"
        color: Theme.onSurface
        font: Theme.appBarTitle
    }
}
