// The archive media sink against the real archive server in a temporary folder, with H.264 from
// libx264 and PCM and float audio.
#include "archive/archivefaults.h"
#include "loopdisk.h"
#include "multimedia/hnstime.h"
#include "sinktesthelpers.h"
#include "testenvironment.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QMutex>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <functional>
#include <thread>

using namespace mediatest;
namespace faults = nyx::archive::faults;

using SinkCall = std::function<HRESULT(mediatest::Sink &)>;
// Registering these types lets QTest data columns carry fault operations, media types and sink
// calls, because addColumn and QFETCH need every column type known to the meta-type system.
Q_DECLARE_METATYPE(faults::Operation)
Q_DECLARE_METATYPE(CComPtr<IMFMediaType>)
Q_DECLARE_METATYPE(SinkCall)

namespace {
// Gives all bits set (~0) when the attributes are null or the key is absent, so a missing
// attribute fails the comparisons against a stored time or duration instead of quietly matching a
// zero.
UINT64 attribute64(IMFAttributes *attributes, const GUID &key)
{
    UINT64 value = 0;
    return attributes && SUCCEEDED(attributes->GetUINT64(key, &value)) ? value : ~0ULL;
}

// Counts the log lines of the sink and the archive while it lives, at every level (and prints them).
class LogLines
{
public:
    // Turns on debug output of the sink's category, zeroes the shared count and puts the counting
    // handler in front of the handler already installed, which is kept so every message is still
    // passed on.
    LogLines()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("Multimedia.Rewind.sink.debug=true"));
        s_count = 0;
        s_previous = qInstallMessageHandler(&LogLines::count);
    }
    // Puts back the handler that was installed before and drops the filter rules; the count and
    // the saved handler are static, so instances that overlapped would share them.
    ~LogLines()
    {
        qInstallMessageHandler(s_previous);
        QLoggingCategory::setFilterRules(QString());
    }
    int count() const { return s_count.load(); }

private:
    // Counts a message only when its category is the archive's or the sink's, matched by name with
    // a null category read as empty; every message, counted or not, goes on to the previous
    // handler.
    static void count(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        const QByteArray category(context.category ? context.category : "");
        if (category == "nyx.archive" || category == "Multimedia.Rewind.sink")
            ++s_count;
        s_previous(type, context, message);
    }
    // Atomic because the handler runs on whatever thread logs, not only the test's own.
    static inline std::atomic<int> s_count{0};
    static inline QtMessageHandler s_previous = nullptr;
};

// The failures a sink's stream sink tells its handler of, in order.
class ToldFailures
{
public:
    // Hands out a callback that appends each failure code under the mutex, because the sink may
    // call it from its own thread while the test reads the list.
    std::function<void(HRESULT)> handler()
    {
        return [this](HRESULT hr) {
            QMutexLocker lock(&m_mutex);
            m_told.append(hr);
        };
    }
    // Returns a copy taken under the lock, so QTRY_COMPARE can poll it while the sink may still be
    // appending.
    QVector<HRESULT> now() const
    {
        QMutexLocker lock(&m_mutex);
        return m_told;
    }

private:
    mutable QMutex m_mutex;
    QVector<HRESULT> m_told;
};

// Counts events that match both type and status, so one MEError with E_ACCESSDENIED is counted but
// an MEError with another code is not.
int countEvents(const QVector<Event> &events, MediaEventType type, HRESULT status)
{
    return static_cast<int>(std::count_if(
        events.begin(), events.end(), [&](const Event &e) { return e.type == type && e.status == status; }));
}

} // namespace

// Every test gets its own named archive stream under one temporary root; the encoded frames are
// made once and fed by index, so each frame's bytes and key flag can be checked against what is
// read back.
class TestRewindSinkMF : public QObject
{
    Q_OBJECT
    QTemporaryDir m_root;
    // Fifty 320x240 H.264 frames with key frames at 0 and 25, as initTestCase checks; the counts
    // of marks, sequences and dropped samples below rely on that spacing.
    QVector<EncodedFrame> m_frames;
    int m_streams = 0;

    // Numbers each stream, Camera 1, Camera 2 and so on, so no two tests record into a stream of
    // the same name.
    ArchiveStream newStream() { return makeArchiveStream(QStringLiteral("Camera %1").arg(++m_streams)); }

    // A video sink with its type and clock set, not started.
    bool videoSink(const ArchiveStream &archive, Sink *sink)
    {
        // The steps run in the order create, set type, attach clock, each only if the one before
        // succeeded; the same type object is given to create and to setType.
        auto type = h264Type(320, 240);
        return SUCCEEDED(sink->create(archive, type)) && SUCCEEDED(sink->setType(type)) &&
               SUCCEEDED(sink->attachClock());
    }
    bool startedVideoSink(const ArchiveStream &archive, Sink *sink)
    {
        // Starts only a sink whose setup succeeded, with no clock offset passed.
        return videoSink(archive, sink) && sink->start();
    }
    // A video sink that tries a failing writer again every 100 ms and tells `told` of its failures.
    bool retryingVideoSink(const ArchiveStream &archive, Sink *sink, ToldFailures *told)
    {
        // The retry interval and failure handler are set before the caller starts the clock, so a
        // writer that fails at the very start is already retried every 100 ms and reported to
        // told.
        if (!videoSink(archive, sink))
            return false;
        sink->stream()->setRetryInterval(std::chrono::milliseconds(100));
        sink->stream()->setFailureHandler(told->handler());
        return true;
    }

private slots:
    void initTestCase()
    {
        // All archive streams of the run are placed under the temporary directory.
        QVERIFY(m_root.isValid());
        archivetest::useRoot(m_root.path());
        // Fifty frames; the loop below pins key frames to n % 25 == 0, that is frames 0 and 25
        // only.
        m_frames = encodeH264(320, 240, 50);
        QCOMPARE(m_frames.size(), 50);
        for (int n = 0; n < m_frames.size(); ++n)
            QCOMPARE(m_frames[n].key, n % 25 == 0);
    }
    // A fault set without a count stays in force until cleared, so each test's faults are cleared
    // after it, passed or failed.
    void cleanup() { faults::clear(); }

