// An event names the same recorded moment while the ring removes the oldest recordings, on the real
// programs: the server program records the capture board's four inputs and its sound into a
// storage of a few segments, the operator marks an event on the frame the client shows and a remote
// event arrives over loopback UDP; once the ring has moved the archive's start on, both are listed
// as before, and a click on each shows the frame of its own moment, read from the board's time
// strip in the picture on screen.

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

#include "stationevents.h"
#include "stationtest.h"

using namespace stationtest;

namespace {
constexpr int kWait = 90000;
constexpr qint64 kMs = 10000; // the strip counts 100 ns
constexpr double kFrameMs = 40;
const QStringList kCameraStreams{"Cam1", "Cam2", "Cam3", "Cam4"};
// A few segments of each stream: the storage holds some seventy seconds of the board, so the ring
// goes round within two minutes and then moves the archive's start on by a segment at a time (or
// several, where the streams' oldest segments end apart).
constexpr qint64 kStorageBytes = 64LL << 20;
// How far the ring moves the start on after the events: far beyond a frame, well within what the
// storage holds after the marked frame.
constexpr double kStartMoveMs = 10000;
// Where the operator marks: this far before the newest frame recorded.
constexpr double kMarkBeforeLiveMs = 4000;

// Types text as the operator does, key by key, into the window's focus.
void typeText(QWindow *window, const char *text)
{
    for (const char *c = text; *c; ++c)
        QTest::keyClick(window, *c);
}

// The texts of an event row as the operator reads them: time, board time, type and comment.
QStringList rowTexts(QQuickItem *row)
{
    QList<QQuickItem *> items;
    collectItems(row, &items);
    QStringList texts;
    for (QQuickItem *item : qAsConst(items))
        if (item->property("text").isValid())
            texts << item->property("text").toString();
    return texts;
}

// The rows of an event list, as their texts.
QList<QStringList> listRows(const Screen &client, const QString &list)
{
    QList<QQuickItem *> items;
    collectItems(client.child<QQuickItem>(list), &items);
    QList<QStringList> rows;
    for (QQuickItem *item : qAsConst(items))
        if (item->property("time").isValid())
            rows << rowTexts(item);
    return rows;
}
} // namespace

class TestStationEventRing : public QObject
{
    Q_OBJECT

    QString m_dir;
    QProcess m_desk;
    QProcess m_server;
    Screen m_client;
    QQuickItem *m_view = nullptr; // camera 1's
    quint16 m_beaconControl = 0;
    quint16 m_beaconFeedback = 0;

    QQuickWindow *window() const { return m_client.window(); }
    double property(const char *name) const { return m_client.property(name).toDouble(); }
    double archiveStart() const
    {
        const QDateTime start = m_client.evaluate("RewindService.startTime").toDateTime();
        return start.isValid() ? double(start.toMSecsSinceEpoch()) : qQNaN();
    }
    QString clock(double ms) const
    {
        return QDateTime::fromMSecsSinceEpoch(qint64(ms)).toString(QStringLiteral("HH:mm:ss.zzz"));
    }

    // The board's time strip in camera 1's view once it has shown no new frame for half a second,
    // and the recording time of that frame as the view has it (ms since the epoch).
    struct Shown
    {
        quint64 strip = 0;
        double time = qQNaN();
    };
    std::optional<Shown> settledFrame()
    {
        waitForSettledViews({m_view}, kWait);
        const double time = m_view->property("frameTime").toDouble();
        const std::optional<quint64> strip = shownStripTime(window()->grabWindow(), m_view);
        if (!strip || m_view->property("frameTime").toDouble() != time)
            return std::nullopt;
        return Shown{*strip, time};
    }

    // The operator's key on the window, not on the control clicked last (a button takes Space).
    void press(Qt::Key key)
    {
        window()->contentItem()->forceActiveFocus();
        QTest::keyClick(window(), key);
    }

    // A click on the event row with that comment replays from the pre-roll before its time; at rate
    // 0 the replay holds the first frame it shows. Returns its strip.
    std::optional<quint64> clickedFrame(const QString &list, const QString &comment, double time)
    {
        QQuickItem *row = eventRow(m_client, list, comment);
        if (!row)
            return std::nullopt;
        const int presented = m_view->property("framesPresented").toInt();
        clickItem(window(), row);
        const double from = time - property("preRoll");
        if (!QTest::qWaitFor([&] { return property("replayFrom") == from; }, kWait)) {
            qWarning("a click on %s replays from %s", qPrintable(comment),
                     qPrintable(clock(property("replayFrom"))));
            return std::nullopt;
        }
        if (!QTest::qWaitFor(
                [&] {
                    return m_client.property("frameShown").toBool() &&
                           m_view->property("framesPresented").toInt() > presented;
                },
                kWait)) {
            qWarning("no frame after a click on %s: %s", qPrintable(comment),
                     qPrintable(m_client.child("replayStatus")->property("text").toString()));
            return std::nullopt;
        }
        const std::optional<Shown> shown = settledFrame();
        return shown ? std::optional<quint64>(shown->strip) : std::nullopt;
    }

private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Nyx"));
        QCoreApplication::setApplicationName(QStringLiteral("TundraRecorder"));
        m_dir = tundra::test::freshDir(QStringLiteral("stationeventring"));
        qputenv("TUNDRA_ARCHIVE_ROOT", (m_dir + QStringLiteral("/archive")).toLocal8Bit());
        qputenv("TUNDRA_ARCHIVE_STARTUP_MS", "100");
        qputenv("NYX_KX_NAMESPACE", "eventring" + QByteArray::number(QCoreApplication::applicationPid()));
        const QString configDir = tundra::test::dataDir() + QStringLiteral("/data/Nyx/TundraRecorder");
        QDir(configDir).removeRecursively();
        QVERIFY(QDir().mkpath(configDir));
        QSettings().clear();
        m_beaconControl = freeUdpPort();
        m_beaconFeedback = freeUdpPort();
        {
            QSettings settings;
            settings.setValue("Beacon/address", "127.0.0.1");
            settings.setValue("Beacon/portControl", m_beaconControl);
            settings.setValue("Beacon/portFeedback", m_beaconFeedback);
        }

