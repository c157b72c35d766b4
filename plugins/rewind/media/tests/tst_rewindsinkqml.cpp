// RewindSink in QML: its statuses, and recordings through a MediaSession from a test source node
// into a real archive.
#include "archive/archivefaults.h"
#include "multimedia/mediasession.h"
#include "rewindsink.h"
#include "sinktesthelpers.h"
#include "stream.h"
#include "testsourcenode.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

using namespace mediatest;

namespace {
const char *const kGraph = R"(
import QtQml 2.2
import Multimedia 1.0
import RewindTest 1.0
MediaSession {
    id: session
    autoPlay: true
    property alias sink: sink
    property alias source: source
    TestSourceNode { id: source; width: sourceWidth }
    RewindSink { id: sink; stream: recordStream }
    NodeConnection { from: source.output; to: sink.input }
}
)";
// One source feeding two recorders.
const char *const kFanOut = R"(
import QtQml 2.2
import Multimedia 1.0
import RewindTest 1.0
MediaSession {
    property alias first: first
    property alias second: second
    TestSourceNode { id: source }
    RewindSink { id: first; stream: firstStream }
    RewindSink { id: second; stream: secondStream }
    NodeConnection { from: source.output; to: first.input }
    NodeConnection { from: source.output; to: second.input }
}
)";

} // namespace

// Runs RewindSink inside QML media sessions against a real archive kept under a temporary root,
// with archive faults injected per test and cleared after each one.
class TestRewindSinkQml : public QObject
{
    Q_OBJECT
    QTemporaryDir m_root;
    // One worker thread shared by every Stream the tests create; it is started once in
    // initTestCase and stopped and joined in cleanupTestCase.
    QSharedPointer<QThread> m_worker;
    // Encoded source frames, given to TestSourceNode and used as the expected content when
    // recordings are read back from the archive.
    QVector<EncodedFrame> m_frames;
    // Counter that gives each archive stream its own name, so "Recorder 1", "Recorder 2" and so on
    // never collide within one run.
    int m_streams = 0;

    // Members are destroyed in reverse order, so the session (and the sink it owns) goes before
    // the engine, the Stream and the archive stream that the sink refers to.
    struct Graph
    {
        ArchiveStream archive;
        std::unique_ptr<Stream> stream;
        std::unique_ptr<QQmlEngine> engine;
        std::unique_ptr<MediaSession> session;
        // Not owned; it points into the session's object tree and is valid only while session
        // lives.
        RewindSink *sink = nullptr;
        // Every status the sink has had: the one seen before creation completes, then one entry
        // per statusChanged.
        QVector<int> statuses;
    };

    // The sink reads sourceWidth and recordStream as context properties, so both are set before
    // the component is created; pass existing to record into an archive stream that is already set
    // up.
    void build(Graph *graph, int sourceWidth = 320, const ArchiveStream *existing = nullptr)
    {
        // Without an existing stream, a fresh archive stream is made with the next counter value,
        // e.g. "Recorder 3" after two earlier ones.
        graph->archive =
            existing ? *existing : makeArchiveStream(QStringLiteral("Recorder %1").arg(++m_streams));
        QVERIFY(graph->archive.stream);
        graph->stream =
            std::make_unique<Stream>(graph->archive.server, QUuid(), nyx::com::toQUuid(graph->archive.id),
                                     false, QStringLiteral("Recorder"), nullptr, m_worker);
        graph->engine = std::make_unique<QQmlEngine>();
        // The Multimedia QML module is found under the plugins folder of the build directory named
        // by TUNDRA_BIN_DIR.
        graph->engine->addImportPath(qEnvironmentVariable("TUNDRA_BIN_DIR") + QStringLiteral("/plugins"));
        graph->engine->rootContext()->setContextProperty(QStringLiteral("recordStream"), graph->stream.get());
        graph->engine->rootContext()->setContextProperty(QStringLiteral("sourceWidth"), sourceWidth);
        QQmlComponent component(graph->engine.get());
        component.setData(kGraph, QUrl());
        // Created in two steps so that the sink's statuses are seen from the start.
        QObject *object = component.beginCreate(graph->engine->rootContext());
        QVERIFY2(object, qPrintable(component.errorString()));
        // The Graph takes ownership of the root object, so destroying the Graph tears down the
        // whole QML tree.
        graph->session.reset(qobject_cast<MediaSession *>(object));
        graph->sink = graph->session->property("sink").value<RewindSink *>();
        QVERIFY(graph->sink);
        // Taken before the connection and before completeCreate, so the first entry is the status
        // before any work begins.
        graph->statuses << graph->sink->status();
        // The lambda keeps the raw Graph pointer; this holds because the sink is destroyed with
        // the session inside that same Graph.
        connect(graph->sink, &MediaNode::statusChanged, this,
                [graph]() { graph->statuses << graph->sink->status(); });
        // Completing creation lets autoPlay start the session, and from then on each status change
        // is appended.
        component.completeCreate();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        // Points the archive at the temporary directory, so every stream made in these tests lands
        // there and goes away with it.
        archivetest::useRoot(m_root.path());
        m_worker.reset(new QThread);
        m_worker->start();
        // Registered under RewindTest 1.0, the import that both QML graphs use.
        qmlRegisterType<RewindSink>("RewindTest", 1, 0, "RewindSink");
        qmlRegisterType<TestSourceNode>("RewindTest", 1, 0, "TestSourceNode");
        // A Stream cannot be created in QML; the tests hand one in through a context property
        // instead.
        qmlRegisterUncreatableType<Stream>("RewindTest", 1, 0, "Stream", QStringLiteral("from the service"));
        // Fifty 320x240 frames; the count is checked because the read-back tests compare against
        // m_frames.size().
        m_frames = encodeH264(320, 240, 50);
        QCOMPARE(m_frames.size(), 50);
        TestSourceNode::setFrames(m_frames);
    }
    // A fault injected by one test must not reach the next, so faults are cleared after each test
    // function.
    void cleanup() { nyx::archive::faults::clear(); }
    void cleanupTestCase()
    {
        // The thread is stopped and joined before the shared pointer can destroy a running
        // QThread.
        m_worker->quit();
        m_worker->wait();
    }