    void recordsH264_data()
    {
        // Times are in 100 ns units: 100000000 is 10 s and 20000000 is 2 s. The rows cover a clock
        // starting where the samples start, at zero and at 10 s, and samples that begin 2 s after
        // the clock's start.
        QTest::addColumn<LONGLONG>("firstSampleTime");
        QTest::addColumn<LONGLONG>("clockOffset");
        QTest::newRow("from zero") << LONGLONG(0) << LONGLONG(0);
        QTest::newRow("clock started at 10 s") << LONGLONG(100000000) << LONGLONG(100000000);
        QTest::newRow("samples 2 s after the start") << LONGLONG(20000000) << LONGLONG(0);
    }
    void recordsH264()
    {
        QFETCH(LONGLONG, firstSampleTime);
        QFETCH(LONGLONG, clockOffset);
        auto archive = newStream();
        QVERIFY(archive.stream);
        auto type = h264Type(320, 240);
        Sink sink;
        QCOMPARE(sink.create(archive, type), S_OK);
        QCOMPARE(sink.setType(type), S_OK);
        QCOMPARE(sink.attachClock(), S_OK);
        // The wall-clock readings before and after start bracket the moment the clock started, in
        // the same 100 ns units as the stored times.
        const qint64 before = HnsTime::systemTime();
        QVERIFY(sink.start(clockOffset));
        const qint64 after = HnsTime::systemTime();
        QVector<Event> events;
        // Samples are spaced by exactly one frame duration from firstSampleTime, so their stored
        // times must keep that spacing.
        for (int n = 0; n < m_frames.size(); ++n) {
            auto sample = makeSample(m_frames[n].bytes, firstSampleTime + n * kFrameDuration, kFrameDuration,
                                     m_frames[n].key);
            QCOMPARE(sink.feed(sample, &events), S_OK);
        }
        QVERIFY(sink.stop(&events));
        QCOMPARE(countEvents(events, MEError, events.isEmpty() ? S_OK : events.first().status), 0);
        for (const Event &e : events)
            QVERIFY2(e.type != MEError, qPrintable(QString::number(e.status, 16)));
        // The sink tells how late each sample is against the clock.
        auto lag = std::find_if(events.begin(), events.end(),
                                [](const Event &e) { return e.type == MEQualityNotify; });
        // The sample-lag notice carries its lag as a signed 64-bit value.
        QVERIFY(lag != events.end());
        QVERIFY(lag->extended == MF_QUALITY_NOTIFY_SAMPLE_LAG);
        QCOMPARE(lag->value.vt, VARTYPE(VT_I8));

        const auto frames =
            readBack(archive, rewindchannels::kVideoDataChannel, rewindchannels::kVideoMediaTypeChannel);
        QCOMPARE(frames.size(), m_frames.size());
        // The wall-clock time of the clock start plus the sample's place on the clock.
        const LONGLONG first = frames.first().time;
        QVERIFY(first - (firstSampleTime - clockOffset) >= before - 10000);
        QVERIFY(first - (firstSampleTime - clockOffset) <= after + 10000);
        int marks = 0;
        for (int n = 0; n < frames.size(); ++n) {
            const StoredFrame &frame = frames[n];
            QCOMPARE(frame.data, m_frames[n].bytes);
            // Each stored time is the first plus n frame durations, so the sink keeps the sample
            // spacing rather than stamping arrival times.
            QCOMPARE(frame.time, first + n * kFrameDuration);
            auto attributes = fromBlob(frame.attributes);
            QVERIFY(attributes);
            // Archive time and duration are also kept as sample attributes; attribute64 gives ~0
            // for a missing one, which never equals a real time.
            QCOMPARE(attribute64(attributes, SampleArchiveTime), UINT64(frame.time));
            QCOMPARE(attribute64(attributes, SampleArchiveDuration), UINT64(kFrameDuration));
            QCOMPARE(MFGetAttributeUINT32(attributes, MFSampleExtension_CleanPoint, 0) != 0, m_frames[n].key);
            // Only key frames carry a key-frame mark and a copy of the media type, and that copy
            // must match the type the sink was given item for item.
            QCOMPARE(frame.hasMark, m_frames[n].key);
            QCOMPARE(frame.hasType, m_frames[n].key);
            marks += frame.hasMark;
            if (frame.hasType) {
                auto stored = fromBlob(frame.typeBlob);
                BOOL same = FALSE;
                QCOMPARE(stored->Compare(type, MF_ATTRIBUTES_MATCH_ALL_ITEMS, &same), S_OK);
                QVERIFY(same);
            }
        }
        // Two marks, one for each key frame at 0 and 25.
        QCOMPARE(marks, 2);

        // The stream keeps the recorded type for the players.
        auto record = std::make_unique<ArchiveStreamRecord>();
        QCOMPARE(archive.stream->ReadRecord(record.get()), S_OK);
        CComPtr<IAttributeStore> store;
        QCOMPARE(store.CoCreateInstance(CLSID_AttributeStore), S_OK);
        QCOMPARE(store->Bind(record->attributes, 4096, FALSE), S_OK);
        GUID major = GUID_NULL, subtype = GUID_NULL;
        // The names are UTF-16 literals passed as wide strings.
        QCOMPARE(store->GetGUID(reinterpret_cast<LPCWSTR>(u"MediaType_MajorType"), &major), S_OK);
        QCOMPARE(store->GetGUID(reinterpret_cast<LPCWSTR>(u"MediaType_Subtype"), &subtype), S_OK);
        QVERIFY(major == MFMediaType_Video);
        QVERIFY(subtype == MFVideoFormat_H264);
    }

    void recordsAudio_data()
    {
        QTest::addColumn<bool>("isFloat");
        QTest::newRow("PCM") << false;
        QTest::newRow("float") << true;
    }
    // Thirty blocks of 20 ms each, in PCM or float.
    void recordsAudio()
    {
        QFETCH(bool, isFloat);
        auto archive = newStream();
        auto type = audioType(isFloat);
        Sink sink;
        QCOMPARE(sink.create(archive, type), S_OK);
        // The audio stream sink is number 2 and is reached by index only.
        DWORD identifier = 0;
        QCOMPARE(sink.streamSink->GetIdentifier(&identifier), S_OK);
        QCOMPARE(identifier, DWORD(2));
        CComPtr<IMFStreamSink> byId;
        QCOMPARE(sink.sink->GetStreamSinkById(2, &byId), MF_E_INVALIDSTREAMNUMBER);
        QCOMPARE(sink.setType(type), S_OK);
        QCOMPARE(sink.attachClock(), S_OK);
        QVERIFY(sink.start());
        const LONGLONG block = 200000; // 20 ms
        for (int n = 0; n < 30; ++n)
            QCOMPARE(sink.feed(makeSample(audioBlock(n, isFloat), n * block, block, false)), S_OK);
        QVERIFY(sink.stop());
        const auto frames =
            readBack(archive, rewindchannels::kAudioDataChannel, rewindchannels::kAudioMediaTypeChannel);
        QCOMPARE(frames.size(), 30);
        for (int n = 0; n < frames.size(); ++n) {
            // audioBlock(n, isFloat) is rebuilt for each comparison, so the stored bytes must
            // match block n exactly and in order.
            QCOMPARE(frames[n].data, audioBlock(n, isFloat));
            QCOMPARE(frames[n].time, frames.first().time + n * block);
            // Every audio sample is independent: a type record and a key-frame mark each.
            QVERIFY(frames[n].hasMark);
            QVERIFY(frames[n].hasType);
        }
        GUID subtype = GUID_NULL;
        // The type stored with the last block names the input's subtype, PCM or float.
        QCOMPARE(fromBlob(frames.last().typeBlob)->GetGUID(MF_MT_SUBTYPE, &subtype), S_OK);
        QVERIFY(subtype == (isFloat ? MFAudioFormat_Float : MFAudioFormat_PCM));
    }

