pragma ComponentBehavior: Bound

import QtQuick
import Tembrix

// The brand image, size × size, corners rounded to 0.22 × size.
RoundedImage {
    id: root

    required property real size

    width: root.size
    height: root.size
    implicitWidth: root.size
    implicitHeight: root.size
    radius: 0.22 * root.size
    source: "qrc:/assets/images/tembrix_brand.png"
}
