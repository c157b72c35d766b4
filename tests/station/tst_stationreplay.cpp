// Replay as the operator works it, on the real client window with keys and mouse, against what the
// server program has just recorded from the capture board: the frame on screen is read back from
// the time strip the board drew into it, so every check is against the picture itself.

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QtTest>
#include <optional>
#include <signal.h>
#include <testenvironment.h>

#include "archive/archiveserver.h"
#include "com/com.h"
#include "multimedia/engines/h264decoder.h"
#include "stationarchive.h"
#include "stationscreen.h"
#include "stationtest.h"
#include "win32/filetime.h"

using namespace stationtest;

namespace {
constexpr int kWait = 60000;
constexpr qint64 kFrame = 400000; // 100 ns
constexpr double kFrameMs = 40;
const QStringList kCameraStreams{"Cam1", "Cam2", "Cam3", "Cam4"};
// A stream of the storage that nothing records into: a camera without a recording anywhere.
const QString kSpareStream = QStringLiteral("Spare");
// Recorded before the replays start: the fastest one (rate 10 for 6 s) needs a minute of it.
constexpr int kRecordedSeconds = 75;

// The time strip of the stored key frame at `time` of a stream, decoded from the archive itself:
// the board's strip and the recording's times differ by a constant for the whole sequence.
std::optional<quint64> storedStrip(const QString &streamName, qint64 time)
{
    nyx::archive::registerArchiveServer();
    CComPtr<IRewindServer> server;
    if (FAILED(server.CoCreateInstance(CLSID_RewindServer)))
        return std::nullopt;
    while (server->IsReady() == E_PENDING)
        QThread::msleep(20);
    DWORD count = 0;
    server->GetStorageCount(&count);
    std::vector<ArchiveStorageRecord> storages(count);
    if (count == 0 || FAILED(server->GetStorages(storages.data(), count, &count)))
        return std::nullopt;
    // The recorder may have made a storage of the same name beside the one made beforehand: the
    // stream that has the frame.
    CComPtr<IArchiveStream> stream;
    CComPtr<IArchiveReader> reader;
    DWORD channel = 0;
    LONGLONG frameTime = 0;
    for (DWORD i = 0; i < count && !reader; ++i) {
        DWORD streamCount = 0;
        server->GetStreamCount(storages[i].storageId, &streamCount);
        std::vector<ArchiveStreamHead> streams(streamCount);
        if (streamCount == 0 ||
            FAILED(server->GetStreams(storages[i].storageId, streams.data(), streamCount, &streamCount)))
            continue;
        for (DWORD j = 0; j < streamCount && !reader; ++j) {
            if (fieldText(streams[j].name) != streamName)
                continue;
            const GUID id = streams[j].streamId;
            CComPtr<IUnknown> unknown;
            CComBSTR name(QStringLiteral("Video_H264"));
            BYTE flag = 0;
            stream = nullptr;
            if (FAILED(server->OpenStream(id, &stream)) ||
                FAILED(stream->FindChannel(name, &flag, &channel)) ||
                FAILED(server->CreateReader(&unknown)) || FAILED(unknown.QueryInterface(&reader)) ||
                FAILED(reader->Open(id, nyx::archive::ReaderModeShared)) ||
                reader->FindFrame(time, nyx::archive::FindAtOrAfter, &frameTime, nullptr, nullptr, nullptr,
                                  0) != S_OK)
                reader = nullptr;
        }
    }
    if (!reader) {
        return std::nullopt;
    }
    const BYTE *bytes = nullptr;
    DWORD length = 0;
    QByteArray unit;
    if (frameTime == time && SUCCEEDED(reader->ReadChannelData(channel, &bytes, &length)))
        unit = QByteArray(reinterpret_cast<const char *>(bytes), int(length));
    reader->ReleaseFrame();
    nyx::multimedia::H264Decoder decoder;
    if (unit.isEmpty() || !decoder.open()) {
        qWarning("%s: frame at %lld (asked %lld) holds %d bytes", qPrintable(streamName), qint64(frameTime),
                 qint64(time), int(unit.size()));
        return std::nullopt;
    }
    QVector<nyx::multimedia::DecodedFrame> pictures = decoder.decode(unit, time, kFrame, 0);
    pictures += decoder.drain();
    if (pictures.isEmpty())
        qWarning("%s: the frame at %lld does not decode: %s", qPrintable(streamName), qint64(time),
                 qPrintable(decoder.errorString()));
    return pictures.isEmpty() ? std::nullopt : nyx::multimedia::TimeStrip::read(pictures.first().frame);
}
} // namespace

class TestStationReplay : public QObject
{
    Q_OBJECT

