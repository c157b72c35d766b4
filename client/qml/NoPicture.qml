// Covers a replayed camera's picture when it is not of the replay's time: where the camera has no
// recording it says so, and a frame of another time (an earlier range still on screen, or what the
// archive found far from the time) is never shown under the replay's clock.
import QtQuick 2.12
import "Recordings.js" as Recordings

Rectangle {
    property var camera: null
    // The recording time of the frame the view shows, and the replay's time, rate and range (ms).
    property real pictureTime: NaN
    property real position: NaN
    property real rate: 1
    property real fromMs: NaN
    property real toMs: NaN
    readonly property real frameMs: 40

    readonly property bool recorded: Recordings.recordedAt(camera, position, frameMs)
    readonly property bool covers: !isNaN(position) && (!recorded || !frameOfTime)
    // Views follow the clock camera within a few frames, more at a fast rate.
    readonly property bool frameOfTime: !isNaN(pictureTime) && Math.abs(pictureTime - position) <= 1000 * Math.max(1, rate)
                                        && (isNaN(fromMs) || pictureTime >= fromMs - 2 * frameMs)
                                        && (isNaN(toMs) || pictureTime <= toMs + frameMs)

    objectName: "noPicture"
    anchors.fill: parent
    color: "black"
    visible: covers

    Text {
        objectName: "noRecording"
        anchors.centerIn: parent
        visible: !parent.recorded
        color: "#a0a0a0"
        font.pixelSize: 16
        text: qsTr("no recording here")
    }
}
