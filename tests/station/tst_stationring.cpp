// The station recording into a storage of a few segments, which the ring goes round every half
// minute or so, while the client replays across it as an operator clicking the timeline does: a
// replay's archive readers end with the replay, so the client's process holds no more segment files
// than the replays it shows, and the recording goes on without a frame time missing. The server's
// screen runs in a process of its own (this program started again with --server-screen), which
// reports what its tiles say; the client's screen runs here, so the segment files this process has
// open are the client's.

#include <QDirIterator>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSettings>
#include <QTimer>
#include <QtTest>
#include <cstdio>
#include <signal.h>
#include <testenvironment.h>

#include "stationscreen.h"
#include "stationtest.h"
#include "win32/filetime.h"

using namespace stationtest;

namespace {
constexpr int kWait = 90000;
const QStringList kCameraStreams{"Cam1", "Cam2", "Cam3", "Cam4"};
const QStringList kStreams = kCameraStreams + QStringList{"Audio1"};
// Twenty segments of a little over a megabyte: the ring goes round in well under a minute.
constexpr qint64 kStorageBytes = 24LL << 20;
constexpr int kReplays = 30;
// A replay holds the segment it reads, and the next one for a moment as it reads on.
constexpr int kSegmentsPerStream = 2;

double fileTimeToMs(qint64 ft)
{
    return double(ft - qint64(nyx::win32::kUnixEpochFileTime)) / 10000.0;
}

// The segment files a process has open, by the folder of their stream.
QHash<QString, QSet<QString>> openSegments(qint64 pid)
{
    static const QRegularExpression segment(QStringLiteral("/seg-\\d+\\.dat"));
    QHash<QString, QSet<QString>> open;
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QString &fd : QDir(fds).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = QFile::symLinkTarget(fds + '/' + fd);
        const QRegularExpressionMatch m = segment.match(target);
        if (m.hasMatch())
            open[target.left(m.capturedStart())].insert(target.left(m.capturedEnd()));
    }
    return open;
}

// The bytes the recording has put into segment files so far: every file's largest size seen,
// removed ones included. Looked at more often than a segment fills.
class RingWatch
{
public:
    explicit RingWatch(const QString &root) : m_root(root) {}
    qint64 written()
    {
        QDirIterator it(m_root, {QStringLiteral("seg-*.dat")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            qint64 &size = m_sizes[it.filePath()];
            size = qMax(size, it.fileInfo().size());
        }
        qint64 sum = 0;
        for (qint64 size : qAsConst(m_sizes))
            sum += size;
        return sum;
    }

private:
    QString m_root;
    QHash<QString, qint64> m_sizes;
};

// The newest frame of a stream: its number and time (FILETIME), as archivectl lists it; a writer
// numbers the frames it stores one after the other.
struct NewestFrame
{
    qint64 number = -1;
    qint64 time = 0;
};
NewestFrame newestFrame(const QString &stream)
{
    const QList<Sequence> sequences = archiveSequences("Station", stream);
    if (sequences.isEmpty())
        return {};
    const QString last = QString::number(sequences.last().last);
    QProcess ctl;
    ctl.start(tundra::test::binDir() + QStringLiteral("/archivectl"),
              {"dump", "Station", stream, "--from", last, "--to", last, "--limit", "1"});
    if (!ctl.waitForFinished(60000) || ctl.exitCode() != 0)
        return {};
    static const QRegularExpression frame(QStringLiteral("^frame (\\d+) time (\\d+)"));
    const QRegularExpressionMatch m = frame.match(QString::fromUtf8(ctl.readAllStandardOutput()));
    return m.hasMatch() ? NewestFrame{m.captured(1).toLongLong(), m.captured(2).toLongLong()} : NewestFrame{};
}

// The server's screen in this process: every quarter of a second a line with each tile's state and
// text, as "tiles Camera 1=recording|recording;...".
int serverScreen()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Nyx"));
    QCoreApplication::setApplicationName(QStringLiteral("TundraRecorder"));
    Screen server;
    if (!server.load(QStringLiteral("/server/qml/main.qml")))
        return 1;
    QTimer report;
    QObject::connect(&report, &QTimer::timeout, [&server] {
        QList<QQuickItem *> items;
        collectItems(server.window()->contentItem(), &items);
        QStringList tiles;
        for (QQuickItem *item : qAsConst(items))
            if (item->property("chainFile").isValid()) {
                QObject *text = item->findChild<QObject *>(QStringLiteral("statusText"));
                tiles << item->property("name").toString() + '=' +
                             item->property("recordingState").toString() + '|' +
                             (text ? text->property("text").toString() : QString());
            }
        std::printf("tiles %s\n", qPrintable(tiles.join(';')));
        std::fflush(stdout);
    });
    report.start(250);
    return QCoreApplication::exec();
}
} // namespace

class TestStationRing : public QObject
{
    Q_OBJECT

    QString m_dir;
    QProcess m_desk;
    QProcess m_server;
    Screen m_client;
    std::unique_ptr<RingWatch> m_ring;