        QJsonArray videos, cameras;
        for (int i = 1; i <= 4; ++i) {
            videos.append(QJsonObject{{"name", QStringLiteral("Camera %1").arg(i)},
                                      {"source", QStringLiteral("@url kx:///KX788 Board 1 Input %1").arg(i)},
                                      {"rewind", kCameraStreams[i - 1]}});
            cameras.append(QJsonObject{{"name", QStringLiteral("Camera %1").arg(i)},
                                       {"stream", kCameraStreams[i - 1]},
                                       {"playAudio", false}});
        }
        cameras.append(QJsonObject{{"name", "Board audio"}, {"stream", "Audio1"}, {"playAudio", true}});
        QVERIFY(writeJson(configDir + "/available_videos.json",
                          {{"video", videos},
                           {"audio", QJsonArray{QJsonObject{{"name", "Board audio"},
                                                            {"source", "@url kx:///KX788 Board 1 Stereo 1"},
                                                            {"rewind", "Audio1"}}}}}));
        QVERIFY(
            writeJson(m_dir + "/judgedesk.json",
                      {{"storage", "Station"},
                       {"cameras", cameras},
                       {"eventTypes", QJsonArray{QJsonObject{{"name", "Goal"}, {"background", "0000FF"}}}},
                       {"eventsFile", "events.jsonl"}}));
        QProcess ctl;
        ctl.start(tundra::test::binDir() + "/archivectl",
                  {"ensure", "Station", (kCameraStreams + QStringList{"Audio1"}).join(','), "--size",
                   QString::number(kStorageBytes)});
        QVERIFY(ctl.waitForFinished(kWait));
        QVERIFY2(ctl.exitCode() == 0, ctl.readAllStandardError().constData());
        m_desk.setStandardErrorFile(m_dir + QStringLiteral("/judgedesk.log"));
        const quint16 port = startJudgeDesk(&m_desk, m_dir + "/judgedesk.json", 0);
        QVERIFY(port);
        QVERIFY(writeRewindIni(configDir, port));

        m_server.setProcessChannelMode(QProcess::MergedChannels);
        m_server.setStandardOutputFile(m_dir + "/server.log");
        m_server.start(tundra::test::binDir() + "/TundraRecorderServer", {"--locale", "en"});
        QVERIFY(m_server.waitForStarted(10000));

