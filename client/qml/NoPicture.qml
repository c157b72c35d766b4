// Covers a replayed camera's view where the camera has no recording at the replay's time, and says
// so. (A picture of another time the view itself shows as black.)
import QtQuick 2.12
import "Recordings.js" as Recordings

Rectangle {
    property var camera: null
    // The replay's time (ms since the epoch; NaN: none).
    property real position: NaN
    readonly property real frameMs: 40

    readonly property bool recorded: Recordings.recordedAt(camera, position, frameMs)
    readonly property bool covers: !isNaN(position) && !recorded

    objectName: "noPicture"
    anchors.fill: parent
    color: "black"
    visible: covers

    Text {
        objectName: "noRecording"
        anchors.centerIn: parent
        color: "#a0a0a0"
        font.pixelSize: 16
        text: qsTr("no recording here")
    }
}