    // The first sink fixes the stream's stored type; a second of another major type or subtype is
    // refused with MF_E_INVALIDTYPE and an operator's text, while a new H.264 resolution is
    // accepted and its empty text is not checked.
    void storedTypeDecidesTheNextRecording_data()
    {
        QTest::addColumn<CComPtr<IMFMediaType>>("first");
        QTest::addColumn<CComPtr<IMFMediaType>>("second");
        QTest::addColumn<HRESULT>("result");
        QTest::addColumn<QString>("secondDataChannel");
        QTest::addColumn<QString>("refusal"); // what the operator reads instead of the bare code
        QTest::newRow("audio into video")
            << h264Type(320, 240) << audioType(false) << HRESULT(MF_E_INVALIDTYPE)
            << rewindchannels::kAudioDataChannel
            << "The archive stream records H.264 video; this PCM audio input cannot be recorded into it";
        QTest::newRow("video into audio")
            << audioType(false) << h264Type(320, 240) << HRESULT(MF_E_INVALIDTYPE)
            << rewindchannels::kVideoDataChannel
            << "The archive stream records PCM audio; this H.264 video input cannot be recorded into it";
        QTest::newRow("float into PCM")
            << audioType(false) << audioType(true) << HRESULT(MF_E_INVALIDTYPE)
            << rewindchannels::kAudioDataChannel
            << "The archive stream records PCM audio; this float audio input cannot be recorded into it";
        QTest::newRow("new resolution")
            << h264Type(320, 240) << h264Type(1920, 1080) << S_OK << rewindchannels::kVideoDataChannel << "";
    }
    void storedTypeDecidesTheNextRecording()
    {
        QFETCH(CComPtr<IMFMediaType>, first);
        QFETCH(CComPtr<IMFMediaType>, second);
        QFETCH(HRESULT, result);
        QFETCH(QString, secondDataChannel);
        QFETCH(QString, refusal);
        auto archive = newStream();
        {
            Sink sink;
            QCOMPARE(sink.create(archive, first), S_OK);
            QCOMPARE(sink.sink->Shutdown(), S_OK);
        }
        // Taken before the second create, so a channel the first sink made does not count against
        // the refusal; in "float into PCM" the audio data channel may already exist from the first
        // sink.
        const bool hadChannel = channelId(archive.stream, secondDataChannel) != 0;
        Sink sink;
        QCOMPARE(sink.create(archive, second), result);
        // A refused sink creates no channel.
        if (FAILED(result)) {
            QCOMPARE(channelId(archive.stream, secondDataChannel) != 0, hadChannel);
            // refusedMediaTypeText reads back the text stored for the refused type, which must be
            // the row's wording.
            QCOMPARE(refusedMediaTypeText(archive.stream, second), refusal);
        }
    }

    // A key-frame channel made beforehand with flags 0 must be reused: its id is unchanged after
    // the recording and the frame's mark is still written.
    void channelStoredWithAnotherFlagIsUsed()
    {
        auto archive = newStream();
        const DWORD existing = archivetest::channel(archive.stream, rewindchannels::kKeyFrameChannel, 0);
        QVERIFY(existing);
        Sink sink;
        QVERIFY(startedVideoSink(archive, &sink));
        QCOMPARE(sink.feed(makeSample(m_frames[0].bytes, 0, kFrameDuration, true)), S_OK);
        QVERIFY(sink.stop());
        QCOMPARE(channelId(archive.stream, rewindchannels::kKeyFrameChannel), existing);
        const auto frames =
            readBack(archive, rewindchannels::kVideoDataChannel, rewindchannels::kVideoMediaTypeChannel);
        QCOMPARE(frames.size(), 1);
        QVERIFY(frames[0].hasMark);
    }