    QString m_dir;
    QProcess m_desk;
    quint16 m_deskPort = 0;
    QProcess m_server;
    Screen m_client;
    QQuickItem *m_view = nullptr; // camera 1's
    QList<QQuickItem *> m_views;  // the four views, in order
    // The frames each view drew since startDrawLog(): the wall time (ms) and the frame's time.
    struct Drawn
    {
        double wall;
        double time;
    };
    QVector<QVector<Drawn>> m_drawn;
    QElapsedTimer m_drawClock;
    Sequence m_recorded;          // Cam1's sequence of this run
    qint64 m_stripToFileTime = 0; // a frame's recording time less its strip
    // The same for each camera (the board's inputs run at phases of their own), in view order.
    QVector<qint64> m_stripOffsets;

    QQuickWindow *window() const { return m_client.window(); }
    double property(const char *name) const { return m_client.property(name).toDouble(); }

    // The recording time of the frame camera 1's view shows, in ms since the epoch, read from its
    // pixels once the view has shown no new frame for half a second.
    std::optional<double> settledFrame()
    {
        waitForSettledViews({m_view}, kWait);
        return shownFrame();
    }
    std::optional<double> shownFrame()
    {
        const std::optional<quint64> strip = shownStripTime(window()->grabWindow(), m_view);
        if (!strip)
            return std::nullopt;
        return fileTimeToMs(qint64(*strip) + m_stripToFileTime);
    }

    // The recording times (ms) of the frames every view shows, read from their strips in one
    // picture of the window with each camera's own offset (none where a view shows no picture:
    // a black view reads as a strip of zeros).
    QVector<std::optional<double>> shownTimes()
    {
        const QImage image = window()->grabWindow();
        QVector<std::optional<double>> times;
        for (int i = 0; i < m_views.size(); ++i) {
            const std::optional<quint64> strip = shownStripTime(image, m_views[i]);
            times << (strip && *strip
                          ? std::optional<double>(fileTimeToMs(qint64(*strip) + m_stripOffsets[i]))
                          : std::nullopt);
        }
        return times;
    }

    // The first `views` views each show their camera's frame that contains `time`, by the
    // recording's times as the views report them; their pictures' strips say the same frame (the
    // strip and the recording's time differ by a few milliseconds, frames by 40).
    void verifyFramesAt(double time, int views)
    {
        const QVector<std::optional<double>> times = shownTimes();
        for (int i = 0; i < views; ++i) {
            const double frame = m_views[i]->property("frameTime").toDouble();
            QVERIFY2(
                frame <= time + 0.01 && frame > time - kFrameMs,
                qPrintable(QString("camera %1 holds a frame %2 ms from %3")
                               .arg(i + 1)
                               .arg(frame - time)
                               .arg(QDateTime::fromMSecsSinceEpoch(qint64(time)).toString("hh:mm:ss.zzz"))));
            QVERIFY2(times[i] && qAbs(*times[i] - frame) < kFrameMs / 2,
                     qPrintable(QString("camera %1's picture is of %2 ms from its frame")
                                    .arg(i + 1)
                                    .arg(times[i] ? *times[i] - frame : qQNaN())));
        }
    }

    QString replayStatus() const { return m_client.child("replayStatus")->property("text").toString(); }

    void startDrawLog()
    {
        m_drawn = QVector<QVector<Drawn>>(m_views.size());
        m_drawClock.start();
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
        QTRY_VERIFY2_WITH_TIMEOUT(qAbs(property("replayFrom") - time) < 1000,
                                  qPrintable(QString("clicked at %1 for %2, replays from %3")
                                                 .arg(at.x())
                                                 .arg(time, 0, 'f')
                                                 .arg(property("replayFrom"), 0, 'f')),
                                  kWait);
        QVERIFY(!m_client.property("paused").toBool());
    }

    // The operator's key on the window, not on the control clicked last (a button takes Space).
    void press(Qt::Key key)
    {
        window()->contentItem()->forceActiveFocus();
        QTest::keyClick(window(), key);
    }

    // A replay from a time, as a click on an event starts it.
    void replayAt(double time)
    {
        QMetaObject::invokeMethod(window(), "replayAt", Q_ARG(QVariant, time));
        // The range starts at the whole millisecond.
        QCOMPARE(property("replayFrom"), std::floor(time));
    }

    // Up and Down change the rate in steps of a quarter.
    void setRateByKeys(double rate)
    {
        while (property("rate") < rate - 0.01)
            press(Qt::Key_Up);
        while (property("rate") > rate + 0.01)
            press(Qt::Key_Down);
        QCOMPARE(property("rate"), rate);
    }