        QVERIFY(showClient(&m_client, m_dir + QStringLiteral("/client/events.jsonl"), kWait));
        QList<QQuickItem *> items;
        collectItems(window()->contentItem(), &items);
        for (QQuickItem *item : qAsConst(items))
            if (item->property("frameTime").isValid() && item->isVisible() && !m_view)
                m_view = item;
        QVERIFY(m_view);
    }

    void cleanupTestCase()
    {
        m_client.engine.reset();
        stationtest::stopProcess(&m_server);
        stationtest::stopProcess(&m_desk);
        stationtest::removeBoardOutputs("eventring");
    }

    void eventsKeepTheirFramesWhileTheRingMovesTheStart()
    {
        // Once the ring goes round (the start has moved), the operator replays a recent moment,
        // holds the frame on screen and marks an event on it: M, the comment, Enter.
        QTRY_VERIFY_WITH_TIMEOUT(!qIsNaN(archiveStart()) && !qIsNaN(property("liveEnd")), kWait);
        const double firstStart = archiveStart();
        QTRY_VERIFY2_WITH_TIMEOUT(archiveStart() > firstStart, "the ring never went round", 4 * kWait);
        QMetaObject::invokeMethod(window(), "replayAt",
                                  Q_ARG(QVariant, property("liveEnd") - kMarkBeforeLiveMs));
        QTRY_VERIFY2_WITH_TIMEOUT(m_client.property("frameShown").toBool(),
                                  qPrintable(m_client.child("replayStatus")->property("text").toString()),
                                  kWait);
        press(Qt::Key_Space);
        QVERIFY(m_client.property("paused").toBool());
        std::optional<Shown> held;
        QTRY_VERIFY_WITH_TIMEOUT((held = settledFrame()).has_value(), kWait);
        auto *button = m_client.child<QQuickItem>("markEventButton");
        QTRY_VERIFY_WITH_TIMEOUT(button->isEnabled(), kWait);
        QTest::keyClick(window(), Qt::Key_M);
        QVERIFY(m_client.child<QQuickItem>("markComment")->hasActiveFocus());
        typeText(window(), "marked on the frame");
        QTest::keyClick(window(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!qIsNaN(eventRowTime(m_client, "refereeEvents", "marked on the frame")),
                                 kWait);
        const double marked = eventRowTime(m_client, "refereeEvents", "marked on the frame");
        // The referee keeps whole milliseconds: the event lies in the marked frame, not before it.
        QVERIFY2(marked >= held->time && marked < held->time + 1,
                 qPrintable(QString("the frame at %1 is listed at %2 (%3 ms from it)")
                                .arg(clock(held->time), clock(marked))
                                .arg(marked - held->time)));
        const QStringList refereeRow = rowTexts(eventRow(m_client, "refereeEvents", "marked on the frame"));
        QVERIFY2(refereeRow.contains(clock(marked)), qPrintable(refereeRow.join(" | ")));

        // A remote event over loopback UDP, at the moment it arrives.
        QProcess fakecast;
        fakecast.setWorkingDirectory(tundra::test::binDir());
        fakecast.start(tundra::test::binDir() + "/Fakecast",
                       {"-ar", "127.0.0.1", "-vs", "127.0.0.1", "-pf", QString::number(m_beaconFeedback),
                        "-pc", QString::number(m_beaconControl)});
        QVERIFY(fakecast.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(!listRows(m_client, "remoteEvents").isEmpty(), kWait);
        fakecast.kill();
        fakecast.waitForFinished(10000);
        const QList<QStringList> remoteRows = listRows(m_client, "remoteEvents");
        const QString remoteComment = remoteRows.first().last();
        const double remote = eventRowTime(m_client, "remoteEvents", remoteComment);
        QVERIFY(!qIsNaN(remote));
        const QList<double> marks = timelineMarkTimes(m_client);
        QVERIFY(marks.contains(marked) && marks.contains(remote));

        // The ring moves the archive's start on, while the marked frame and its pre-roll stay.
        const double startAtMark = archiveStart();
        QTRY_VERIFY_WITH_TIMEOUT(archiveStart() > startAtMark + kStartMoveMs, 4 * kWait);
        const double preRoll = property("preRoll");
        QVERIFY2(archiveStart() < marked - preRoll,
                 qPrintable(QString("the ring removed the marked frame: the start is %1 ms after it")
                                .arg(archiveStart() - marked)));
        qInfo("marked on the frame at %s; the archive's start moved %.0f ms, from %s to %s",
              qPrintable(clock(marked)), archiveStart() - startAtMark, qPrintable(clock(startAtMark)),
              qPrintable(clock(archiveStart())));

        // The lists and the timeline show both at the same times.
        QCOMPARE(eventRowTime(m_client, "refereeEvents", "marked on the frame"), marked);
        QCOMPARE(rowTexts(eventRow(m_client, "refereeEvents", "marked on the frame")), refereeRow);
        QCOMPARE(eventRowTime(m_client, "remoteEvents", remoteComment), remote);
        QCOMPARE(listRows(m_client, "remoteEvents"), remoteRows);
        QCOMPARE(timelineMarkTimes(m_client), marks);

        // At rate 0 a replay holds the first frame it shows: a click on the referee event shows
        // the frame a pre-roll before the marked one, by the board's strip; a click on the remote
        // event the frame on screen a pre-roll before it arrived.
        while (property("rate") > 0)
            press(Qt::Key_Down);
        QCOMPARE(property("rate"), 0.0);
        std::optional<quint64> shown = clickedFrame("refereeEvents", "marked on the frame", marked);
        QVERIFY(shown);
        const auto stripMs = [&](quint64 strip) {
            return held->time + double(qint64(strip) - qint64(held->strip)) / kMs;
        };
        QVERIFY2(qAbs(stripMs(*shown) - (marked - preRoll)) < kFrameMs / 2,
                 qPrintable(QString("a click on the event marked at %1 shows the frame of %2, not %3")
                                .arg(clock(marked), clock(stripMs(*shown)), clock(marked - preRoll))));
        shown = clickedFrame("remoteEvents", remoteComment, remote);
        QVERIFY(shown);
        const double early = remote - preRoll - stripMs(*shown);
        QVERIFY2(early > -0.5 && early < kFrameMs,
                 qPrintable(QString("a click on the remote event of %1 shows the frame of %2, not %3")
                                .arg(clock(remote), clock(stripMs(*shown)), clock(remote - preRoll))));
        QVERIFY2(m_client.warnings.isEmpty(), qPrintable(m_client.warnings.join('\n')));
    }
};

QTEST_MAIN(TestStationEventRing)
#include "tst_stationeventring.moc"