    void unsupportedInputStoresNothing()
    {
        auto archive = newStream();
        // An H.264 type with only its subtype changed to NV12, so the refusal can come only from
        // the subtype.
        auto nv12 = h264Type(320, 240);
        nv12->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_NV12);
        Sink sink;
        QCOMPARE(sink.create(archive, nv12), MF_E_INVALIDTYPE);
        QCOMPARE(
            refusedMediaTypeText(archive.stream, nv12),
            QStringLiteral("This uncompressed video input cannot be recorded: the archive takes H.264 video, "
                           "PCM audio or float audio"));
        // The stream still takes H.264: nothing was stored for the refused type.
        Sink h264;
        QCOMPARE(h264.create(archive, h264Type(320, 240)), S_OK);
    }

    void storedTypeFailuresFailTheSink_data()
    {
        // Each row fails a different step of create with E_ACCESSDENIED: reading or writing the
        // stream record, binding the store, making a channel or making the writer.
        QTest::addColumn<faults::Operation>("operation");
        QTest::newRow("record read") << faults::Operation::StreamReadRecord;
        QTest::newRow("record write-back") << faults::Operation::StreamWriteRecord;
        QTest::newRow("store bind") << faults::Operation::StoreBind;
        QTest::newRow("channel") << faults::Operation::StreamCreateChannel;
        QTest::newRow("writer") << faults::Operation::CreateWriter;
    }
    void storedTypeFailuresFailTheSink()
    {
        QFETCH(faults::Operation, operation);
        auto archive = newStream();
        faults::fail(operation, E_ACCESSDENIED);
        Sink sink;
        // The injected code is what create returns, and no media sink is handed out.
        QCOMPARE(sink.create(archive, h264Type(320, 240)), E_ACCESSDENIED);
        QVERIFY(!sink.sink);
    }

    // A clock start that reaches the sink before setType is refused with E_FAIL and leaves the
    // stream without a current type; the first event the stream sink raises is
    // MEStreamSinkFormatChanged.
    void clockStartBeforeTypeFails()
    {
        auto archive = newStream();
        Sink sink;
        QCOMPARE(sink.create(archive, h264Type(320, 240)), S_OK);
        CComPtr<IMFClockStateSink> stateSink;
        // The state sink is reached by QueryInterface on the media sink, so the start can be sent
        // without a clock.
        QCOMPARE(sink.sink.QueryInterface(&stateSink), S_OK);
        QCOMPARE(stateSink->OnClockStart(MFGetSystemTime(), 0), E_FAIL);
        Event event;
        QVERIFY(nextEvent(sink.streamSink, &event));
        QCOMPARE(event.type, MediaEventType(MEStreamSinkFormatChanged));
        CComPtr<IMFMediaTypeHandler> handler;
        QCOMPARE(sink.streamSink->GetMediaTypeHandler(&handler), S_OK);
        CComPtr<IMFMediaType> current;
        QCOMPARE(handler->GetCurrentMediaType(&current), MF_E_NOT_INITIALIZED);
    }

    // ProcessSample is refused with MF_E_INVALIDREQUEST both before start and after stop, and
    // neither refused sample is left queued.
    void sampleWithoutRequestIsRefused()
    {
        auto archive = newStream();
        Sink sink;
        auto sample = makeSample(m_frames[0].bytes, 0, kFrameDuration, true);
        QCOMPARE(sink.create(archive, h264Type(320, 240)), S_OK);
        QCOMPARE(sink.setType(h264Type(320, 240)), S_OK);
        QCOMPARE(sink.streamSink->ProcessSample(sample), MF_E_INVALIDREQUEST); // not started
        QCOMPARE(sink.attachClock(), S_OK);
        QVERIFY(sink.start());
        QCOMPARE(sink.feed(sample), S_OK);
        QVERIFY(sink.stop());
        QCOMPARE(sink.streamSink->ProcessSample(sample), MF_E_INVALIDREQUEST); // stopped
        QCOMPARE(sink.stream()->queuedItems(), 0);
    }

    // QueueBlocker keeps the work queue from writing, so every fed sample stays queued. Before
    // each of the 11 feeds one request is outstanding, also when ten items wait; after the
    // eleventh the sink raises none, so the limit lies above ten items.
    void backPressureStopsRequestsAboveTenItems()
    {
        auto archive = newStream();
        Sink sink;
        QVERIFY(startedVideoSink(archive, &sink));
        QueueBlocker blocker(sink.stream());
        for (int n = 0; n < 11; ++n) {
            QCOMPARE(sink.stream()->outstandingRequests(), 1);
            QCOMPARE(
                sink.feed(makeSample(m_frames[n].bytes, n * kFrameDuration, kFrameDuration, m_frames[n].key)),
                S_OK);
        }
        // Eleven items wait: no request is outstanding and none is raised.
        QCOMPARE(sink.stream()->queuedItems(), 11);
        QCOMPARE(sink.stream()->outstandingRequests(), 0);
        // A sample sent with no request outstanding is refused and not queued; its time of 0 is
        // never stored.
        QCOMPARE(sink.streamSink->ProcessSample(makeSample(m_frames[11].bytes, 0, kFrameDuration, false)),
                 MF_E_INVALIDREQUEST);
        QCOMPARE(sink.stream()->queuedItems(), 11);
        Event event;
        // A zero timeout: passes when no event is waiting or the waiting one is not a request.
        QVERIFY(!nextEvent(sink.streamSink, &event, 0) || event.type != MEStreamSinkRequestSample);
        blocker.release();
        // Writing one item brings the next request.
        QVERIFY(waitEvent(sink.streamSink, MEStreamSinkRequestSample));
        // After release the queue writes and drops to the limit or below, and the new request lets
        // the sample with the right time through.
        QVERIFY(sink.stream()->queuedItems() <= 10);
        QCOMPARE(sink.streamSink->ProcessSample(
                     makeSample(m_frames[11].bytes, 11 * kFrameDuration, kFrameDuration, false)),
                 S_OK);
        QVERIFY(sink.stop());
        // Eleven blocked samples plus the one sent after release: twelve frames.
        QCOMPARE(readBack(archive, rewindchannels::kVideoDataChannel, rewindchannels::kVideoMediaTypeChannel)
                     .size(),
                 12);
    }

    // Two markers and a sample are queued behind a blocked queue and flushed; markers answer in
    // the order placed, E_ABORT for the flushed ones and S_OK for one placed after.
    void flushAbortsQueuedMarkersInOrder()
    {
        auto archive = newStream();
        Sink sink;
        QVERIFY(startedVideoSink(archive, &sink));
        // Consumes the request raised at start, so the sample below is sent against it.
        QVERIFY(waitEvent(sink.streamSink, MEStreamSinkRequestSample));
        PROPVARIANT context;
        PropVariantInit(&context);
        // A VT_UI4 context tags each marker so its event can be matched by ulVal.
        context.vt = VT_UI4;
        {
            QueueBlocker blocker(sink.stream());
            context.ulVal = 1;
            QCOMPARE(sink.streamSink->PlaceMarker(MFSTREAMSINK_MARKER_DEFAULT, nullptr, &context), S_OK);
            QCOMPARE(sink.streamSink->ProcessSample(makeSample(m_frames[0].bytes, 0, kFrameDuration, true)),
                     S_OK);
            context.ulVal = 2;
            QCOMPARE(sink.streamSink->PlaceMarker(MFSTREAMSINK_MARKER_ENDOFSEGMENT, nullptr, &context), S_OK);
            QCOMPARE(sink.streamSink->Flush(), S_OK);
            QCOMPARE(sink.stream()->queuedItems(), 0);
        }
        // The queue runs on: a later marker is reached with S_OK after the two aborted ones.
        context.ulVal = 3;
        QCOMPARE(sink.streamSink->PlaceMarker(MFSTREAMSINK_MARKER_DEFAULT, nullptr, &context), S_OK);
        QVector<ULONG> contexts;
        QVector<HRESULT> statuses;
        Event event;
        // Stops after three marker events or when no event comes in time; requests and other
        // events are skipped.
        while (contexts.size() < 3 && nextEvent(sink.streamSink, &event)) {
            if (event.type == MEStreamSinkMarker) {
                contexts << event.value.ulVal;
                statuses << event.status;
            }
        }
        QCOMPARE(contexts, (QVector<ULONG>{1, 2, 3}));
        QCOMPARE(statuses, (QVector<HRESULT>{E_ABORT, E_ABORT, S_OK}));
        // The request outstanding before the flush still stands.
        QCOMPARE(sink.stream()->outstandingRequests(), 1);
    }

    // Each row fails one write step: beginning a sample, its data or its blob.
    void writerFailureIsAnEventAndRecordingGoesOn_data()
    {
        QTest::addColumn<faults::Operation>("operation");
        QTest::newRow("begin") << faults::Operation::WriterBeginSample;
        QTest::newRow("data") << faults::Operation::WriterData;
        QTest::newRow("blob") << faults::Operation::WriterBlob;
    }
    // A single injected failure gives one MEError with that code and none with E_NOT_VALID_STATE,
    // and the two later frames are the last ones stored; frame 0 may or may not be stored,
    // depending on the step, so the checks count from the end.
    void writerFailureIsAnEventAndRecordingGoesOn()
    {
        QFETCH(faults::Operation, operation);
        auto archive = newStream();
        Sink sink;
        QVERIFY(startedVideoSink(archive, &sink));
        // Injected with a count of 1, so later samples must write normally.
        faults::fail(operation, E_ACCESSDENIED, 1);
        QVector<Event> events;
        for (int n = 0; n < 3; ++n)
            QCOMPARE(
                sink.feed(makeSample(m_frames[n].bytes, n * kFrameDuration, kFrameDuration, m_frames[n].key),
                          &events),
                S_OK);
        QVERIFY(sink.stop(&events));
        QCOMPARE(countEvents(events, MEError, E_ACCESSDENIED), 1);
        QCOMPARE(countEvents(events, MEError, HRESULT(E_NOT_VALID_STATE)), 0);
        const auto frames =
            readBack(archive, rewindchannels::kVideoDataChannel, rewindchannels::kVideoMediaTypeChannel);
        QVERIFY(frames.size() >= 2);
        QCOMPARE(frames[frames.size() - 2].data, m_frames[1].bytes);
        QCOMPARE(frames.last().data, m_frames[2].bytes);
    }

    // A writer that fails (a read-only archive, a full disk, a stream another writer holds, a
    // write fault) is one error event and one call of the handler, however many samples fail; the
    // sink goes on taking samples and, once the archive lets it, records again in a new sequence
    // from the next key frame.
    void failingWriterRecordsAgainInANewSequence_data()
    {
        QTest::addColumn<faults::Operation>("operation");
        QTest::addColumn<HRESULT>("hr");
        QTest::addColumn<bool>("atStart");
        QTest::newRow("read-only at start") << faults::Operation::WriterStart << E_ACCESSDENIED << true;
        QTest::newRow("stream taken at start")
            << faults::Operation::WriterStart << HRESULT_FROM_WIN32(32) << true;
        QTest::newRow("disk full") << faults::Operation::WriterData << HRESULT_FROM_WIN32(112) << false;
        QTest::newRow("write fault") << faults::Operation::WriterEndSample << HRESULT_FROM_WIN32(29) << false;
    }
    // In the atStart rows the fault is set before the clock starts, so the writer never starts and
    // nothing is stored first; the other rows store five frames and wait until all five are read
    // back, so the fault hits only later samples.
    void failingWriterRecordsAgainInANewSequence()
    {
        QFETCH(faults::Operation, operation);
        QFETCH(HRESULT, hr);
        QFETCH(bool, atStart);
        auto archive = newStream();
        Sink sink;
        ToldFailures told;
        QVERIFY(retryingVideoSink(archive, &sink, &told));
        if (atStart)
            faults::fail(operation, hr);
        QVector<Event> events;
        // The clock is started directly rather than through sink.start(), so the Started event is
        // awaited here and anything raised on the way lands in events.
        QCOMPARE(sink.clock->Start(0), S_OK);
        QVERIFY(waitEvent(sink.streamSink, MEStreamSinkStarted, nullptr, &events));
        const int before = atStart ? 0 : 5;
        for (int n = 0; n < before; ++n)
            QCOMPARE(
                sink.feed(makeSample(m_frames[n].bytes, n * kFrameDuration, kFrameDuration, m_frames[n].key),
                          &events),
                S_OK);
        if (!atStart) {
            QTRY_COMPARE(
                readBack(archive, rewindchannels::kVideoDataChannel, rewindchannels::kVideoMediaTypeChannel)
                    .size(),
                before);
            faults::fail(operation, hr);
        }
        // Every sample fails while the fault lasts, also after the retries it waits for.
        for (int n = before; n < before + 8; ++n) {
            QCOMPARE(
                sink.feed(makeSample(m_frames[n].bytes, n * kFrameDuration, kFrameDuration, m_frames[n].key),
                          &events),
                S_OK);
            QThread::msleep(30);
        }
        // However many samples and retries failed, the handler has been told the code once.
        QTRY_COMPARE(told.now(), QVector<HRESULT>{hr});
        QCOMPARE(sink.stream()->failure(), hr);
        // Every one of them was taken while the fault lasted.
        QTRY_COMPARE(sink.stream()->droppedSamples(), qint64(8));
        // Lost, and not yet a gap the archive shows.
        QCOMPARE(sink.stream()->unstoredSamples(), qint64(8));
        // After clearing, 300 ms passes, longer than the retry interval, so the next sample finds
        // a retry due.
        faults::clear();
        QThread::msleep(300);
        // Up to the next key frame nothing is stored; from it on a new sequence holds every frame.
        for (int n = before + 8; n < 35; ++n)
            QCOMPARE(
                sink.feed(makeSample(m_frames[n].bytes, n * kFrameDuration, kFrameDuration, m_frames[n].key),
                          &events),
                S_OK);
        // Recovery is told to the handler as S_OK, after the failure code.
        QTRY_COMPARE(told.now(), (QVector<HRESULT>{hr, S_OK}));
        QVERIFY(sink.stop(&events));
        QCOMPARE(countEvents(events, MEError, hr), 1);
        QCOMPARE(sink.stream()->failure(), S_OK);
        // (A sample whose data the fault refused may still be indexed, empty.)
        auto frames =
            readBack(archive, rewindchannels::kVideoDataChannel, rewindchannels::kVideoMediaTypeChannel);
        frames.erase(std::remove_if(frames.begin(), frames.end(),
                                    [](const StoredFrame &f) { return f.data.isEmpty(); }),
                     frames.end());
        // Frames before + 8 to 24 wait for the key frame at 25, so 25 to 34 are stored: before +
        // 10 frames. With before 5 that is 15 stored, and 8 failed plus 12 waiting give 20 = 25 -
        // 5 dropped; with before 0, 25 are dropped.
        QCOMPARE(frames.size(), before + 10);
        for (int n = 0; n < before; ++n)
            QCOMPARE(frames[n].data, m_frames[n].bytes);
        for (int n = 25; n < 35; ++n)
            QCOMPARE(frames[before + n - 25].data, m_frames[n].bytes);
        QVERIFY(frames[before].hasType && frames[before].hasMark);
        DWORD sequences = 0;
        QCOMPARE(archive.stream->GetSequenceCount(&sequences), S_OK);
        // A recording begun before the fault keeps its first sequence and adds a second; with the
        // fault from the start only the new one exists.
        QCOMPARE(int(sequences), atStart ? 1 : 2);
        QCOMPARE(sink.stream()->droppedSamples(), qint64(25 - before));
        QCOMPARE(sink.stream()->unstoredSamples(), qint64(0));
    }

    // A full disk under an audio input, whose every 10 ms block a new sequence may start from: the
    // writer is tried again every 2 s (of a simulated clock), not for every block, and the log
    // hears of it a few lines a try and a second, not a few lines a block.
    void fullDiskUnderAudioIsTriedEveryTwoSeconds()
    {
        // A simulated clock, moved 10 ms per block, paces the retries, so 20 s of blocks run in
        // whatever real time the feeding takes.
        auto archive = newStream();
        auto type = audioType(false);
        Sink sink;
        QCOMPARE(sink.create(archive, type), S_OK);
        QCOMPARE(sink.setType(type), S_OK);
        QCOMPARE(sink.attachClock(), S_OK);
        std::atomic<qint64> simulatedMs{0};
        const auto origin = std::chrono::steady_clock::now();
        // The stream reads its time through this function; simulatedMs is set before each feed, so
        // block n is seen at n * 10 ms.
        sink.stream()->setClock([&] { return origin + std::chrono::milliseconds(simulatedMs.load()); });
        QVERIFY(sink.start());
        // The one writer start made by start(); every later start is a retry.
        QCOMPARE(sink.stream()->writerStarts(), 1);
        const LONGLONG block = 100000; // 10 ms
        const int blocks = 2000;       // 20 s
        QElapsedTimer real;
        real.start();
        {
            LogLines lines;
            faults::fail(faults::Operation::SegmentWrite, HRESULT_FROM_WIN32(112));
            for (int n = 0; n < blocks; ++n) {
                simulatedMs = n * 10;
                QCOMPARE(sink.feed(makeSample(audioBlock(n, false), n * block, block, false)), S_OK);
            }
            QTRY_COMPARE(sink.stream()->droppedSamples(), qint64(blocks));
            // Minus the start before the fault: over 20 simulated seconds a try every 2 s gives
            // about ten, and 8 to 10 leaves room for where the first try falls.
            const int tries = sink.stream()->writerStarts() - 1;
            QVERIFY2(tries >= 8 && tries <= 10, qPrintable(QString::number(tries)));
            // The sink logs a line a (simulated) second at most, the archive three a try (the
            // losses of the sequence that ends, the cut of its uncommitted tail, the first loss of
            // the next one) and a line a (real) second.
            const qint64 seconds = real.elapsed() / 1000 + 1;
            QVERIFY2(
                lines.count() <= 20 + 3 * (tries + 1) + seconds,
                qPrintable(
                    QStringLiteral("%1 lines, %2 tries, %3 s").arg(lines.count()).arg(tries).arg(seconds)));
        }
        // Every block that reached the sink is lost, and counted until a block is stored again.
        QCOMPARE(sink.stream()->failure(), HRESULT_FROM_WIN32(112));
        // All 2000 blocks are counted as unstored while no block has been stored again.
        QCOMPARE(sink.stream()->unstoredSamples(), qint64(blocks));
        faults::clear();
        // Moving simulated time 2 s past the last block makes the next try due, so this block is
        // written and the failure clears.
        simulatedMs = blocks * 10 + 2000;
        QCOMPARE(sink.feed(makeSample(audioBlock(blocks, false), blocks * block, block, false)), S_OK);
        QTRY_COMPARE(sink.stream()->failure(), S_OK);
        QCOMPARE(sink.stream()->unstoredSamples(), qint64(0));
        QVERIFY(sink.stop());
        const auto frames =
            readBack(archive, rewindchannels::kAudioDataChannel, rewindchannels::kAudioMediaTypeChannel);
        QVERIFY(!frames.isEmpty());
        QCOMPARE(frames.last().data, audioBlock(blocks, false));
    }

    // The archive's ext4 file system turns read-only under a recording (errors=remount-ro): the
    // sink's tries to record again name that cause, never a stream taken by another writer, and
    // every frame it takes from then on is counted as lost.
    void fileSystemTurnedReadOnlyIsNamed()
    {
        // make gives a non-empty reason when the loop-mounted disk cannot be built, and the test
        // is skipped with it.
        archivetest::LoopDisk disk;
        const QString why = disk.make(tundra::test::freshDir(QStringLiteral("sinkreadonly")));
        if (!why.isEmpty())
            QSKIP(qPrintable("needs a loop-mounted ext4 (root, loop devices, mount): " + why));
        archivetest::useRoot(disk.mountPoint() + QStringLiteral("/archive"));
        // Puts the temporary root back however the test ends, so later tests do not record onto
        // the loop disk.
        const auto restoreRoot = qScopeGuard([this] { archivetest::useRoot(m_root.path()); });
        // Declared outside the block so the told failures can still be read after the sink is
        // destroyed.
        ToldFailures told;
        {
            auto archive = newStream();
            Sink sink;
            QVERIFY(retryingVideoSink(archive, &sink, &told));
            QVERIFY(sink.start());
            // Wraps around the 50 frames; since 50 is a multiple of 25, keys still fall on every n
            // divisible by 25, and sample times keep rising with n.
            const auto feed = [&](int n) {
                const auto &frame = m_frames[n % m_frames.size()];
                return sink.feed(makeSample(frame.bytes, n * kFrameDuration, kFrameDuration, frame.key));
            };
            for (int n = 0; n < 25; ++n)
                QCOMPARE(feed(n), S_OK);
            // Waits until the first 25 are stored, so the disk error hits only later frames.
            QTRY_COMPARE(
                readBack(archive, rewindchannels::kVideoDataChannel, rewindchannels::kVideoMediaTypeChannel)
                    .size(),
                25);
            QVERIFY(disk.triggerError());
            // Key frames every 25: the sink tries again at 50, 75 and 100.
            for (int n = 25; n < 110; ++n) {
                QCOMPARE(feed(n), S_OK);
                QThread::msleep(10);
            }
            // Both counts must rise, since frames taken after the error are lost.
            QTRY_VERIFY(sink.stream()->droppedSamples() > 0);
            QTRY_VERIFY(sink.stream()->unstoredSamples() > 0);
            QVERIFY(sink.stop());
        }
        const QVector<HRESULT> failures = told.now();
        qInfo() << "failures told:" << failures;
        QVERIFY(!failures.isEmpty());
        // No told code may be the one used in the "stream taken at start" row, and the last must
        // be E_ACCESSDENIED.
        QVERIFY2(!failures.contains(HRESULT_FROM_WIN32(32)), "a stream taken by another writer was named");
        QCOMPARE(failures.last(), E_ACCESSDENIED);
    }

    void failedWriterStopStillStops()
    {
        // A writer stop that fails once still leaves the stream Stopped, raises one MEError with
        // that code and refuses further samples.
        auto archive = newStream();
        Sink sink;
        QVERIFY(startedVideoSink(archive, &sink));
        QCOMPARE(sink.feed(makeSample(m_frames[0].bytes, 0, kFrameDuration, true)), S_OK);
        faults::fail(faults::Operation::WriterStop, E_ACCESSDENIED, 1);
        QVector<Event> events;
        QVERIFY(sink.stop(&events));
        QCOMPARE(countEvents(events, MEError, E_ACCESSDENIED), 1);
        QCOMPARE(sink.stream()->state(), int(RewindSinkStream::Stopped));
        QCOMPARE(sink.streamSink->ProcessSample(
                     makeSample(m_frames[1].bytes, kFrameDuration, kFrameDuration, false)),
                 MF_E_INVALIDREQUEST);
        // The sample accepted before the stop was written (committed in the background: the
        // failed stop did not wait for it).
        QTRY_COMPARE(
            readBack(archive, rewindchannels::kVideoDataChannel, rewindchannels::kVideoMediaTypeChannel)
                .size(),
            1);
    }

    void startAndStopAtOnce()
    {
        // Twenty start and stop pairs go to the clock back to back, without waiting for any event;
        // the events are read afterwards.
        auto archive = newStream();
        Sink sink;
        auto type = h264Type(320, 240);
        QCOMPARE(sink.create(archive, type), S_OK);
        QCOMPARE(sink.setType(type), S_OK);
        QCOMPARE(sink.attachClock(), S_OK);
        const int cycles = 20;
        for (int n = 0; n < cycles; ++n) {
            QCOMPARE(sink.clock->Start(0), S_OK);
            QCOMPARE(sink.clock->Stop(), S_OK);
        }
        // Every start and stop is reported, in order, and the stream ends stopped.
        QVector<MediaEventType> order;
        Event event;
        // Reads until twenty Stopped events or a timeout; errors are kept in the order too, so any
        // one breaks the count or the alternation checked below.
        while (order.count(MEStreamSinkStopped) < cycles && nextEvent(sink.streamSink, &event)) {
            if (event.type == MEStreamSinkStarted || event.type == MEStreamSinkStopped ||
                event.type == MEError)
                order << event.type;
        }
        QCOMPARE(order.size(), 2 * cycles);
        for (int n = 0; n < order.size(); ++n)
            QCOMPARE(order[n],
                     n % 2 ? MediaEventType(MEStreamSinkStopped) : MediaEventType(MEStreamSinkStarted));
        QCOMPARE(sink.stream()->state(), int(RewindSinkStream::Stopped));
        QCOMPARE(sink.streamSink->ProcessSample(makeSample(m_frames[0].bytes, 0, kFrameDuration, true)),
                 MF_E_INVALIDREQUEST);
    }

    void restartAtCurrentPositionIsIgnored()
    {
        // A clock start at PRESENTATION_CURRENT_POSITION while already started answers S_OK but
        // raises no new Started event.
        auto archive = newStream();
        Sink sink;
        QVERIFY(startedVideoSink(archive, &sink));
        CComPtr<IMFClockStateSink> stateSink;
        QCOMPARE(sink.sink.QueryInterface(&stateSink), S_OK);
        QCOMPARE(stateSink->OnClockStart(MFGetSystemTime(), PRESENTATION_CURRENT_POSITION), S_OK);
        PROPVARIANT context;
        PropVariantInit(&context);
        // The marker is a sentinel: waitEvent collects the events before its MEStreamSinkMarker
        // into skipped, so a Started raised by the restart would be among them.
        QCOMPARE(sink.streamSink->PlaceMarker(MFSTREAMSINK_MARKER_DEFAULT, nullptr, &context), S_OK);
        QVector<Event> skipped;
        QVERIFY(waitEvent(sink.streamSink, MEStreamSinkMarker, nullptr, &skipped));
        QCOMPARE(countEvents(skipped, MEStreamSinkStarted, S_OK), 0);
    }

    void resolutionChangeIsRecordedBeforeItsFirstSample()
    {
        // Five small frames, a type change to 640x480 while started, then three large frames not
        // marked as clean points; the eight stored frames show the new type on the first large
        // frame only, without a mark.
        auto archive = newStream();
        Sink sink;
        QVERIFY(startedVideoSink(archive, &sink));
        // Three frames at the new size, encoded on their own.
        const auto large = encodeH264(640, 480, 3);
        QCOMPARE(large.size(), 3);
        for (int n = 0; n < 5; ++n)
            QCOMPARE(
                sink.feed(makeSample(m_frames[n].bytes, n * kFrameDuration, kFrameDuration, m_frames[n].key)),
                S_OK);
        // The type change does not stop the stream.
        QCOMPARE(sink.setType(h264Type(640, 480)), S_OK);
        QCOMPARE(sink.stream()->state(), int(RewindSinkStream::Started));
        // The first sample of the new size is deliberately no clean point.
        for (int n = 0; n < 3; ++n)
            QCOMPARE(sink.feed(makeSample(large[n].bytes, (5 + n) * kFrameDuration, kFrameDuration, false)),
                     S_OK);
        QVERIFY(sink.stop());
        const auto frames =
            readBack(archive, rewindchannels::kVideoDataChannel, rewindchannels::kVideoMediaTypeChannel);
        QCOMPARE(frames.size(), 8);
        // Frame 4 is the last small frame and frame 5 the first large one, so the type record sits
        // on exactly the first sample of the new size.
        QVERIFY(!frames[4].hasType);
        QVERIFY(frames[5].hasType);
        QVERIFY(!frames[5].hasMark);
        UINT32 width = 0, height = 0;
        QCOMPARE(MFGetAttributeSize(fromBlob(frames[5].typeBlob), MF_MT_FRAME_SIZE, &width, &height), S_OK);
        QCOMPARE(width, UINT32(640));
        QVERIFY(!frames[6].hasType);
        QCOMPARE(frames[5].data, large[0].bytes);
    }

    // After Shutdown the media sink answers MF_E_SHUTDOWN, a second Shutdown included, except that
    // the stream count still reads 1, adding or removing streams gives MF_E_STREAMSINKS_FIXED and
    // the stream sink's GetMediaSink gives E_POINTER.
    void shutdownAnswers_data()
    {
        using Call = std::function<HRESULT(Sink &)>;
        QTest::addColumn<Call>("call");
        QTest::addColumn<HRESULT>("result");
        QTest::newRow("characteristics") << Call([](Sink &s) {
            DWORD c;
            return s.sink->GetCharacteristics(&c);
        }) << HRESULT(MF_E_SHUTDOWN);
        QTest::newRow("by index") << Call([](Sink &s) {
            CComPtr<IMFStreamSink> x;
            return s.sink->GetStreamSinkByIndex(0, &x);
        }) << HRESULT(MF_E_SHUTDOWN);
        QTest::newRow("by id") << Call([](Sink &s) {
            CComPtr<IMFStreamSink> x;
            return s.sink->GetStreamSinkById(1, &x);
        }) << HRESULT(MF_E_SHUTDOWN);
        QTest::newRow("set clock") << Call([](Sink &s) { return s.sink->SetPresentationClock(nullptr); })
                                   << HRESULT(MF_E_SHUTDOWN);
        QTest::newRow("get clock") << Call([](Sink &s) {
            CComPtr<IMFPresentationClock> c;
            return s.sink->GetPresentationClock(&c);
        }) << HRESULT(MF_E_SHUTDOWN);
        QTest::newRow("shutdown") << Call([](Sink &s) { return s.sink->Shutdown(); })
                                  << HRESULT(MF_E_SHUTDOWN);
        QTest::newRow("clock start") << Call([](Sink &s) {
            CComPtr<IMFClockStateSink> c;
            s.sink.QueryInterface(&c);
            return c->OnClockStart(0, 0);
        }) << HRESULT(MF_E_SHUTDOWN);
        QTest::newRow("clock stop") << Call([](Sink &s) {
            CComPtr<IMFClockStateSink> c;
            s.sink.QueryInterface(&c);
            return c->OnClockStop(0);
        }) << HRESULT(MF_E_SHUTDOWN);
        QTest::newRow("count") << Call([](Sink &s) {
            DWORD c = 0;
            HRESULT hr = s.sink->GetStreamSinkCount(&c);
            // Folds the count into the result: S_OK only when the call succeeded and reported one
            // stream.
            return c == 1 ? hr : E_FAIL;
        }) << S_OK;
        QTest::newRow("add") << Call([](Sink &s) {
            CComPtr<IMFStreamSink> x;
            return s.sink->AddStreamSink(2, nullptr, &x);
        }) << HRESULT(MF_E_STREAMSINKS_FIXED);
        QTest::newRow("remove") << Call([](Sink &s) { return s.sink->RemoveStreamSink(1); })
                                << HRESULT(MF_E_STREAMSINKS_FIXED);
        QTest::newRow("stream's media sink") << Call([](Sink &s) {
            CComPtr<IMFMediaSink> m;
            return s.streamSink->GetMediaSink(&m);
        }) << E_POINTER;
        QTest::newRow("stream's sample") << Call([](Sink &s) {
            return s.streamSink->ProcessSample(makeSample(QByteArray(4, 'x'), 0, 1, true));
        }) << HRESULT(MF_E_SHUTDOWN);
    }
    void shutdownAnswers()
    {
        // Each row's call runs on a started sink after a successful Shutdown.
        QFETCH(SinkCall, call);
        QFETCH(HRESULT, result);
        auto archive = newStream();
        Sink sink;
        QVERIFY(startedVideoSink(archive, &sink));
        QCOMPARE(sink.sink->Shutdown(), S_OK);
        QCOMPARE(call(sink), result);
    }

    void streamSinkKeepsItsMediaSinkAlive()
    {
        // Only the stream sink is kept: the media sink reference is released and the helper
        // destroyed, yet GetMediaSink still returns the owner, and feeding, stopping and shutting
        // down go through it.
        auto archive = newStream();
        CComPtr<IMFStreamSink> streamSink;
        {
            Sink sink;
            QVERIFY(startedVideoSink(archive, &sink));
            streamSink = sink.streamSink;
            sink.sink.Release();
        }
        // Only the stream sink is held now.
        CComPtr<IMFMediaSink> owner;
        QCOMPARE(streamSink->GetMediaSink(&owner), S_OK);
        QVERIFY(waitEvent(streamSink, MEStreamSinkRequestSample));
        QCOMPARE(streamSink->ProcessSample(makeSample(m_frames[0].bytes, 0, kFrameDuration, true)), S_OK);
        CComPtr<IMFPresentationClock> clock;
        QCOMPARE(owner->GetPresentationClock(&clock), S_OK);
        QCOMPARE(clock->Stop(), S_OK);
        QVERIFY(waitEvent(streamSink, MEStreamSinkStopped));
        QCOMPARE(owner->Shutdown(), S_OK);
        // The owner and clock are released, then the stream sink, after which the single sample
        // must be in the archive.
        owner = nullptr;
        clock = nullptr;
        DWORD identifier = 0;
        QCOMPARE(streamSink->GetIdentifier(&identifier), S_OK);
        streamSink = nullptr;
        QCOMPARE(readBack(archive, rewindchannels::kVideoDataChannel, rewindchannels::kVideoMediaTypeChannel)
                     .size(),
                 1);
    }

    void shutdownLetsGoOfTheStream()
    {
        // A second sink can record into the same archive stream once the first has been shut down
        // while started, without a stop.
        auto archive = newStream();
        Sink first;
        QVERIFY(startedVideoSink(archive, &first));
        QCOMPARE(first.feed(makeSample(m_frames[0].bytes, 0, kFrameDuration, true)), S_OK);
        QSemaphore drained;
        // Pushes a task that releases the semaphore onto the stream's work queue; once it runs,
        // the items queued before it have run, and the wait gives up after 10 s.
        const auto drain = [&] {
            first.stream()->workQueue().push([&drained]() {
                drained.release();
                return S_OK;
            });
            return drained.tryAcquire(1, 10000);
        };
        QVERIFY(drain()); // the sample is written
        // Shut down while started and still held: its writer stops on its queue.
        QCOMPARE(first.sink->Shutdown(), S_OK);
        // Waits for the writer stop that Shutdown queued.
        QVERIFY(drain());
        Sink second;
        QVERIFY(startedVideoSink(archive, &second));
        QCOMPARE(second.feed(makeSample(m_frames[1].bytes, 0, kFrameDuration, false)), S_OK);
        QVERIFY(second.stop());
        // One frame from each sink.
        QCOMPARE(readBack(archive, rewindchannels::kVideoDataChannel, rewindchannels::kVideoMediaTypeChannel)
                     .size(),
                 2);
    }

    // The clock stops while the work queue writes; the archive refuses a sample begun inside
    // another, so interleaved records would show as errors.
    void clockStopWhileWriting()
    {
        // A feeder thread answers every request with a sample while the main thread starts and
        // stops the clock twenty times.
        auto archive = newStream();
        Sink sink;
        auto type = h264Type(320, 240);
        QCOMPARE(sink.create(archive, type), S_OK);
        QCOMPARE(sink.setType(type), S_OK);
        QCOMPARE(sink.attachClock(), S_OK);
        std::atomic<bool> done{false};
        std::atomic<int> accepted{0}, stopped{0}, errors{0}, started{0};
        std::thread feeder([&] {
            Event event;
            int n = 0;
            while (!done) {
                // The 20 ms timeout lets the loop see done and end.
                if (!nextEvent(sink.streamSink, &event, 20))
                    continue;
                if (event.type == MEStreamSinkRequestSample) {
                    // Frames wrap at 50 while sample times keep rising with n across every cycle.
                    const auto &frame = m_frames[n % m_frames.size()];
                    auto sample =
                        makeSample(frame.bytes, LONGLONG(n) * kFrameDuration, kFrameDuration, frame.key);
                    ++n;
                    if (SUCCEEDED(sink.streamSink->ProcessSample(sample)))
                        ++accepted;
                } else if (event.type == MEStreamSinkStopped) {
                    ++stopped;
                } else if (event.type == MEStreamSinkStarted) {
                    ++started;
                } else if (event.type == MEError) {
                    ++errors;
                }
                // The event is reused, so its value is cleared on each pass.
                PropVariantClear(&event.value);
            }
        });
        const int cycles = 20;
        for (int cycle = 0; cycle < cycles; ++cycle) {
            const int before = accepted;
            QCOMPARE(sink.clock->Start(0), S_OK);
            // Each cycle waits for 2 to 6 more accepted samples by cycle % 5, so cycle 7 needs 4
            // more, then for its Stopped event before the next start.
            QTRY_VERIFY_WITH_TIMEOUT(accepted >= before + 2 + cycle % 5, 20000);
            QCOMPARE(sink.clock->Stop(), S_OK);
            QTRY_COMPARE_WITH_TIMEOUT(stopped.load(), cycle + 1, 20000);
        }
        // The feeder is ended and joined before its counters are checked and before the sink it
        // uses goes out of scope.
        done = true;
        feeder.join();
        QCOMPARE(errors.load(), 0);
        QCOMPARE(started.load(), cycles);
        // Every sample accepted before a stop was written before the writer stopped.
        QCOMPARE(readBack(archive, rewindchannels::kVideoDataChannel, rewindchannels::kVideoMediaTypeChannel)
                     .size(),
                 accepted.load());
    }
};

// Runs the tests with a QCoreApplication and no GUI; the moc include is needed for the Q_OBJECT
// class defined in this .cpp.
QTEST_GUILESS_MAIN(TestRewindSinkMF)
#include "tst_rewindsinkmf.moc"