    void recordsThroughTheSession()
    {
        Graph graph;
        build(&graph);
        QTRY_COMPARE_WITH_TIMEOUT(graph.sink->status(), int(MediaNode::StatusReady), 20000);
        // The list holds the starting status and each change up to ready; any other or extra
        // status fails the test.
        QCOMPARE(graph.statuses, (QVector<int>{0, 2, 3}));
        QTRY_VERIFY_WITH_TIMEOUT(graph.session->isPlaying(), 10000);
        // The source ends after its frames; the recording holds every one of them.
        QTRY_COMPARE_WITH_TIMEOUT(
            readBack(graph.archive, rewindchannels::kVideoDataChannel, rewindchannels::kVideoMediaTypeChannel)
                .size(),
            m_frames.size(), 20000);
        // Stopped before the final read so no more frames are written while they are compared.
        graph.session->stop();
        const auto frames = readBack(graph.archive, rewindchannels::kVideoDataChannel,
                                     rewindchannels::kVideoMediaTypeChannel);
        // For each frame n the bytes and key flag match source frame n, and the time is the first
        // frame's time plus n frame durations, e.g. frame 4 sits at first + 4 * kFrameDuration.
        for (int n = 0; n < frames.size(); ++n) {
            QCOMPARE(frames[n].data, m_frames[n].bytes);
            QCOMPARE(frames[n].time, frames.first().time + n * kFrameDuration);
            QCOMPARE(frames[n].hasMark, m_frames[n].key);
        }
        QCOMPARE(graph.session->sinkErrors(), 0);
        // Shows the source was never asked for samples on the GUI thread.
        QVERIFY(!TestSourceNode::requestedOnGuiThread());
    }