    // The operator ticks or unticks a camera in the stream browser.
    void toggleCamera(const QString &name)
    {
        QList<QQuickItem *> items;
        collectItems(window()->contentItem(), &items);
        for (QQuickItem *item : qAsConst(items))
            if (item->property("stream").isValid() && item->property("text").toString() == name) {
                QTest::mouseClick(window(), Qt::LeftButton, {},
                                  item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
                return;
            }
        QFAIL(qPrintable("no check box for " + name));
    }

public slots:
    // A view drew a frame of another time (each picture's time, as the view reports it).
    void frameDrawn()
    {
        auto *view = qobject_cast<QQuickItem *>(sender());
        const int index = m_views.indexOf(view);
        if (m_drawClock.isValid() && index >= 0 && index < m_drawn.size())
            m_drawn[index].append(
                {double(m_drawClock.nsecsElapsed()) / 1e6, view->property("frameTime").toDouble()});
    }

private slots:
    void initTestCase()
    {
        const QString configDir = setUpStation(QStringLiteral("stationreplay"), "replay", &m_dir);
        QVERIFY(!configDir.isEmpty());
        QSettings().clear();

        // The board's sound goes into a stream of its own (a stream keeps one kind of media).
        QVERIFY(writeStationFiles(configDir, m_dir + "/judgedesk.json", kCameraStreams,
                                  QJsonArray{QJsonObject{{"name", "Goal"}, {"background", "0000FF"}}}));
        // Room for the whole run without the storage wrapping round.
        const QString error =
            ensureStorage(kCameraStreams + QStringList{"Audio1", kSpareStream}, 8LL << 30, kWait);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const quint16 port = startJudgeDesk(&m_desk, m_dir + "/judgedesk.json", 0);
        QVERIFY(port);
        m_deskPort = port;
        QVERIFY(writeRewindIni(configDir, port));

        // The server program records the board's four 1080p inputs, and goes on recording while
        // the client replays.
        m_server.setProcessChannelMode(QProcess::MergedChannels);
        m_server.setStandardOutputFile(m_dir + "/server.log");
        m_server.start(tundra::test::binDir() + "/TundraRecorderServer", {"--locale", "en"});
        QVERIFY(m_server.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const QList<Sequence> sequences = archiveSequences("Station", kCameraStreams[0]);
                m_recorded = sequences.isEmpty() ? Sequence() : sequences.last();
                return m_recorded.last - m_recorded.first > kRecordedSeconds * 10000000LL;
            }(),
            4 * kWait);
        std::optional<quint64> strip;
        QTRY_VERIFY2_WITH_TIMEOUT((strip = storedStrip(kCameraStreams[0], m_recorded.first)).has_value(),
                                  "no time strip in Cam1's first stored frame", kWait);
        m_stripToFileTime = m_recorded.first - qint64(*strip);
        for (const QString &camera : kCameraStreams) {
            const QList<Sequence> sequences = archiveSequences("Station", camera);
            QVERIFY(!sequences.isEmpty());
            std::optional<quint64> first;
            QTRY_VERIFY_WITH_TIMEOUT((first = storedStrip(camera, sequences.last().first)).has_value(),
                                     kWait);
            m_stripOffsets << sequences.last().first - qint64(*first);
        }

        QVERIFY(showClient(&m_client, m_dir + QStringLiteral("/client/events.jsonl"), kWait));
        QTRY_VERIFY_WITH_TIMEOUT(m_client.evaluate("RewindService.startTime").toDateTime().isValid(), kWait);
        m_client.window()->setProperty("rangeLength", 300000);
        // The timeline shows the last five minutes: the whole recording.
        QList<QQuickItem *> items;
        collectItems(window()->contentItem(), &items);
        for (QQuickItem *item : qAsConst(items))
            if (item->property("frameTime").isValid() && item->property("framesPresented").isValid())
                m_views.append(item);
        QCOMPARE(m_views.size(), 4);
        m_view = m_views.first();
        for (QQuickItem *view : qAsConst(m_views))
            connect(view, SIGNAL(frameTimeChanged()), this, SLOT(frameDrawn()));
    }

    void cleanupTestCase()
    {
        m_client.engine.reset();
        stationtest::stopProcess(&m_server);
        stationtest::stopProcess(&m_desk);
        stationtest::removeBoardOutputs("replay");
    }