    // What the watch saw since it was armed: the most segment files open for one stream, and every
    // tile text other than "recording".
    QTimer m_watch;
    int m_mostOpen = 0;
    QString m_mostOpenAt;
    QStringList m_notRecording;
    QString m_tiles;
    bool m_armed = false;
    // The newest frame of each stream at the last look at the archive.
    QHash<QString, NewestFrame> m_newest;

    QQuickWindow *window() const { return m_client.window(); }
    double property(const char *name) const { return m_client.property(name).toDouble(); }

    void look()
    {
        const QHash<QString, QSet<QString>> open = openSegments(QCoreApplication::applicationPid());
        for (auto it = open.cbegin(); it != open.cend(); ++it)
            if (it->size() > m_mostOpen) {
                m_mostOpen = it->size();
                m_mostOpenAt = QStringList(it->values()).join(", ");
            }
        m_ring->written();
    }

    void readTiles()
    {
        while (m_server.canReadLine()) {
            const QString line = QString::fromUtf8(m_server.readLine()).trimmed();
            if (!line.startsWith(QLatin1String("tiles ")))
                continue;
            m_tiles = line.mid(6);
            if (!m_armed)
                continue;
            for (const QString &tile : m_tiles.split(';'))
                if (!tile.contains(QLatin1String("=recording|")))
                    m_notRecording << QTime::currentTime().toString("hh:mm:ss.zzz ") + tile;
        }
    }

    bool allTilesRecording() const
    {
        const QStringList tiles = m_tiles.split(';', Qt::SkipEmptyParts);
        return tiles.size() == kStreams.size() &&
               std::all_of(tiles.begin(), tiles.end(),
                           [](const QString &tile) { return tile.contains(QLatin1String("=recording|")); });
    }

    // Every stream has stored a frame for every frame time since the last look (a camera's come
    // every 40 ms, the sound's blocks every 10 ms): a recorder that the ring refuses misses them.
    // Told by the newest frame's number and time, as the ring may have removed frames stored since
    // the last look already: a replay's segments stay, and newer ones go instead.
    void checkRecordingGoesOn()
    {
        for (const QString &stream : kStreams) {
            const NewestFrame now = newestFrame(stream);
            QVERIFY2(now.number >= 0, qPrintable(stream));
            if (m_newest.contains(stream)) {
                const NewestFrame before = m_newest[stream];
                const qint64 step = stream == QLatin1String("Audio1") ? 100000 : 400000;
                QVERIFY2(now.number > before.number,
                         qPrintable(stream + " stored nothing since the last look"));
                QVERIFY2(now.number - before.number == qRound64(double(now.time - before.time) / step),
                         qPrintable(QStringLiteral("%1 stored %2 frames in %3 ms from %4")
                                        .arg(stream)
                                        .arg(now.number - before.number)
                                        .arg(double(now.time - before.time) / 10000, 0, 'f', 0)
                                        .arg(fileTimeToMs(before.time), 0, 'f', 0)));
            }
            m_newest[stream] = now;
        }
    }

    // Starts the watch once the ring has gone round and every tile records.
    void arm()
    {
        QTRY_VERIFY2_WITH_TIMEOUT(m_ring->written() >= kStorageBytes, "the ring never went round", 4 * kWait);
        QTRY_VERIFY2_WITH_TIMEOUT(allTilesRecording(), qPrintable(m_tiles), kWait);
        m_newest.clear();
        checkRecordingGoesOn();
        m_mostOpen = 0;
        m_notRecording.clear();
        m_armed = true;
    }

    // What the watch saw, and that the ring went round twice meanwhile.
    void verifyWatch(qint64 writtenBefore)
    {
        m_armed = false;
        const double rounds = double(m_ring->written() - writtenBefore) / double(kStorageBytes);
        qInfo("the ring went round %.1f times; at most %d segment files of one stream open (%s)", rounds,
              m_mostOpen, qPrintable(m_mostOpenAt));
        QVERIFY2(rounds >= 2, qPrintable(QString::number(rounds)));
        QVERIFY2(m_notRecording.isEmpty(), qPrintable(m_notRecording.mid(0, 10).join('\n')));
        // Replays read the archive, so they did hold segments, and never more than their own.
        QVERIFY(m_mostOpen > 0);
        QVERIFY2(m_mostOpen <= kSegmentsPerStream, qPrintable(m_mostOpenAt));
    }

    // The operator clicks the timeline at a time (ms since the epoch): the replay starts there.
    void clickTimeline(double time)
    {
        auto *timeline = m_client.child<QQuickItem>("timeline");
        QVERIFY(timeline);
        QVariant x;
        QVERIFY(QMetaObject::invokeMethod(timeline, "toX", Q_RETURN_ARG(QVariant, x), Q_ARG(QVariant, time)));
        const QPoint at = timeline->mapToScene(QPointF(x.toDouble(), 10)).toPoint();
        QTest::mouseClick(window(), Qt::LeftButton, {}, at);
        // Within a pixel of the timeline's five minutes.
        QTRY_VERIFY2_WITH_TIMEOUT(
            qAbs(property("replayFrom") - time) < 1000,
            qPrintable(
                QString("replays from %1, not %2").arg(property("replayFrom"), 0, 'f').arg(time, 0, 'f')),
            kWait);
    }