    void recordsAgainAfterAStop()
    {
        Graph graph;
        build(&graph);
        QTRY_VERIFY_WITH_TIMEOUT(graph.session->isPlaying(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(
            readBack(graph.archive, rewindchannels::kVideoDataChannel, rewindchannels::kVideoMediaTypeChannel)
                .size(),
            m_frames.size(), 20000);
        // Stop and then play on the same session and the same archive stream.
        graph.session->stop();
        graph.session->play();
        // The second run starts the writer again and records the source from its start.
        QTRY_COMPARE_WITH_TIMEOUT(
            readBack(graph.archive, rewindchannels::kVideoDataChannel, rewindchannels::kVideoMediaTypeChannel)
                .size(),
            2 * m_frames.size(), 20000);
        QCOMPARE(graph.session->sinkErrors(), 0);
    }

    void refusedTypeEndsInError()
    {
        auto archive = makeArchiveStream(QStringLiteral("Recorder %1").arg(++m_streams));
        {
            // Scoped so this audio Sink is destroyed before the graph is built; it only leaves the
            // stream set up to record audio.
            Sink audio;
            QCOMPARE(audio.create(archive, audioType(false)), S_OK);
        }
        // One critical line, with the sink's own refusal in words.
        QTest::ignoreMessage(QtCriticalMsg,
                             "RewindSink: The archive stream records PCM audio; this H.264 video "
                             "input cannot be recorded into it (0xc00d36bd)");
        Graph graph;
        build(&graph, 320, &archive);
        QTRY_COMPARE_WITH_TIMEOUT(graph.sink->status(), int(MediaNode::StatusError), 20000);
        // Ends in the error status instead of ready, and the session does not start playing.
        QCOMPARE(graph.statuses, (QVector<int>{0, 2, 4}));
        QVERIFY(!graph.session->isPlaying());
    }

    // A sink the archive refuses (a read-only root, a stream it cannot open) says why and is built
    // again every few seconds, logging the failure once; it records as soon as the archive lets it.
    void refusedSinkIsBuiltAgainUntilItRecords_data()
    {
        // Stored as an int and cast back to the fault Operation in the test.
        QTest::addColumn<int>("operation");
        QTest::addColumn<HRESULT>("hr");
        QTest::newRow("read-only") << int(nyx::archive::faults::Operation::CreateWriter) << E_ACCESSDENIED;
        QTest::newRow("stream not opened") << int(nyx::archive::faults::Operation::OpenStream) << E_FAIL;
        QTest::newRow("disk full") << int(nyx::archive::faults::Operation::StreamWriteRecord)
                                   << HRESULT_FROM_WIN32(112);
    }
    void refusedSinkIsBuiltAgainUntilItRecords()
    {
        QFETCH(int, operation);
        QFETCH(HRESULT, hr);
        const auto archive = makeArchiveStream(QStringLiteral("Recorder %1").arg(++m_streams));
        // The fault is injected before the graph exists, so the very first attempt to build the
        // sink meets it.
        nyx::archive::faults::fail(nyx::archive::faults::Operation(operation), hr);
        QTest::ignoreMessage(
            QtCriticalMsg,
            qPrintable(QStringLiteral("RewindSink: Error (0x%1)").arg(quint32(hr), 8, 16, QChar('0'))));
        Graph graph;
        build(&graph, 320, &archive);
        QTRY_COMPARE_WITH_TIMEOUT(graph.sink->status(), int(MediaNode::StatusError), 20000);
        QCOMPARE(graph.sink->error(), hr);
        // Two more tries fail without another log line.
        QTRY_VERIFY_WITH_TIMEOUT(graph.statuses.count(int(MediaNode::StatusError)) >= 3, 20000);
        // Once the fault is cleared, the next rebuild succeeds, the error goes back to 0 and all
        // frames are recorded.
        nyx::archive::faults::clear();
        QTRY_COMPARE_WITH_TIMEOUT(graph.sink->status(), int(MediaNode::StatusReady), 20000);
        QCOMPARE(graph.sink->error(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(
            readBack(graph.archive, rewindchannels::kVideoDataChannel, rewindchannels::kVideoMediaTypeChannel)
                .size(),
            m_frames.size(), 20000);
    }

    // A writer the archive refuses once the sink is built (a root turned read-only): every frame
    // that reaches the sink is lost, and the node says so, with the cause.
    void framesTheWriterRefusesCountAsLost()
    {
        // The fault is set on starting the writer, so the sink itself is built and only the writes
        // fail.
        nyx::archive::faults::fail(nyx::archive::faults::Operation::WriterStart, E_ACCESSDENIED);
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("recording into .* failed")));
        Graph graph;
        build(&graph);
        QTRY_COMPARE_WITH_TIMEOUT(graph.sink->error(), int(E_ACCESSDENIED), 20000);
        // All 50 frames reach the sink and each one is counted as lost.
        QTRY_COMPARE_WITH_TIMEOUT(graph.sink->lostFrames(), int(m_frames.size()), 20000);
        QVERIFY(
            readBack(graph.archive, rewindchannels::kVideoDataChannel, rewindchannels::kVideoMediaTypeChannel)
                .isEmpty());
    }

    void sameStreamTwiceChangesOnce()
    {
        Graph graph;
        build(&graph);
        QSignalSpy spy(graph.sink, &RewindSink::streamChanged);
        // Setting the stream the sink already has emits nothing.
        graph.sink->setStream(graph.stream.get());
        QCOMPARE(spy.count(), 0);
        // Clearing the stream emits once and brings the sink back to the None status.
        graph.sink->setStream(nullptr);
        QCOMPARE(spy.count(), 1);
        QTRY_COMPARE(graph.sink->status(), int(MediaNode::StatusNone));
    }

    void unconnectedInputKeepsItsStatus()
    {
        auto archive = makeArchiveStream(QStringLiteral("Recorder %1").arg(++m_streams));
        Stream stream(archive.server, QUuid(), nyx::com::toQUuid(archive.id), false, QStringLiteral("R"),
                      nullptr, m_worker);
        // A sink outside any session, so its input is never bound.
        RewindSink sink;
        sink.setStream(&stream);
        // Gives any queued work time to run before checking that the status stayed None.
        QTest::qWait(50);
        QCOMPARE(sink.status(), int(MediaNode::StatusNone));
        QVERIFY(!sink.input()->isBound());
    }

    // A sink that falls behind misses samples; the other one records every sample.
    void slowSinkNeverSlowsTheOther()
    {
        auto firstArchive = makeArchiveStream(QStringLiteral("Recorder %1").arg(++m_streams));
        auto secondArchive = makeArchiveStream(QStringLiteral("Recorder %1").arg(++m_streams));
        Stream firstStream(firstArchive.server, QUuid(), nyx::com::toQUuid(firstArchive.id), false,
                           QStringLiteral("A"), nullptr, m_worker);
        Stream secondStream(secondArchive.server, QUuid(), nyx::com::toQUuid(secondArchive.id), false,
                            QStringLiteral("B"), nullptr, m_worker);
        QQmlEngine engine;
        engine.addImportPath(qEnvironmentVariable("TUNDRA_BIN_DIR") + QStringLiteral("/plugins"));
        engine.rootContext()->setContextProperty(QStringLiteral("firstStream"), &firstStream);
        engine.rootContext()->setContextProperty(QStringLiteral("secondStream"), &secondStream);
        QQmlComponent component(&engine);
        component.setData(kFanOut, QUrl());
        // Created in one step, unlike build, because these statuses are not tracked.
        std::unique_ptr<MediaSession> session(qobject_cast<MediaSession *>(component.create()));
        QVERIFY2(session, qPrintable(component.errorString()));
        auto *first = session->property("first").value<RewindSink *>();
        auto *second = session->property("second").value<RewindSink *>();
        QTRY_COMPARE_WITH_TIMEOUT(first->status(), int(MediaNode::StatusReady), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(second->status(), int(MediaNode::StatusReady), 20000);
        QVERIFY(session->isGraphReady());
        // The second sink's stream sink is blocked so its queue stalls while the first one keeps
        // recording.
        auto *slow = static_cast<RewindSinkStream *>(second->input()->streamSink().p);
        auto blocker = std::make_unique<QueueBlocker>(slow);
        // Played by hand, since this graph does not set autoPlay.
        session->play();
        QTRY_COMPARE_WITH_TIMEOUT(
            readBack(firstArchive, rewindchannels::kVideoDataChannel, rewindchannels::kVideoMediaTypeChannel)
                .size(),
            m_frames.size(), 20000);
        // The blocked sink (its start waits behind the block) asked for nothing and missed samples.
        QTRY_VERIFY_WITH_TIMEOUT(session->missedSamples() > 0, 10000);
        // Released before stop so the blocked sink can finish and the session can stop.
        blocker.reset();
        session->stop();
        const auto slowFrames = readBack(secondArchive, rewindchannels::kVideoDataChannel,
                                         rewindchannels::kVideoMediaTypeChannel);
        // Every sample went to one sink or was counted as missed by the other.
        QCOMPARE(slowFrames.size() + session->missedSamples(), qint64(m_frames.size()));
        QCOMPARE(session->sinkErrors(), 0);
    }

    void lockstepTestSessionStillLoads()
    {
        QQmlEngine engine;
        engine.addImportPath(qEnvironmentVariable("TUNDRA_BIN_DIR") + QStringLiteral("/plugins"));
        // Loads a session file from the source tree, named by the TUNDRA_SOURCE_DIR macro, to
        // check that it still loads next to these types.
        QQmlComponent component(
            &engine, QUrl::fromLocalFile(QStringLiteral(TUNDRA_SOURCE_DIR "/lockstep/qml/TestSession.qml")));
        std::unique_ptr<QObject> session(component.create());
        QVERIFY2(session, qPrintable(component.errorString()));
        // The root object must be a MediaSession, not just any object that loads.
        QVERIFY(qobject_cast<MediaSession *>(session.get()));
    }
};

// Generates main, which runs initTestCase, then each test with cleanup after it, then
// cleanupTestCase.
QTEST_MAIN(TestRewindSinkQml)
#include "tst_rewindsinkqml.moc"
