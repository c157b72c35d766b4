// Where the archive holds a camera's pictures, from its stream's recorded sequences. Times are in
// milliseconds since the epoch.
.pragma library

// The sequences of a stream as {from, to}: from its first frame to the end of its last. The
// sequences are read again only when one begins or goes, so the last one, which grows while the
// camera records, reaches the stream's end time.
function spans(stream, frameMs) {
    var list = [];
    if (!stream || !stream.sequences)
        return list;
    var count = stream.sequences.length;
    var end = stream.endTime ? stream.endTime.getTime() : NaN;
    for (var i = 0; i < count; ++i) {
        var sequence = stream.sequences[i];
        if (!sequence)
            continue;
        var from = sequence.from.getTime();
        var to = sequence.to.getTime();
        if (isNaN(from) || isNaN(to))
            continue;
        if (i === count - 1 && !isNaN(end))
            to = Math.max(to, end);
        // The times come to the millisecond, cut: a frame begins up to 1 ms after its sequence's.
        list.push({ "from": from - 1, "to": to + frameMs });
    }
    return list;
}

// Whether the stream holds a frame whose span contains the time.
function recordedAt(stream, time, frameMs) {
    if (isNaN(time))
        return false;
    var list = spans(stream, frameMs);
    for (var i = 0; i < list.length; ++i)
        if (time >= list[i].from && time < list[i].to)
            return true;
    return false;
}

// Whether the stream holds any frame between two times (an invalid end: open).
function recordedIn(stream, from, to, frameMs) {
    var list = spans(stream, frameMs);
    for (var i = 0; i < list.length; ++i)
        if (list[i].to > from && (isNaN(to) || list[i].from <= to))
            return true;
    return false;
}

function anyRecordedAt(streams, time, frameMs) {
    for (var i = 0; i < streams.length; ++i)
        if (recordedAt(streams[i], time, frameMs))
            return true;
    return false;
}

// The end of the recording of any of the streams that goes on without a break from `time`: the
// time from which none of them holds a frame (`time` itself when none holds one there).
function recordingEnd(streams, time, frameMs) {
    var all = [];
    for (var i = 0; i < streams.length; ++i)
        all = all.concat(spans(streams[i], frameMs));
    var end = time;
    for (var grown = true; grown;) {
        grown = false;
        for (var j = 0; j < all.length; ++j) {
            if (all[j].from <= end && all[j].to > end) {
                end = all[j].to;
                grown = true;
            }
        }
    }
    return end;
}

// A time within the first frame of the first sequence one of the streams begins after `time`
// (NaN: none). The sequence's time is cut to the millisecond: a millisecond on, it lies within
// that frame, not before it (where the frame before the gap would be the one found).
function nextStart(streams, time, frameMs) {
    var next = NaN;
    for (var i = 0; i < streams.length; ++i) {
        var list = spans(streams[i], frameMs);
        for (var j = 0; j < list.length; ++j) {
            var start = list[j].from + 2;
            if (start > time && (isNaN(next) || start < next))
                next = start;
        }
    }
    return next;
}