    // After 3 s of replay, Space holds the frame on screen and Right shows the very next one, Left
    // the one before; the position clock shows the frame's time, and a mark made while paused
    // carries it.
    void positionIsTheFrameOnScreen()
    {
        setRateByKeys(1);
        clickTimeline(fileTimeToMs(m_recorded.first) + 5000);
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(m_client.property("frameShown").toBool(), kWait);
        QTest::qWait(3000);
        press(Qt::Key_Space);
        QVERIFY(m_client.property("paused").toBool());
        const std::optional<double> held = settledFrame();
        QVERIFY(held);
        QVERIFY2(qAbs(property("replayPosition") - *held) < kFrameMs,
                 qPrintable(
                     QString("position %1 ms from the frame shown").arg(property("replayPosition") - *held)));

        // Each key shows the frame next to the one before: one frame on, two, then one back.
        double previous = *held;
        for (const auto &[key, frames] :
             {std::pair{Qt::Key_Right, 1}, {Qt::Key_Right, 2}, {Qt::Key_Left, 1}}) {
            press(key);
            std::optional<double> shown;
            QTRY_VERIFY_WITH_TIMEOUT((shown = shownFrame()) && *shown != previous, kWait);
            shown = settledFrame();
            QVERIFY(shown);
            QVERIFY2(
                qAbs(*shown - (*held + frames * kFrameMs)) < 1,
                qPrintable(QString("%1 frames on, not %2").arg((*shown - *held) / kFrameMs).arg(frames)));
            QTRY_VERIFY(qAbs(property("replayPosition") - *shown) < 1);
            QVERIFY(qAbs(m_client.child("timeline")->property("replayPosition").toDouble() - *shown) < 1);
            previous = *shown;
        }

        // A mark made now carries the time of the frame on screen (one after the held one).
        m_client.child("markComment")->setProperty("text", "marked on the frame");
        auto *button = m_client.child<QQuickItem>("markEventButton");
        QTRY_VERIFY_WITH_TIMEOUT(button->isEnabled(), kWait);
        QTest::mouseClick(window(), Qt::LeftButton, {},
                          button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint());
        QVariantMap marked;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (const QVariant &e : m_client.evaluate("RewindService.eventList").toList())
                    if (e.toMap().value("comment").toString() == QLatin1String("marked on the frame"))
                        marked = e.toMap();
                return !marked.isEmpty();
            }(),
            kWait);
        const double start =
            double(m_client.evaluate("RewindService.startTime").toDateTime().toMSecsSinceEpoch());
        const double at = marked.value("time").toDouble() + start;
        QVERIFY2(qAbs(at - (*held + kFrameMs)) < kFrameMs / 2,
                 qPrintable(QString("marked %1 ms from the frame shown").arg(at - *held - kFrameMs)));
        QVERIFY2(m_client.warnings.isEmpty(), qPrintable(m_client.warnings.join('\n')));
    }

    // At a fast rate the pictures of four cameras keep the clock's pace: the frames shown advance
    // at the rate (the slope of their times against the wall clock, over 5 s).
    void picturesKeepTheRate_data()
    {
        QTest::addColumn<double>("rate");
        QTest::newRow("2") << 2.0;
        QTest::newRow("4") << 4.0;
        QTest::newRow("10") << 10.0;
    }
    void picturesKeepTheRate()
    {
        QFETCH(double, rate);
        QCOMPARE(m_client.property("cameras").toList().size(), 4);
        if (!m_client.property("paused").toBool() && !qIsNaN(property("replayFrom")))
            press(Qt::Key_Space);
        setRateByKeys(rate);
        replayAt(fileTimeToMs(m_recorded.first) + 3000);
        QTRY_VERIFY_WITH_TIMEOUT(m_client.property("frameShown").toBool(), kWait);
        // Past the start's pre-roll.
        QTest::qWait(1000);
        QVector<double> wall, media;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 5000) {
            const qint64 before = timer.nsecsElapsed();
            const std::optional<double> shown = shownFrame();
            if (shown) {
                wall << double(before + timer.nsecsElapsed()) / 2e6;
                media << *shown;
            }
            QTest::qWait(100);
        }
        // A picture of the window takes a while on a busy machine: a few points give the slope.
        QVERIFY2(wall.size() >= 4, qPrintable(QString("%1 frames read").arg(wall.size())));
        // Least squares: media milliseconds per wall millisecond.
        double mw = 0, mm = 0;
        for (int i = 0; i < wall.size(); ++i) {
            mw += wall[i] / wall.size();
            mm += media[i] / wall.size();
        }
        double num = 0, den = 0;
        for (int i = 0; i < wall.size(); ++i) {
            num += (wall[i] - mw) * (media[i] - mm);
            den += (wall[i] - mw) * (wall[i] - mw);
        }
        const double measured = num / den;
        qInfo("rate %.2f: pictures advanced at %.2f (%.0f ms of recording in %.0f ms, %d frames read)", rate,
              measured, media.last() - media.first(), wall.last() - wall.first(), int(wall.size()));
        QVERIFY2(qAbs(measured - rate) <= 0.15 * rate,
                 qPrintable(QString("rate %1 shows at %2").arg(rate).arg(measured)));
        // And the position clock stays with the pictures (within a key frame's interval). A picture
        // of the window draws the newest frame there and then, while the clock hears of that frame
        // only once the GUI thread's events are processed: a clock that keeps up meets the picture
        // on a later look, one that drifts never does.
        std::optional<double> last;
        QTRY_VERIFY2_WITH_TIMEOUT(
            (last = shownFrame()) && qAbs(property("replayPosition") - *last) <= 1000 + rate * 200,
            qPrintable(QString("clock %1 ms from the picture, camera 1's frame time %2 ms")
                           .arg(last ? property("replayPosition") - *last : qQNaN())
                           .arg(last ? m_view->property("frameTime").toDouble() - *last : qQNaN())),
            5000);
        press(Qt::Key_Space);
        setRateByKeys(1);
    }

    // A camera left out or added during a replay: the replay goes on from where it stood, playing
    // or paused, rather than from the range's start.
    void cameraChangesKeepThePosition_data()
    {
        QTest::addColumn<bool>("paused");
        QTest::newRow("playing") << false;
        QTest::newRow("paused") << true;
    }
    void cameraChangesKeepThePosition()
    {
        QFETCH(bool, paused);
        if (!m_client.property("paused").toBool() && !qIsNaN(property("replayFrom")))
            press(Qt::Key_Space);
        setRateByKeys(1);
        replayAt(fileTimeToMs(m_recorded.first) + 4000);
        const double from = property("replayFrom");
        QTRY_VERIFY_WITH_TIMEOUT(m_client.property("frameShown").toBool(), kWait);
        QTest::qWait(4000);
        if (paused)
            press(Qt::Key_Space);
        std::optional<double> before = paused ? settledFrame() : shownFrame();
        QTRY_VERIFY_WITH_TIMEOUT(before || (before = shownFrame()), kWait);
        QVERIFY(before && *before > from + 2000);

        for (const char *camera : {"Cam2", "Cam2"}) {
            const int cameras = m_client.property("cameras").toList().size();
            const int presented = m_view->property("framesPresented").toInt();
            toggleCamera(camera);
            QTRY_VERIFY(m_client.property("cameras").toList().size() != cameras);
            // The views show frames of the new set of cameras.
            QTRY_VERIFY_WITH_TIMEOUT(
                m_view->property("framesPresented").toInt() > presented + (paused ? 0 : 10), kWait);
            QCOMPARE(m_client.property("paused").toBool(), paused);
            std::optional<double> after = paused ? settledFrame() : shownFrame();
            QTRY_VERIFY_WITH_TIMEOUT(after || (after = shownFrame()), kWait);
            if (paused)
                QVERIFY2(qAbs(*after - *before) < 1,
                         qPrintable(QString("held %1 ms from the frame before").arg(*after - *before)));
            else
                QVERIFY2(*after >= *before - kFrameMs,
                         qPrintable(QString("%1 ms before the frame shown before").arg(*before - *after)));
            QVERIFY2(
                qAbs(property("replayPosition") - *after) < (paused ? 1 : 1000),
                qPrintable(QString("clock %1 ms from the picture").arg(property("replayPosition") - *after)));
        }
        QCOMPARE(m_client.property("cameras").toList().size(), 4);
    }

    // Space while playing holds every view on the frame of one time (the board draws the same
    // time strip into all its inputs, whose frames each begin at times of their own), and the
    // footer says that the replay is paused, then playing again.
    void pauseHoldsEveryViewOnOneFrame()
    {
        QCOMPARE(m_client.property("cameras").toList().size(), 4);
        if (!m_client.property("paused").toBool() && !qIsNaN(property("replayFrom")))
            press(Qt::Key_Space);
        setRateByKeys(1);
        for (int round = 0; round < 4; ++round) {
            replayAt(fileTimeToMs(m_recorded.first) + 8000 + round * 5000);
            QTRY_VERIFY_WITH_TIMEOUT(m_client.property("frameShown").toBool(), kWait);
            QTRY_VERIFY2_WITH_TIMEOUT(replayStatus().startsWith("playing"), qPrintable(replayStatus()),
                                      kWait);
            // Stopped anywhere between two frames.
            QTest::qWait(1500 + round * 170);
            press(Qt::Key_Space);
            QVERIFY(m_client.property("paused").toBool());
            QTRY_VERIFY2_WITH_TIMEOUT(replayStatus().startsWith("paused"), qPrintable(replayStatus()), kWait);
            waitForSettledViews(m_views, kWait);
            // The frame of the same time: each camera's frame at camera 1's, give or take half a
            // frame (their frames begin at times of their own).
            QTRY_VERIFY_WITH_TIMEOUT(
                [&] {
                    const QVector<std::optional<double>> times = shownTimes();
                    return std::all_of(times.begin(), times.end(),
                                       [](const auto &t) { return t.has_value(); });
                }(),
                kWait);
            verifyFramesAt(m_views[0]->property("frameTime").toDouble() + kFrameMs / 2, m_views.size());
            if (QTest::currentTestFailed())
                return;
            const std::optional<double> held = shownFrame();
            QVERIFY(held);
            QVERIFY2(
                qAbs(property("replayPosition") - *held) < 1,
                qPrintable(QString("clock %1 ms from the picture").arg(property("replayPosition") - *held)));
            press(Qt::Key_Space);
            QVERIFY(!m_client.property("paused").toBool());
            QTRY_VERIFY2_WITH_TIMEOUT(replayStatus().startsWith("playing"), qPrintable(replayStatus()),
                                      kWait);
        }
        press(Qt::Key_Space);
    }

    // A mark names the frame on screen: its time lies within that frame, not a hair before it. A
    // click on the event (without a pre-roll) replays from it, and the first picture camera 1's view
    // draws is that frame, never the one before; the others start with their frame of that time.
    void eventClickDrawsTheMarkedFrameFirst()
    {
        window()->setProperty("preRoll", 0);
        const auto restore = qScopeGuard([this] { window()->setProperty("preRoll", 3000); });
        setRateByKeys(1);
        const double start =
            double(m_client.evaluate("RewindService.startTime").toDateTime().toMSecsSinceEpoch());
        for (int round = 0; round < 4; ++round) {
            replayAt(fileTimeToMs(m_recorded.first) + 30000 + round * 4000);
            QTRY_VERIFY_WITH_TIMEOUT(m_client.property("frameShown").toBool(), kWait);
            QTest::qWait(1000);
            press(Qt::Key_Space);
            waitForSettledViews(m_views, kWait);
            const double held = m_view->property("frameTime").toDouble();
            QVERIFY(!qIsNaN(held));

            const QString comment = QString("mark %1").arg(round);
            m_client.child("markComment")->setProperty("text", comment);
            auto *button = m_client.child<QQuickItem>("markEventButton");
            QTRY_VERIFY_WITH_TIMEOUT(button->isEnabled(), kWait);
            QTest::mouseClick(
                window(), Qt::LeftButton, {},
                button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint());
            double at = qQNaN();
            QTRY_VERIFY_WITH_TIMEOUT(
                [&] {
                    for (const QVariant &e : m_client.evaluate("RewindService.eventList").toList())
                        if (e.toMap().value("comment").toString() == comment)
                            at = e.toMap().value("time").toDouble() + start;
                    return !qIsNaN(at);
                }(),
                kWait);
            QVERIFY2(at >= held && at < held + kFrameMs,
                     qPrintable(QString("marked %1 ms from the frame's start").arg(at - held, 0, 'f', 3)));

            // Elsewhere first, so that the click brings other pictures.
            replayAt(held - 6000);
            QTRY_VERIFY_WITH_TIMEOUT(m_client.property("frameShown").toBool(), kWait);
            QTest::qWait(500);
            startDrawLog();
            // What the screen shows, render by render: a picture that a cover lifts only a render
            // later, or that it hides a render late, is on the screen as surely as a new frame.
            QElapsedTimer clock;
            clock.start();
            FrameWatch screen(window(), m_view, &clock);
            QMetaObject::invokeMethod(window(), "jumpToEvent", Q_ARG(QVariant, at));
            // Pictures of the event's range: from a frame before it on (a flash of the frame before
            // the target would be one of them).
            const auto ofEvent = [&](int view) {
                QVector<Drawn> list;
                for (const Drawn &d : m_drawn[view])
                    if (d.time >= at - 3 * kFrameMs)
                        list << d;
                return list;
            };
            for (int view = 0; view < m_views.size(); ++view)
                QTRY_VERIFY_WITH_TIMEOUT(ofEvent(view).size() >= 3, kWait);
            QVERIFY2(qAbs(ofEvent(0).first().time - held) < 0.01,
                     qPrintable(QString("round %1: camera 1 drew first the frame %2 ms from the marked one")
                                    .arg(round)
                                    .arg(ofEvent(0).first().time - held)));
            // The render that brings the event's range's first frame shows that frame: the marked
            // one, not black (a cover lifted only a render later lets the next frame show first).
            const auto firstOfEvent = [&]() -> std::optional<FrameWatch::Shown> {
                for (const FrameWatch::Shown &s : screen.shown())
                    if (s.frameTime >= at - 3 * kFrameMs)
                        return s;
                return std::nullopt;
            };
            QTRY_VERIFY_WITH_TIMEOUT(firstOfEvent().has_value(), kWait);
            const std::optional<quint64> strip = firstOfEvent()->strip;
            QVERIFY2(strip && *strip,
                     qPrintable(QString("round %1: camera 1's view drew the marked frame black").arg(round)));
            QVERIFY2(qAbs(fileTimeToMs(qint64(*strip) + m_stripOffsets[0]) - held) < kFrameMs / 2,
                     qPrintable(QString("round %1: camera 1's view showed first the picture %2 ms from the "
                                        "marked one")
                                    .arg(round)
                                    .arg(fileTimeToMs(qint64(*strip) + m_stripOffsets[0]) - held)));
            // The others' frames begin at times of their own: the first one is of the event's time,
            // within a frame.
            for (int view = 1; view < m_views.size(); ++view) {
                const double first = ofEvent(view).first().time;
                QVERIFY2(qAbs(first - at) < kFrameMs,
                         qPrintable(QString("camera %1 drew first a frame %2 ms from the event")
                                        .arg(view + 1)
                                        .arg(first - at)));
            }
            m_drawClock.invalidate();
            press(Qt::Key_Space);
        }
    }

    // A camera without a recording in the range (a stream nothing records into, chosen in the
    // browser) says so in its view; the other cameras show their frames of the event's time, and
    // play on, and the clock follows them.
    void cameraWithoutRecordingHoldsNobodyBack()
    {
        toggleCamera(kCameraStreams[3]);
        toggleCamera(kSpareStream);
        const auto restore = qScopeGuard([this] {
            toggleCamera(kSpareStream);
            toggleCamera(kCameraStreams[3]);
        });
        QTRY_VERIFY_WITH_TIMEOUT(
            m_client.evaluate("cameras.length === 4 && cameras[3].name === '" + kSpareStream + "'").toBool(),
            kWait);
        window()->setProperty("preRoll", 0);
        const auto preRoll = qScopeGuard([this] { window()->setProperty("preRoll", 3000); });
        // Rate 0 holds the frame at the event's time.
        setRateByKeys(0);
        const double event = fileTimeToMs(m_recorded.first) + 20000.5;
        QMetaObject::invokeMethod(window(), "jumpToEvent", Q_ARG(QVariant, event));
        QObject *noRecording = nullptr;
        const QList<QObject *> labels = m_views[3]->findChildren<QObject *>("noRecording");
        QCOMPARE(labels.size(), 1);
        noRecording = labels.first();
        QTRY_VERIFY_WITH_TIMEOUT(noRecording->property("visible").toBool(), kWait);
        QTRY_VERIFY2_WITH_TIMEOUT(replayStatus().contains("camera 4: no recording here"),
                                  qPrintable(replayStatus()), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(m_client.property("frameShown").toBool(), kWait);
        waitForSettledViews(m_views, kWait);
        verifyFramesAt(event, 3);
        if (QTest::currentTestFailed())
            return;
        const QVector<std::optional<double>> times = shownTimes();
        QVERIFY2(!times[3], "a picture in the view of the camera without a recording");
        QVERIFY(qAbs(property("replayPosition") - m_views[0]->property("frameTime").toDouble()) < 0.01);

        // At rate 1 the three play on, and the clock with them.
        setRateByKeys(1);
        QTRY_VERIFY_WITH_TIMEOUT(property("replayPosition") > event + 2000, kWait);
        QVERIFY2(replayStatus().startsWith("playing"), qPrintable(replayStatus()));
        press(Qt::Key_Space);
        waitForSettledViews(m_views, kWait);
        QVERIFY(m_views[0]->property("frameTime").toDouble() > event + 2000);
        verifyFramesAt(m_views[0]->property("frameTime").toDouble() + kFrameMs / 2, 3);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(noRecording->property("visible").toBool());
    }

    // The referee application is away for a while: the recording has a gap. A replay across it
    // passes over it at once: the first frame after it shows within half a second of the end of the
    // last one before it, and the clock shows the frame on screen.
    void gapIsPassedOverAtOnce()
    {
        if (!m_client.property("paused").toBool() && !qIsNaN(property("replayFrom")))
            press(Qt::Key_Space);
        const int before = archiveSequences("Station", kCameraStreams[0]).size();
        m_desk.kill();
        m_desk.waitForFinished(10000);
        QTRY_VERIFY_WITH_TIMEOUT(m_client.child("refereeState")->property("visible").toBool(), kWait);
        QTest::qWait(5000);
        QVERIFY(startJudgeDesk(&m_desk, m_dir + "/judgedesk.json", m_deskPort));
        // Recorded again for a while after the gap, and known to the client.
        QList<Sequence> sequences;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                sequences = archiveSequences("Station", kCameraStreams[0]);
                return sequences.size() > before &&
                       sequences.last().last - sequences.last().first > 8 * 10000000LL;
            }(),
            4 * kWait);
        const Sequence &gapStart = sequences[sequences.size() - 2];
        const Sequence &after = sequences.last();
        const double lastBefore = fileTimeToMs(gapStart.last);
        const double firstAfter = fileTimeToMs(after.first);
        qInfo("gap of %.0f ms", firstAfter - lastBefore);
        QVERIFY(firstAfter - lastBefore > 3000);
        // Each camera's sink starts its new sequence on its own (one refused at first tries again
        // 2 s later), so the cameras may begin again seconds apart. The replay passes over the gap
        // when every camera's last frame is over and goes on from the first camera to begin again;
        // camera 1 shows when its own first frame's time comes.
        double lastOfAll = lastBefore;
        double resumed = firstAfter;
        for (int i = 0; i < kCameraStreams.size(); ++i) {
            const QList<Sequence> own = archiveSequences("Station", kCameraStreams[i]);
            QVERIFY(own.size() >= 2);
            lastOfAll = qMax(lastOfAll, fileTimeToMs(own[own.size() - 2].last));
            resumed = qMin(resumed, fileTimeToMs(own.last().first));
            // The client knows the camera's new sequence (until then the last one it knows reaches
            // the stream's end, over the gap).
            QTRY_VERIFY_WITH_TIMEOUT(
                m_client
                    .evaluate(QString("cameras.length === 4 && cameras[%1].sequences.length >= %2")
                                  .arg(i)
                                  .arg(own.size()))
                    .toBool(),
                kWait);
        }
        qInfo("the cameras ended within %.0f ms and began again within %.0f ms", lastOfAll - lastBefore,
              firstAfter - resumed);

        setRateByKeys(1);
        startDrawLog();
        replayAt(lastBefore - 2000);
        QTRY_VERIFY_WITH_TIMEOUT(!m_drawn[0].isEmpty() && m_drawn[0].last().time > firstAfter + 1000, kWait);
        const QVector<Drawn> drawn = m_drawn[0];
        m_drawClock.invalidate();
        int first = 0;
        while (first < drawn.size() && drawn[first].time < firstAfter - 1)
            ++first;
        QVERIFY(first > 0 && first < drawn.size());
        // The last frame before the gap may have come too late to be drawn: its time was over
        // when the one before it had been on screen for their distance and a frame more.
        QVERIFY2(drawn[first - 1].time > lastBefore - 3 * kFrameMs,
                 qPrintable(QString("the last frame drawn before the gap is %1 ms before its last")
                                .arg(lastBefore - drawn[first - 1].time)));
        QVERIFY2(qAbs(drawn[first].time - firstAfter) < 1,
                 qPrintable(QString("the first frame after the gap is %1 ms from its first")
                                .arg(drawn[first].time - firstAfter)));
        const double reached =
            drawn[first - 1].wall + (lastOfAll - drawn[first - 1].time) + kFrameMs + (firstAfter - resumed);
        qInfo("the first frame after the gap showed %.0f ms after its time came",
              drawn[first].wall - reached);
        QVERIFY2(
            drawn[first].wall - reached < 500,
            qPrintable(QString("%1 ms on the last frame before the gap").arg(drawn[first].wall - reached)));
        press(Qt::Key_Space);
        QVERIFY(settledFrame());
        // The strip of the recording after the gap, by that sequence's own offset.
        std::optional<quint64> strip;
        QTRY_VERIFY_WITH_TIMEOUT((strip = storedStrip(kCameraStreams[0], after.first)).has_value(), kWait);
        const std::optional<quint64> shown = shownStripTime(window()->grabWindow(), m_view);
        QVERIFY(shown);
        const double held = fileTimeToMs(qint64(*shown) + after.first - qint64(*strip));
        QVERIFY(held > firstAfter);
        QVERIFY2(qAbs(property("replayPosition") - held) < 1,
                 qPrintable(QString("clock %1 ms from the picture").arg(property("replayPosition") - held)));

        // A click inside the gap replays from the first frame after it (of the camera that
        // began again first).
        QMetaObject::invokeMethod(window(), "replayAt", Q_ARG(QVariant, (lastBefore + firstAfter) / 2));
        QVERIFY2(
            property("replayFrom") > resumed - 0.01 && property("replayFrom") < resumed + 1.01,
            qPrintable(QString("replays from %1 ms after the gap").arg(property("replayFrom") - resumed)));
        QTRY_VERIFY_WITH_TIMEOUT(m_client.property("frameShown").toBool(), kWait);
        QTRY_VERIFY2_WITH_TIMEOUT(replayStatus().startsWith("playing"), qPrintable(replayStatus()), kWait);
        press(Qt::Key_Space);
        QVERIFY(settledFrame());
        QVERIFY(m_view->property("frameTime").toDouble() >= firstAfter - 0.01);
    }

    // Following the recording at rate 2 catches up with it; at its end the replay goes on at rate
    // 1 and follows it, each view drawing new frames, for 20 s.
    void followingFastGoesOnAtTheLiveEdge()
    {
        if (!m_client.property("paused").toBool() && !qIsNaN(property("replayFrom")))
            press(Qt::Key_Space);
        setRateByKeys(1);
        press(Qt::Key_L);
        QTRY_VERIFY_WITH_TIMEOUT(m_client.property("following").toBool(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(m_client.property("frameShown").toBool(), kWait);
        setRateByKeys(2);
        QTRY_VERIFY_WITH_TIMEOUT(property("rate") == 1.0, kWait);
        const double behind = property("liveEnd") - property("replayPosition");
        qInfo("rate 1 at %.0f ms behind the recording's end", behind);
        QVERIFY2(behind > 0, qPrintable(QString("%1 ms past the recording's end").arg(-behind)));
        // From the first frames at rate 1 on.
        startDrawLog();
        QTRY_VERIFY_WITH_TIMEOUT(
            std::all_of(m_drawn.begin(), m_drawn.end(), [](const auto &d) { return !d.isEmpty(); }), kWait);
        startDrawLog();
        QTest::qWait(20000);
        const QVector<QVector<Drawn>> drawn = m_drawn;
        m_drawClock.invalidate();
        for (int view = 0; view < drawn.size(); ++view) {
            const QVector<Drawn> &list = drawn[view];
            QVERIFY2(list.size() > 20 * 25 / 2,
                     qPrintable(QString("camera %1 drew %2 frames").arg(view + 1).arg(list.size())));
            double longest = list.first().wall;
            for (int i = 1; i < list.size(); ++i)
                longest = qMax(longest, list[i].wall - list[i - 1].wall);
            longest = qMax(longest, 20000 - list.last().wall);
            QVERIFY2(longest < 1000,
                     qPrintable(QString("camera %1 stood %2 ms on one frame").arg(view + 1).arg(longest)));
            const double advance = list.last().time - list.first().time;
            QVERIFY2(advance > 15000 && advance < 22000,
                     qPrintable(QString("camera %1 advanced %2 ms in 20 s").arg(view + 1).arg(advance)));
        }
        press(Qt::Key_Space);
        QCOMPARE(property("rate"), 1.0);
    }
};

QTEST_MAIN(TestStationReplay)
#include "tst_stationreplay.moc"