    // A moment of the recording the ring still holds, a part of the way from its oldest to its
    // newest (ms since the epoch).
    double recordedMoment(double part) const
    {
        const double start = property("recordingStart");
        const double end = property("liveEnd");
        return start + 2000 + part * qMax(0.0, end - start - 6000);
    }

private slots:
    void initTestCase()
    {
        const QString configDir = setUpStation(QStringLiteral("stationring"), "ring", &m_dir);
        QVERIFY(!configDir.isEmpty());
        QSettings().clear();

        QVERIFY(writeStationFiles(configDir, m_dir + "/judgedesk.json", kCameraStreams,
                                  QJsonArray{QJsonObject{{"name", "Goal"}, {"background", "0000FF"}}}));
        const QString error = ensureStorage(kStreams, kStorageBytes, kWait);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_desk.setStandardErrorFile(m_dir + QStringLiteral("/judgedesk.log"));
        const quint16 port = startJudgeDesk(&m_desk, m_dir + "/judgedesk.json", 0);
        QVERIFY(port);
        QVERIFY(writeRewindIni(configDir, port));

        m_ring = std::make_unique<RingWatch>(m_dir + QStringLiteral("/archive"));
        m_server.setStandardErrorFile(m_dir + QStringLiteral("/server.log"));
        connect(&m_server, &QProcess::readyReadStandardOutput, this, &TestStationRing::readTiles);
        m_server.start(QCoreApplication::applicationFilePath(), {"--server-screen"});
        QVERIFY(m_server.waitForStarted(10000));
        connect(&m_watch, &QTimer::timeout, this, &TestStationRing::look);
        m_watch.start(100);

        QVERIFY(showClient(&m_client, m_dir + QStringLiteral("/client/events.jsonl"), kWait));
        QTRY_VERIFY_WITH_TIMEOUT(m_client.property("audioStream").value<QObject *>(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!qIsNaN(property("liveEnd")) && !qIsNaN(property("recordingStart")), kWait);
    }

    void cleanupTestCase()
    {
        m_watch.stop();
        m_client.engine.reset();
        stationtest::stopProcess(&m_server, SIGTERM);
        stationtest::stopProcess(&m_desk);
        stationtest::removeBoardOutputs("ring");
    }

    // Thirty replays from moments all over the storage, as clicks on the timeline start them, while
    // the ring goes round at least twice: the client holds at most two segment files of each stream
    // it replays (its sound's among them), every tile says "recording" throughout and no camera
    // misses a frame time.
    void replaysAcrossTheRing()
    {
        arm();
        if (QTest::currentTestFailed())
            return;
        const qint64 written = m_ring->written();
        QRandomGenerator random(32);
        for (int i = 0; i < kReplays; ++i) {
            const double moment = recordedMoment(random.generateDouble());
            clickTimeline(moment);
            if (QTest::currentTestFailed())
                return;
            QTest::qWait(2500);
            int open = 0;
            for (const QSet<QString> &files : openSegments(QCoreApplication::applicationPid()))
                open += files.size();
            qInfo("replay %d from %s: %d segment files open", i + 1,
                  qPrintable(QDateTime::fromMSecsSinceEpoch(qint64(moment)).toString("hh:mm:ss.zzz")), open);
            if (i % 5 == 4)
                checkRecordingGoesOn();
            if (QTest::currentTestFailed())
                return;
        }
        // The last replay plays on while the ring goes round twice in all.
        QTRY_VERIFY_WITH_TIMEOUT(m_ring->written() - written >= 2 * kStorageBytes, 4 * kWait);
        checkRecordingGoesOn();
        verifyWatch(written);
    }

    // A replay paused on the oldest moment the storage holds, for two rounds of the ring: the
    // recording never stops, the replay's segments staying beside the ring.
    void pausedReplayOnTheOldestMinute()
    {
        arm();
        if (QTest::currentTestFailed())
            return;
        const qint64 written = m_ring->written();
        // Half-way into what the ring holds, not at its oldest end: the ring takes a camera's oldest
        // segment (some 15 s of it) every few seconds, so a moment there may be gone before the
        // replay's reader holds it. The segments older than the paused one go within the first round,
        // and the paused one is the oldest for the rest of the run.
        clickTimeline(recordedMoment(0.5));
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(m_client.property("frameShown").toBool(), kWait);
        window()->contentItem()->forceActiveFocus();
        QTest::keyClick(window(), Qt::Key_Space);
        QVERIFY(m_client.property("paused").toBool());
        QElapsedTimer waited;
        waited.start();
        while (m_ring->written() - written < 2 * kStorageBytes && waited.elapsed() < 4 * kWait) {
            QTest::qWait(10000);
            checkRecordingGoesOn();
            if (QTest::currentTestFailed())
                return;
        }
        QVERIFY(m_client.property("paused").toBool());
        verifyWatch(written);
    }
};

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    if (app.arguments().value(1) == QLatin1String("--server-screen"))
        return serverScreen();
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestStationRing test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_stationring.moc"
