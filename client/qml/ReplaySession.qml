// Replays up to four cameras over one time range in one media session, so that they stay in
// step, with the sound of the camera that plays audio.
import QtQuick 2.12
import Multimedia 1.0
import Rewind 1.0
import "NodeStatus.js" as NodeStatus
import "Recordings.js" as Recordings

Item {
    id: replay

    // Up to four video streams, in the order of the views.
    property var cameras: []
    property var audioStream: null
    property bool sound: true
    // The range replayed; an invalid date is a null time (no range, or an open end).
    property date from: new Date(NaN)
    property date to: new Date(NaN)
    property real quality: 1.0
    // The camera whose frames give the replay's time (the first one unless chosen otherwise).
    property int clockCamera: 0
    // The replay's time (ms since the epoch, NaN: none) and rate: a view shows a frame of its
    // camera near that time, or says that its camera has no recording there.
    property real position: NaN
    property real rate: 1
    readonly property real frameMs: 40
    readonly property real fromMs: from.getTime()
    readonly property real toMs: to.getTime()

    // Per camera ("1" or "0", in the order of the views): whether it has a recording within the
    // range. Only those cameras play: one without a recording there would hold the others back.
    readonly property string playing: {
        var flags = "";
        for (var i = 0; i < Math.min(4, cameras.length); ++i)
            flags += isNaN(fromMs) || Recordings.recordedIn(cameras[i], fromMs, toMs, frameMs) ? "1" : "0";
        return flags;
    }
    readonly property bool soundPlays: sound && audioStream !== null
                                       && (isNaN(fromMs) || Recordings.recordedIn(audioStream, fromMs, toMs, frameMs))
    function plays(index) {
        return playing.charAt(index) === "1";
    }

    // A frame of the present range (the first one shown may begin a frame before it), not one of
    // an earlier range still on screen.
    function ofRange(time) {
        return !isNaN(time) && (isNaN(fromMs) || time >= fromMs - 2 * frameMs) && (isNaN(toMs) || time <= toMs + frameMs);
    }

    // The recording times a view's picture must lie within to be seen (ms; NaN: any): of the
    // present range, near the replay's time. The views show black for any other picture, decided
    // as they draw it.
    readonly property real shownFrom: isNaN(position) ? NaN
        : Math.max(position - 1000 * Math.max(1, rate), isNaN(fromMs) ? -Infinity : fromMs - 2 * frameMs)
    readonly property real shownTo: isNaN(position) ? NaN
        : Math.min(position + 1000 * Math.max(1, rate), isNaN(toMs) ? Infinity : toMs + frameMs)

    // A frame near the replay's time (the views follow the clock camera within a few frames, more
    // at a fast rate), of the present range: not a frame of an earlier range still on screen, nor
    // one the archive found far from the time.
    function ofTime(time) {
        return ofRange(time) && (isNaN(position) || Math.abs(time - position) <= 1000 * Math.max(1, rate));
    }

    // The recording time of the frame the clock camera's view shows, in milliseconds since the
    // epoch (NaN before its first frame). When that camera's recording ends within the range
    // while others go on, the newest frame of the others gives the time: no camera holds the
    // clock back. Set as each view draws a frame (the position follows it, and a binding would
    // go round in a loop).
    property real shownTime: NaN
    function updateShownTime() {
        var views = [view0, view1, view2, view3];
        var clock = Math.max(0, Math.min(clockCamera, cameras.length - 1, 3));
        var latest = NaN;
        for (var i = 0; i < Math.min(4, cameras.length); ++i) {
            var t = views[i].frameTime;
            if (plays(i) && ofTime(t) && (isNaN(latest) || t > latest))
                latest = t;
        }
        var own = views[clock].frameTime;
        // Half the distance a frame may lie from the time: the newer frames take over the clock
        // while they are still near it.
        var time = plays(clock) && ofTime(own) && !(latest - own > 500 * Math.max(1, rate)) ? own : latest;
        if (time !== shownTime && !(isNaN(time) && isNaN(shownTime)))
            shownTime = time;
    }
    onPlayingChanged: updateShownTime()
    onFromMsChanged: updateShownTime()
    onClockCameraChanged: updateShownTime()
    onCamerasChanged: updateShownTime()

    readonly property var statuses: {
        var s = [source0.status, source1.status, source2.status, source3.status];
        return s.slice(0, Math.min(4, cameras.length));
    }
    // Of the cameras that play.
    readonly property int status: {
        var s = [];
        for (var i = 0; i < statuses.length; ++i)
            if (plays(i))
                s.push(statuses[i]);
        return NodeStatus.combine(s);
    }
    readonly property bool anyPlaying: playing.indexOf("1") >= 0
    readonly property string detail: {
        var parts = [];
        for (var i = 0; i < statuses.length; ++i)
            parts.push(qsTr("camera %1: %2").arg(i + 1)
                       .arg(plays(i) ? NodeStatus.name(statuses[i]) : qsTr("no recording here")));
        return parts.join(", ");
    }

    // Plays from a position in seconds after `from` at a rate of 0 to 10; rate 0 holds the
    // frame at the position.
    function play(position, rate) {
        session.rate = rate;
        session.position = position;
        session.play();
    }
    function pause() {
        session.pause();
    }
    function showFrame(position) {
        play(position, 0);
    }

    Grid {
        id: grid
        readonly property int shown: Math.max(1, Math.min(4, replay.cameras.length))
        readonly property real cellWidth: (replay.width - spacing * (columns - 1)) / columns
        readonly property real cellHeight: (replay.height - spacing * (rows - 1)) / rows
        anchors.fill: parent
        columns: shown > 1 ? 2 : 1
        rows: shown > 2 ? 2 : 1
        spacing: 4

        VideoOutput {
            id: view0
            visible: replay.cameras.length > 0
            onFrameTimeChanged: replay.updateShownTime()
            shownFrom: replay.shownFrom
            shownTo: replay.shownTo
            width: grid.cellWidth
            height: grid.cellHeight
            NoPicture {
                camera: replay.cameras.length > 0 ? replay.cameras[0] : null
                position: replay.position
            }
            CameraCaption {
                text: replay.cameras.length > 0 && replay.cameras[0] ? replay.cameras[0].name : ""
                status: source0.status
            }
        }
        VideoOutput {
            id: view1
            visible: replay.cameras.length > 1
            onFrameTimeChanged: replay.updateShownTime()
            shownFrom: replay.shownFrom
            shownTo: replay.shownTo
            width: grid.cellWidth
            height: grid.cellHeight
            NoPicture {
                camera: replay.cameras.length > 1 ? replay.cameras[1] : null
                position: replay.position
            }
            CameraCaption {
                text: replay.cameras.length > 1 && replay.cameras[1] ? replay.cameras[1].name : ""
                status: source1.status
            }
        }
        VideoOutput {
            id: view2
            visible: replay.cameras.length > 2
            onFrameTimeChanged: replay.updateShownTime()
            shownFrom: replay.shownFrom
            shownTo: replay.shownTo
            width: grid.cellWidth
            height: grid.cellHeight
            NoPicture {
                camera: replay.cameras.length > 2 ? replay.cameras[2] : null
                position: replay.position
            }
            CameraCaption {
                text: replay.cameras.length > 2 && replay.cameras[2] ? replay.cameras[2].name : ""
                status: source2.status
            }
        }
        VideoOutput {
            id: view3
            visible: replay.cameras.length > 3
            onFrameTimeChanged: replay.updateShownTime()
            shownFrom: replay.shownFrom
            shownTo: replay.shownTo
            width: grid.cellWidth
            height: grid.cellHeight
            NoPicture {
                camera: replay.cameras.length > 3 ? replay.cameras[3] : null
                position: replay.position
            }
            CameraCaption {
                text: replay.cameras.length > 3 && replay.cameras[3] ? replay.cameras[3].name : ""
                status: source3.status
            }
        }
    }

    MediaSession {
        id: session
        autoPlay: true

        RewindSource {
            id: source0
            stream: replay.cameras.length > 0 && replay.plays(0) ? replay.cameras[0] : null
            from: replay.from
            to: replay.to
            quality: replay.quality
        }
        VideoDecoder {
            id: decoder0
            keyFrameOnlyRate: source0.keyFrameOnlyRate
            keyFramesOnly: source0.keyFramesOnly
        }
        // A camera without a recording in the range is left out of the graph.
        NodeConnection {
            from: replay.plays(0) ? source0.videoOutput : null
            to: replay.plays(0) ? decoder0.videoInput : null
        }
        NodeConnection {
            from: replay.plays(0) ? decoder0.output : null
            to: replay.plays(0) ? view0.videoInput : null
        }
        RewindSource {
            id: source1
            stream: replay.cameras.length > 1 && replay.plays(1) ? replay.cameras[1] : null
            from: replay.from
            to: replay.to
            quality: replay.quality
        }
        VideoDecoder {
            id: decoder1
            keyFrameOnlyRate: source1.keyFrameOnlyRate
            keyFramesOnly: source1.keyFramesOnly
        }
        // A camera without a recording in the range is left out of the graph.
        NodeConnection {
            from: replay.plays(1) ? source1.videoOutput : null
            to: replay.plays(1) ? decoder1.videoInput : null
        }
        NodeConnection {
            from: replay.plays(1) ? decoder1.output : null
            to: replay.plays(1) ? view1.videoInput : null
        }
        RewindSource {
            id: source2
            stream: replay.cameras.length > 2 && replay.plays(2) ? replay.cameras[2] : null
            from: replay.from
            to: replay.to
            quality: replay.quality
        }
        VideoDecoder {
            id: decoder2
            keyFrameOnlyRate: source2.keyFrameOnlyRate
            keyFramesOnly: source2.keyFramesOnly
        }
        // A camera without a recording in the range is left out of the graph.
        NodeConnection {
            from: replay.plays(2) ? source2.videoOutput : null
            to: replay.plays(2) ? decoder2.videoInput : null
        }
        NodeConnection {
            from: replay.plays(2) ? decoder2.output : null
            to: replay.plays(2) ? view2.videoInput : null
        }
        RewindSource {
            id: source3
            stream: replay.cameras.length > 3 && replay.plays(3) ? replay.cameras[3] : null
            from: replay.from
            to: replay.to
            quality: replay.quality
        }
        VideoDecoder {
            id: decoder3
            keyFrameOnlyRate: source3.keyFrameOnlyRate
            keyFramesOnly: source3.keyFramesOnly
        }
        // A camera without a recording in the range is left out of the graph.
        NodeConnection {
            from: replay.plays(3) ? source3.videoOutput : null
            to: replay.plays(3) ? decoder3.videoInput : null
        }
        NodeConnection {
            from: replay.plays(3) ? decoder3.output : null
            to: replay.plays(3) ? view3.videoInput : null
        }
        RewindSource {
            id: soundSource
            stream: replay.soundPlays ? replay.audioStream : null
            from: replay.from
            to: replay.to
        }
        AudioOutput {
            id: speaker
            objectName: "replaySpeaker"
        }
        NodeConnection {
            from: replay.soundPlays ? soundSource.audioOutput : null
            to: replay.soundPlays ? speaker.input : null
        }
    }
}
