pragma ComponentBehavior: Bound

import QtQuick
import QtMultimedia
import Tembrix

// The live scanner: the default camera's picture cropped to cover the area, a few frames a
// second read for QR codes. Loaded only while the scan tab shows and a camera is listed.
Item {
    id: root

    // One detection event: one text per code found in a frame.
    signal codesDetected(var codes)

    CaptureSession {
        camera: Camera {
            id: camera

            active: true
        }
        videoOutput: output
    }

    VideoOutput {
        id: output

        anchors.fill: parent
        fillMode: VideoOutput.PreserveAspectCrop
    }

    QrFrameScanner {
        videoSink: output.videoSink
        onDetected: codes => root.codesDetected(codes)
    }

    Text {
        textFormat: Text.PlainText
        anchors.centerIn: parent
        width: parent.width - 48
        visible: camera.error !== Camera.NoError
        text: "The camera could not be started: " + camera.errorString
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        color: "white"
        font: Theme.bodyMedium
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
