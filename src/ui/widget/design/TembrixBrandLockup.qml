pragma ComponentBehavior: Bound

import QtQuick
import Tembrix

// The brand as the splash shows it.
Column {
    id: root

    property real size: 160

    TembrixLogo {
        size: root.size
    }
}
