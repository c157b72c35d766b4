// The archive service object against an in-process referee and the scripted archive server:
// binding and closing with the referee, figures derived from the camera table, change signals,
// storage creation and deletion, events, lookups, the archive description, and shutdown.

#include "servicefixture.h"

#include "archivetime.h"
#include "drive.h"
#include "rewindconfiguration.h"
#include "storage.h"
#include "storagestats.h"
#include "stream.h"

#include "archive/archivefaults.h"
#include "win32/filetime.h"

#include <QElapsedTimer>
#include <QFile>
#include <QtTest>
#include <memory>
#include <testenvironment.h>

using namespace svc;

namespace {
// Calls the list's own count function with a pointer to the list itself, as QQmlListProperty
// requires; this lets the tests count storages and drives without going through QML.
template <class T> int listCount(QQmlListProperty<T> list)
{
    return list.count(&list);
}
// Calls the list's `at` function with the list itself. No bounds check is made here, so callers
// first compare the index against `listCount`.
template <class T> T *listAt(QQmlListProperty<T> list, int index)
{
    return list.at(&list, index);
}
} // namespace

class TestRewindService : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeClock> m_clock;
    // Collects debug output so that tests can search `text()` for the log lines the service writes
    // when it binds, closes or describes cameras.
    std::unique_ptr<DebugCapture> m_debug;
    std::unique_ptr<ScriptedReferee> m_referee;
    // Holds the scripted archive server registration. `server()` reaches the fake server through
    // it, and the three readiness tests reset it so that the real archive server answers instead.
    std::unique_ptr<ArchiveRegistration> m_archive;
    QUuid m_station, m_other, m_cam1, m_cam2, m_cam3;

    // Dereferences the registration without a check, so it may only be called while `m_archive` is
    // set. The readiness tests reset it and never call this afterwards.
    fake::Server &server() { return *m_archive->server.p; }

    // Two storages: "Station" holds Cam1 and Cam2, "Other" holds Cam3.
    void fillArchive()
    {
        // Mask 1 exposes only drive 0. The second figure, 600000, is the free size that
        // `createAndDeleteStorages` waits for on that drive.
        server().setDriveMask(1);
        server().setDrive(0, fake::DriveInfo{1000000, 600000, 400000, QStringLiteral("D0")});
        m_station = server().addStorage(QStringLiteral("Station"));
        m_other = server().addStorage(QStringLiteral("Other"));
        m_cam1 = server().addStream(m_station, QStringLiteral("Cam1"));
        m_cam2 = server().addStream(m_station, QStringLiteral("Cam2"));
        m_cam3 = server().addStream(m_other, QStringLiteral("Cam3"));
        // The on-disk sizes sum to 5000 + 700 = 5700. Most tests wait for `diskSize() == 5700` as
        // the sign that the service has bound and read the camera table.
        CRewindStorageStats a{}, b{};
        a.dataSizeOnDisk = 5000;
        b.dataSizeOnDisk = 700;
        server().setStorageStats(m_station, a);
        server().setStorageStats(m_other, b);
    }

    void refereeTables()
    {
        // The earliest start is Gone at kT0 − 9 s and the latest end is A at kT0 + 61 s, so the
        // archive starts at kT0 − 9000 ms and lasts 61000 + 9000 = 70000 ms. Gone has a fresh uuid
        // that matches no stream, yet it still counts for these times.
        m_referee->setCameras({Camera{QStringLiteral("A"), m_cam1, kT0 + 1000 * kMs, kT0 + 61000 * kMs},
                               Camera{QStringLiteral("B"), m_cam2, kT0, kT0 + 30000 * kMs},
                               Camera{QStringLiteral("C"), m_cam3, kT0 + 5000 * kMs, kT0 + 20000 * kMs},
                               Camera{QStringLiteral("Gone"), QUuid::createUuid(), kT0 - 9000 * kMs, kT0}});
        // The referee type order is Goal, Foul. `eventTypesAndEvents` checks that the service
        // keeps this order.
        m_referee->setTypes({QStringLiteral("Goal"), QStringLiteral("Foul")});
        // Measured from the archive start at kT0 − 9 s, "early" falls at 9000 − 2000 = 7000 ms and
        // "first" at 9000 + 1500 = 10500 ms.
        m_referee->setEvents({Event{QStringLiteral("Foul"), QStringLiteral("early"), kT0 - 2000 * kMs},
                              Event{QStringLiteral("Goal"), QStringLiteral("first"), kT0 + 1500 * kMs}});
    }

private slots:
    void init()
    {
        // Each test function gets its own data directory. The environment points the configuration
        // folder and the archive root there, and a start-up delay of 0 makes a real archive server
        // ready at once unless a test overrides it.
        const QString data = tundra::test::freshDir(QString::fromLatin1(QTest::currentTestFunction()));
        qputenv("XDG_DATA_HOME", data.toLocal8Bit());
        qputenv("TUNDRA_ARCHIVE_ROOT", (data + QStringLiteral("/archive")).toLocal8Bit());
        qputenv("TUNDRA_ARCHIVE_STARTUP_MS", "0");
        QDir().mkpath(RewindConfiguration::folder());
        // The sources file maps source URLs to rewind stream names. Only "One" names a decoder,
        // which `streamLookups` sees as decoder kind 1 for Input 1 and −1 for Input 2. Cam3 has no
        // entry here.
        QFile json(RewindConfiguration::sourcesFile());
        QVERIFY(json.open(QIODevice::WriteOnly));
        json.write(
            "{\"video\":[{\"name\":\"One\",\"source\":\"kx:///KX788 Board 1 Input 1\",\"rewind\":\"Cam1\","
            "\"decoder\":\"NV3\"},{\"name\":\"Two\",\"source\":\"kx:///KX788 Board 1 Input "
            "2\",\"rewind\":\"Cam2\"}]}");
        json.close();
        // The fakes are built before `fillArchive` and `refereeTables`, because both of those
        // write into the server and the referee.
        m_clock = std::make_unique<FakeClock>();
        m_debug = std::make_unique<DebugCapture>();
        m_referee = std::make_unique<ScriptedReferee>();
        m_archive = std::make_unique<ArchiveRegistration>();
        fillArchive();
        refereeTables();
    }
    void cleanup()
    {
        // Releases the fixtures in the reverse order of creation. Clearing the archive faults
        // keeps a readiness fault injected by one test from reaching the next.
        m_archive.reset();
        m_referee.reset();
        m_debug.reset();
        m_clock.reset();
        nyx::archive::faults::clear();
    }

    // Walks the service through its whole cycle: Closing while the referee is silent, Reading once
    // it answers, Closing again after more than five clock seconds of silence, and Reading after
    // the referee returns. The `refereeAnsweringChanged` count steps 1, 2, 3 with these turns.
    void bindsWhileRefereeAnswersAndClosesWhenItStops()
    {
        m_referee->setSilent(true);
        const QDateTime started = QDateTime::currentDateTime();
        RewindService service(fastTiming());
        QSignalSpy status(&service, &RewindService::statusChanged);
        QSignalSpy referee(&service, &RewindService::refereeAnsweringChanged);
        QSignalSpy storages(&service, &RewindService::storagesChanged);
        QSignalSpy drives(&service, &RewindService::drivesChanged);
        QSignalSpy archive(&service, &RewindService::archiveChanged);
        QSignalSpy types(&service, &RewindService::eventTypesChanged);
        QSignalSpy events(&service, &RewindService::eventListChanged);
        QCOMPARE(service.status(), RewindService::Closing);
        // Waiting through several fast polls shows that a silent referee keeps the service from
        // binding; the status does not move on its own.
        QTest::qWait(200);
        QCOMPARE(service.status(), RewindService::Closing);
        QVERIFY(!service.isBound());
        // Before binding there is no archive server to ask, so the minimum storage size falls back
        // to 0.
        QCOMPARE(service.minimumStorageSize(), 0ULL); // no server: logged, 0
        // Never answered: silent since the service started.
        QVERIFY(!service.isRefereeAnswering());
        QVERIFY(service.refereeSilentSince() >= started.addMSecs(-1000));
        QVERIFY(service.refereeSilentSince() <= QDateTime::currentDateTime());

        m_referee->setSilent(false);
        QTRY_COMPARE_WITH_TIMEOUT(service.status(), RewindService::Reading, kWait);
        QVERIFY(service.isBound());
        QVERIFY(service.isRefereeAnswering());
        QCOMPARE(referee.count(), 1);
        QVERIFY(m_debug->text().contains(QStringLiteral("JudgeDesk is ACTIVE now -- Init Rewind Service")));
        QTRY_VERIFY_WITH_TIMEOUT(service.diskSize() == 5700, kWait);
        QCOMPARE(listCount(service.storages()), 2);
        QCOMPARE(listCount(service.drives()), 1);
        QVERIFY(storages.count() > 0);
        QVERIFY(drives.count() > 0);
        // The camera without a stream still counts for the archive's times.
        QTRY_COMPARE(service.startTime(), fromWin32FileTime(kT0 - 9000 * kMs));
        // The duration is the 70000 ms traced in `refereeTables`. It includes the Gone camera's
        // earlier start.
        QTRY_COMPARE(service.duration(), 70000ULL);
        QTRY_VERIFY(archive.count() >= 1);
        QTRY_VERIFY(types.count() >= 1);
        QTRY_VERIFY(events.count() >= 1);
        QCOMPARE(service.status(), RewindService::Reading);
        QVERIFY(m_debug->text().contains(QStringLiteral("!!! Archive start time was CHANGED from")));

        // Five seconds without an answer.
        m_referee->setSilent(true);
        storages.clear();
        drives.clear();
        // The fake clock jumps 6000 ms, past the five-second silence limit, without the test
        // waiting in real time.
        m_clock->advance(6000);
        QTRY_COMPARE_WITH_TIMEOUT(service.status(), RewindService::Closing, kWait);
        QVERIFY(!service.isBound());
        // Silent since its last answer, six seconds of the clock before now.
        QVERIFY(!service.isRefereeAnswering());
        QCOMPARE(referee.count(), 2);
        QVERIFY(service.refereeSilentSince() <= QDateTime::currentDateTime().addMSecs(-5500));
        QVERIFY(service.refereeSilentSince() >= started.addMSecs(-7000));
        QVERIFY(m_debug->text().contains(QStringLiteral("JudgeDesk is NOT active -- Close Rewind Service")));
        QTRY_VERIFY(storages.count() >= 1);
        QTRY_VERIFY(drives.count() >= 1);
        // Closing empties every list the service exposes: storages, drives, the link's cameras,
        // the archive collection and the events.
        QCOMPARE(listCount(service.storages()), 0);
        QCOMPARE(listCount(service.drives()), 0);
        QVERIFY(service.link().GetCameras().empty());
        QCOMPARE(service.getArchiveCollection().value(QStringLiteral("archives")).toList().size(), 0);
        QCOMPARE(service.getEventList().size(), 0);

        // And binds again when the referee is back.
        m_referee->setSilent(false);
        QTRY_COMPARE_WITH_TIMEOUT(service.status(), RewindService::Reading, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(listCount(service.storages()), 2, kWait);
        // The turns Closing→Reading→Closing→Reading give at least three status changes.
        QVERIFY(status.count() >= 3);
        QVERIFY(service.isRefereeAnswering());
        QCOMPARE(referee.count(), 3);
    }

    // While the referee withholds the camera table, the service still binds, lists storages and
    // receives types. Start time, duration and disk size stay at their empty values and signal
    // nothing. Once the cameras arrive, start time and disk size each change exactly once.
    void figuresWaitForTheCameraTable()
    {
        m_referee->setCamerasAnswered(false);
        RewindService service(fastTiming());
        QSignalSpy start(&service, &RewindService::startTimeChanged);
        QSignalSpy duration(&service, &RewindService::durationChanged);
        QSignalSpy disk(&service, &RewindService::diskSizeChanged);
        QTRY_COMPARE_WITH_TIMEOUT(service.status(), RewindService::Reading, kWait);
        QVERIFY(service.isBound());
        QTRY_COMPARE_WITH_TIMEOUT(listCount(service.storages()), 2, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(service.link().typesReceived.load(), kWait);
        // These extra polls would be enough to emit any figure that did not wait for the camera
        // table.
        QTest::qWait(200);
        QVERIFY(!service.startTime().isValid());
        QCOMPARE(service.duration(), 0ULL);
        QCOMPARE(service.diskSize(), 0ULL);
        QCOMPARE(start.count() + duration.count() + disk.count(), 0);

        m_referee->setCamerasAnswered(true);
        QTRY_COMPARE_WITH_TIMEOUT(service.diskSize(), 5700ULL, kWait);
        QCOMPARE(start.count(), 1);
        QVERIFY(duration.count() >= 1);
        QCOMPARE(disk.count(), 1);
    }

    // With each camera answer moving the end times forward, the status becomes Writing. Without
    // answers the duration keeps growing with the clock, and a status forced through `setStatus`
    // is overwritten by the next poll.
    void writingCamerasAndDuration()
    {
        RewindService service(fastTiming());
        QTRY_VERIFY_WITH_TIMEOUT(service.diskSize() == 5700, kWait);
        QSignalSpy duration(&service, &RewindService::durationChanged);

        m_referee->setEndStep(100 * kMs);
        QTRY_COMPARE_WITH_TIMEOUT(service.status(), RewindService::Writing, kWait);
        QVERIFY(duration.count() >= 1);
        // No more camera answers: the duration runs on with the tick count.
        m_referee->setSilent(true);
        // Lets earlier camera answers settle, so that the baseline taken next moves only with the
        // clock.
        QTest::qWait(300);
        const qulonglong before = service.duration();
        m_clock->advance(1000);
        // While Writing with no new answers, the duration tracks the tick count exactly: a 1000 ms
        // clock step adds exactly 1000.
        QCOMPARE(service.duration(), before + 1000);

        m_referee->setSilent(false);
        m_referee->setEndStep(0);
        QTRY_COMPARE_WITH_TIMEOUT(service.status(), RewindService::Reading, kWait);

        // A status written from QML is corrected by the next poll.
        duration.clear();
        service.setStatus(RewindService::Writing);
        QCOMPARE(service.status(), RewindService::Writing);
        QTRY_COMPARE_WITH_TIMEOUT(service.status(), RewindService::Reading, kWait);
        QVERIFY(duration.count() >= 1);
    }

    // With no referee, the service offers four default types named "Type 1" to "Type 4" in black,
    // red, green and yellow, and no events. Once bound, it offers the referee's types in the
    // referee's order, and events with times relative to the archive start.
    void eventTypesAndEvents()
    {
        m_referee->setSilent(true);
        RewindService service(fastTiming());
        // Not alive: the four default types and no events.
        QVariantList types = service.getAvailableTypes();
        QCOMPARE(types.size(), 4);
        const QColor defaults[] = {QColor(0, 0, 0), QColor(255, 0, 0), QColor(0, 255, 0),
                                   QColor(255, 255, 0)};
        for (int n = 0; n < 4; ++n) {
            QCOMPARE(types[n].toMap()["name"].toString(), QStringLiteral("Type %1").arg(n + 1));
            QCOMPARE(types[n].toMap()["color"].value<QColor>(), defaults[n]);
        }
        QCOMPARE(service.getEventList().size(), 0);

        m_referee->setSilent(false);
        QTRY_VERIFY_WITH_TIMEOUT(service.diskSize() == 5700, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(service.link().eventsReceived.load() && service.getEventList().size() == 2,
                                 kWait);
        types = service.getAvailableTypes();
        QCOMPARE(types.size(), 2);
        QCOMPARE(types[0].toMap()["name"].toString(), QStringLiteral("Goal"));
        QCOMPARE(types[1].toMap()["name"].toString(), QStringLiteral("Foul"));
        // The colour comes from the service's mapping of the first referee type. Only the exact
        // value is checked.
        QCOMPARE(types[0].toMap()["color"].value<QColor>(), QColor(0x1f, 0, 0, 255));
        // The QML properties must return the same lists as the invokable getters.
        QCOMPARE(service.property("eventTypes").toList(), types);

        const QVariantList events = service.getEventList();
        QCOMPARE(service.startTime(), fromWin32FileTime(kT0 - 9000 * kMs));
        const QVariantMap early = events[0].toMap();
        const QVariantMap first = events[1].toMap();
        QCOMPARE(early["type"].toString(), QStringLiteral("Foul"));
        QCOMPARE(early["comment"].toString(), QStringLiteral("early"));
        QCOMPARE(early["time"].toLongLong(), 7000LL);
        QCOMPARE(first["time"].toLongLong(), 10500LL);
        // A referee event without a board time carries −1.0 as a double, not as an integer.
        QCOMPARE(first["boardTime"].type(), QVariant::Double);
        QCOMPARE(first["boardTime"].toDouble(), -1.0);
        QCOMPARE(service.property("eventList").toList(), events);

        // A new event reaches QML as a change of the list.
        QSignalSpy changed(&service, &RewindService::eventListChanged);
        m_referee->setEvents({Event{QStringLiteral("Foul"), QStringLiteral("early"), kT0 - 2000 * kMs},
                              Event{QStringLiteral("Goal"), QStringLiteral("first"), kT0 + 1500 * kMs},
                              Event{QStringLiteral("Goal"), QStringLiteral("late"), kT0 + 90000 * kMs}});
        QTRY_VERIFY_WITH_TIMEOUT(changed.count() >= 1 && service.getEventList().size() == 3, kWait);
    }

    // Calls `eventsToVariantList` directly. "before" lies 1000 ms ahead of the start at kT0 − 9 s,
    // so its time is −1000; negative times are kept. Its board time 3600000 passes through
    // unchanged.
    void eventMapsFromTheStartTime()
    {
        RewindService service(fastTiming());
        QTRY_VERIFY_WITH_TIMEOUT(service.diskSize() == 5700, kWait);
        RefereeEvent before{1, QStringLiteral("Goal"), QStringLiteral("x"), kT0 - 10000 * kMs, 3600000};
        // The extra 9999 units past start + 1500 ms do not reach another millisecond, so the time
        // is truncated to 1500.
        RefereeEvent after{2, QStringLiteral("Foul"), QString(), kT0 - 9000 * kMs + 1500 * kMs + 9999, -1};
        const QVariantList maps = service.eventsToVariantList({before, after});
        QCOMPARE(maps[0].toMap()["time"].toLongLong(), -1000LL);
        QCOMPARE(maps[0].toMap()["boardTime"].toDouble(), 3600000.0);
        QCOMPARE(maps[1].toMap()["time"].toLongLong(), 1500LL);
        // QVariantMap keys come out sorted. An empty comment still produces a "comment" key.
        QCOMPARE(maps[1].toMap().keys(), QStringList({"boardTime", "comment", "time", "type"}));
    }

    void archiveDescription()
    {
        RewindService service(fastTiming());
        // Even before binding, the collection has its single "archives" key, with an empty list.
        QCOMPARE(service.getArchiveCollection().keys(), QStringList({"archives"}));
        QTRY_VERIFY_WITH_TIMEOUT(service.diskSize() == 5700, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(service.link().eventsReceived.load(), kWait);
        const QVariantList archives =
            service.getArchiveCollection().value(QStringLiteral("archives")).toList();
        QCOMPARE(archives.size(), 1);
        const QVariantMap d = archives[0].toMap();
        // The single description takes its creation date from the archive start and its duration
        // from the camera table: kT0 − 9 s and 70000 ms.
        QCOMPARE(d["name"].toString(), QStringLiteral("Current Training"));
        QCOMPARE(d["creationDate"].toDateTime(), fromWin32FileTime(kT0 - 9000 * kMs));
        QCOMPARE(d["duration"].toLongLong(), 70000LL);
        QCOMPARE(d["eventsUrl"].toString(), QString());
        QCOMPARE(d["events"].toList().size(), 2);
        const QVariantList elements = d["recordingSettings"].toMap()["elements"].toList();
        // Three cameras with streams, then the audio camera (the first).
        QCOMPARE(elements.size(), 4);
        const QVariantMap e1 = elements[0].toMap();
        QCOMPARE(e1["bitrate"].toInt(), 5000);
        QCOMPARE(e1["hardware"].toBool(), false);
        QCOMPARE(e1["type"].toInt(), 0);
        // A stream listed in the sources file gets the source URL from that file. Cam3 has no
        // entry, so at 316 its source falls back to the bare stream name.
        QCOMPARE(e1["source"].toUrl(), QUrl(QStringLiteral("kx:///KX788 Board 1 Input 1")));
        QCOMPARE(e1["storage"].toUuid(), m_station);
        QCOMPARE(elements[1].toMap()["source"].toUrl(), QUrl(QStringLiteral("kx:///KX788 Board 1 Input 2")));
        QCOMPARE(elements[2].toMap()["source"].toUrl(), QUrl(QStringLiteral("Cam3")));
        QCOMPARE(elements[2].toMap()["storage"].toUuid(), m_other);
        const QVariantMap audio = elements[3].toMap();
        // The audio element uses the storage of Cam1, the audio camera, and a fixed audio source
        // URL.
        QCOMPARE(audio["bitrate"].toInt(), 1000);
        QCOMPARE(audio["type"].toInt(), 1);
        QCOMPARE(audio["storage"].toUuid(), m_station);
        QCOMPARE(audio["source"].toUrl(), QUrl(QStringLiteral("kx:///KX322 Board 1 Stereo 1")));
        // The audio source is now named after the camera that plays audio.
        QCOMPARE(service.getAvailableAudios()[0].toMap()["name"].toString(), QStringLiteral("Cam1"));
        // Each camera is logged with whether a stream was found for its guid. Gone has none.
        QVERIFY(m_debug->text().contains(QStringLiteral("   Cam=Gone stream=NULL\n")));
        QVERIFY(m_debug->text().contains(QStringLiteral("   Cam=A stream=Pointer\n")));

        // No camera with a stream; an empty table.
        const QVariantMap none = service.FillArchive(
            {RefereeCamera{QStringLiteral("X"), GUID_NULL, kT0, kT0 + 2000 * kMs, 0, 0, true}}, {});
        QCOMPARE(none["recordingSettings"].toMap()["elements"].toList().size(), 0);
        QCOMPARE(none["duration"].toLongLong(), 2000LL);
        // An empty camera table gives a null creation date and a duration of 0.
        const QVariantMap empty = service.FillArchive({}, {});
        QVERIFY(empty["creationDate"].toDateTime().isNull());
        QCOMPARE(empty["duration"].toLongLong(), 0LL);

        // Two audio cameras: the audio source ends named after the second.
        RefereeCamera a{QStringLiteral("A"), nyx::com::fromQUuid(m_cam1), kT0, kT0, 0, 0, true};
        RefereeCamera c{QStringLiteral("C"), nyx::com::fromQUuid(m_cam3), kT0, kT0, 0, 0, true};
        const QVariantMap two = service.FillArchive({a, c}, {});
        QCOMPARE(two["recordingSettings"].toMap()["elements"].toList().size(), 4);
        // When several cameras are marked for audio, the audio source takes the name of the last
        // one handled, here Cam3.
        QCOMPARE(service.audio().name, QStringLiteral("Cam3"));
    }

    // Looks up streams and storages by guid and by source URL. The audio source URL resolves only
    // after `getArchiveCollection` has named it after the audio camera. An unknown URL returns
    // null and logs an info message.
    void streamLookups()
    {
        RewindService service(fastTiming());
        QTRY_VERIFY_WITH_TIMEOUT(service.diskSize() == 5700, kWait);
        Stream *byGuid = service.getStreamByGuid(m_cam2);
        QVERIFY(byGuid);
        QCOMPARE(byGuid->name(), QStringLiteral("Cam2"));
        QVERIFY(!service.getStreamByGuid(QUuid::createUuid()));
        QCOMPARE(service.getStorageByGuid(m_other)->name(), QStringLiteral("Other"));
        QVERIFY(!service.getStorageByGuid(QUuid()));

        Stream *video = service.getStreamByName(QStringLiteral("kx:///KX788 Board 1 Input 1"));
        QVERIFY(video);
        QCOMPARE(video->name(), QStringLiteral("Cam1"));
        QVERIFY(!video->isAudio());
        // These decoder values come from the "decoder" entry of source One. Source Two has no
        // entry and reports kind −1.
        QCOMPARE(video->decoderKind(), 1);
        QCOMPARE(video->decoderIndex(), 5);
        Stream *two = service.getStreamByName(QStringLiteral("kx:///KX788 Board 1 Input 2"));
        QVERIFY(two);
        QCOMPARE(two->decoderKind(), -1);

        // The audio URL names the audio source, "Audio" until the description renames it.
        QVERIFY(!service.getStreamByName(QStringLiteral("kx:///KX322 Board 1 Stereo 1 (Audio)")));
        // Called only for its side effect: building the description names the audio source after
        // Cam1, which makes the lookup at 369 succeed.
        service.getArchiveCollection();
        Stream *audio = service.getStreamByName(QStringLiteral("kx:///KX322 Board 1 Stereo 1 (Audio)"));
        QVERIFY(audio);
        QVERIFY(audio->isAudio());
        QCOMPARE(audio->name(), QStringLiteral("Cam1"));
        QCOMPARE(audio->guid(), m_cam1);

        QTest::ignoreMessage(
            QtInfoMsg, QRegularExpression(QStringLiteral("getStreamByName ERROR from url='kx:///Nothing'")));
        QVERIFY(!service.getStreamByName(QStringLiteral("kx:///Nothing")));
    }

    // Checks storage creation and deletion. Creating before binding fails with a null pointer
    // error. A missing drive and a 256-character name fail before reaching the server, while 255
    // characters are accepted. A size beyond the drive's free space is created with a warning. A
    // refused delete keeps the storage, and the next delete removes it.
    void createAndDeleteStorages()
    {
        RewindService service(fastTiming());
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral(
                                                "Rewind failed to create storage: .*Null pointer")));
        QVERIFY(!service.createStorage(QStringLiteral("Early"), nullptr, 1));
        QTRY_VERIFY_WITH_TIMEOUT(service.diskSize() == 5700, kWait);
        QCOMPARE(listCount(service.drives()), 1);
        Drive *drive = listAt(service.drives(), 0);
        QVERIFY(drive);

        server().resetCalls();
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral(
                                                "Rewind failed to create storage: .*Invalid drive")));
        QVERIFY(!service.createStorage(QStringLiteral("NoDrive"), nullptr, 1 << 20));
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral(
                                                "Rewind failed to create storage: .*Name is too long")));
        QVERIFY(!service.createStorage(QString(256, QLatin1Char('n')), drive, 1 << 20));
        // Neither rejected request reached the server.
        QCOMPARE(server().calls(fake::Op::CreateStorage), 0);

        QSignalSpy changed(&service, &RewindService::storagesChanged);
        const QString longName(255, QLatin1Char('L'));
        // 1 GB on a drive with 600,000 bytes free: made, and said to be larger than the drive holds.
        QTRY_COMPARE_WITH_TIMEOUT(drive->freeSize(), 600000LL, kWait);
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral(
                                 "is larger than its drive D0 can hold \\(600000 bytes free\\)")));
        Storage *created = service.createStorage(longName, drive, 1LL << 30);
        QVERIFY(created);
        QCOMPARE(server().calls(fake::Op::CreateStorage), 1);
        QCOMPARE(created->name(), longName);
        QCOMPARE(service.getStorageByGuid(created->guid()), created);
        QCOMPARE(listCount(service.storages()), 3);
        QVERIFY(changed.count() >= 1);

        QTest::ignoreMessage(QtCriticalMsg, "Failed to delete 'null' storage");
        QVERIFY(!service.deleteStorage(nullptr));
        const QUuid id = created->guid();
        // Refused by the server (being recorded): reported, and the storage stays.
        server().fail(fake::Op::DeleteStorage, HRESULT_FROM_WIN32(32));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("failed to delete storage")));
        QVERIFY(!service.deleteStorage(created));
        QCOMPARE(service.getStorageByGuid(id), created);
        QCOMPARE(listCount(service.storages()), 3);
        server().clearFailures();

        QVERIFY(service.deleteStorage(created));
        // The id appears twice, once for the refused call and once for the accepted one.
        QCOMPARE(server().deletedStorages(), QList<QUuid>({id, id}));
        QVERIFY(!service.getStorageByGuid(id));
        QCOMPARE(listCount(service.storages()), 2);
        // The next ticks agree.
        QTest::qWait(200);
        QCOMPARE(listCount(service.storages()), 2);
    }

    // An event set from QML appears in the list at once, with its time truncated to whole
    // milliseconds. It is then sent to the referee as a file time of start + offset. A missing
    // time, or one that cannot be used, falls back to the current system time; the unusable ones
    // log a warning. An unknown type is refused with a warning.
    void setEventGoesToTheReferee()
    {
        RewindService service(fastTiming());
        QTRY_VERIFY_WITH_TIMEOUT(service.diskSize() == 5700, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(service.link().typesReceived.load(), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(service.getEventList().size(), 2, kWait);
        const quint64 start = kT0 - 9000 * kMs;
        // Formats a 64-bit file time as its upper and lower 32-bit halves in hex, the form the
        // referee request carries. The parser at 477 reverses this.
        auto hex = [](quint64 v) { return QStringLiteral("(Hi%1)(Lo%2)").arg(xml::hexHi(v), xml::hexLo(v)); };
        QSignalSpy listChanged(&service, &RewindService::eventListChanged);
        service.setEvent({{QStringLiteral("type"), QStringLiteral("Goal")},
                          {QStringLiteral("comment"), QStringLiteral("header")},
                          {QStringLiteral("time"), 1500.9}});
        // Shown at once, before the referee has answered.
        QCOMPARE(listChanged.count(), 1);
        const QVariantMap created{{QStringLiteral("type"), QStringLiteral("Goal")},
                                  {QStringLiteral("comment"), QStringLiteral("header")},
                                  {QStringLiteral("time"), qint64(1500)},
                                  {QStringLiteral("boardTime"), -1.0}};
        QVERIFY2(service.getEventList().contains(created),
                 qPrintable(QVariant(service.getEventList()).toJsonDocument().toJson()));
        QTRY_VERIFY_WITH_TIMEOUT(!m_referee->requests(QStringLiteral("CreateEvent")).isEmpty(), kWait);
        QCOMPARE(m_referee->requests(QStringLiteral("CreateEvent")).value(0),
                 QStringLiteral("CreateEvent1_Goal") + hex(start + 1500 * kMs) + QStringLiteral("header"));

        // Without a usable time the event is at the current time; a time given but unusable is
        // reported.
        const quint64 now = nyx::win32::systemTimeAsFileTime();
        // An absent time falls back to the current time silently. Each of the other five is given
        // but unusable: text, NaN, both infinities, and a value far outside the archive. They each
        // log one warning.
        const QVariant times[] = {QVariant(),        QVariant(QStringLiteral("soon")),
                                  QVariant(qQNaN()), QVariant(qInf()),
                                  QVariant(-qInf()), QVariant(1e300)};
        for (const QVariant &time : times) {
            QVariantMap e{{QStringLiteral("type"), QStringLiteral("Foul")},
                          {QStringLiteral("comment"), QStringLiteral("now")}};
            // Only a time that was actually supplied expects the warning.
            if (time.isValid()) {
                e.insert(QStringLiteral("time"), time);
                QTest::ignoreMessage(QtWarningMsg,
                                     QRegularExpression(QStringLiteral("not a time of this archive")));
            }
            service.setEvent(e);
        }
        QTRY_VERIFY_WITH_TIMEOUT(m_referee->requests(QStringLiteral("CreateEvent2_Foul")).size() == 6, kWait);
        for (const QString &text : m_referee->requests(QStringLiteral("CreateEvent2_Foul"))) {
            static const QRegularExpression re(QStringLiteral("\\(Hi([0-9A-F]{8})\\)\\(Lo([0-9A-F]{8})\\)"));
            const auto m = re.match(text);
            QVERIFY(m.hasMatch());
            // Rebuilds the file time from its two hex halves by shifting the upper half 32 bits
            // left and OR-ing in the lower half.
            const quint64 t =
                (m.captured(1).toULongLong(nullptr, 16) << 32) | m.captured(2).toULongLong(nullptr, 16);
            // The sent time must lie within a minute of the time read before the loop, which
            // leaves room for a slow run.
            QVERIFY2(t >= now - 60000 * kMs && t <= now + 60000 * kMs, qPrintable(text));
        }
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("did not take the event of type \"Nope\"")));
        service.setEvent({{QStringLiteral("type"), QStringLiteral("Nope")}});
    }

    // Two services each own their own link queue and their own Storage objects. Destroying one
    // leaves the other polling, and that one picks up a storage added to the server later.
    void twoServicesEachWithTheirOwnLink()
    {
        auto first = std::make_unique<RewindService>(fastTiming());
        RewindService second(fastTiming());
        QTRY_VERIFY_WITH_TIMEOUT(first->diskSize() == 5700 && second.diskSize() == 5700, kWait);
        QVERIFY(first->link().ownQueueName() != second.link().ownQueueName());
        QVERIFY(listAt(first->storages(), 0) != listAt(second.storages(), 0));
        first.reset();
        // The other one goes on ticking and sees a new storage.
        server().addStorage(QStringLiteral("Later"));
        QTRY_COMPARE_WITH_TIMEOUT(listCount(second.storages()), 3, kWait);
        QCOMPARE(second.status(), RewindService::Reading);
    }

    void destroyedWhileTicking()
    {
        // Each round destroys a bound service after waiting 0, 15, 30 or 45 ms. The destructor
        // therefore meets the polling cycle at different points.
        for (int round = 0; round < 4; ++round) {
            RewindService service(fastTiming());
            QTRY_VERIFY_WITH_TIMEOUT(service.diskSize() == 5700, kWait);
            QTRY_VERIFY_WITH_TIMEOUT(service.getStreamByGuid(m_cam1), kWait);
            Stream *stream = service.getStreamByGuid(m_cam1);
            QCOMPARE(stream->name(), QStringLiteral("Cam1"));
            QTest::qWait(15 * round);
        }
        // Destroyed before it ever bound.
        RewindService early(fastTiming());
    }

    // Uses the real archive server, which is not ready for its first 300 ms. The service must keep
    // retrying until it binds, then report a positive minimum storage size and create and delete a
    // storage of exactly that size.
    void serverReadinessIsRetried()
    {
        m_archive.reset(); // the real archive server under a temporary root, starting for 300 ms
        qputenv("TUNDRA_ARCHIVE_STARTUP_MS", "300");
        RewindService service(fastTiming());
        QTRY_COMPARE_WITH_TIMEOUT(service.status(), RewindService::Reading, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(service.isBound(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(listCount(service.drives()) >= 1, kWait);
        QVERIFY(service.minimumStorageSize() > 0);
        QSignalSpy changed(&service, &RewindService::storagesChanged);
        Storage *created = service.createStorage(QStringLiteral("Real"), listAt(service.drives(), 0),
                                                 qlonglong(service.minimumStorageSize()));
        QVERIFY(created);
        QCOMPARE(created->name(), QStringLiteral("Real"));
        QVERIFY(service.deleteStorage(created));
    }

    // While the injected fault keeps the server pending, the referee still drives the status to
    // Reading but nothing binds. Clearing the fault lets a later poll bind, which shows that
    // readiness is asked again rather than given up.
    void serverThatNeverGetsReadyIsAskedAgainAtEachPoll()
    {
        m_archive.reset();
        nyx::archive::faults::fail(nyx::archive::faults::Operation::IsReady, E_PENDING);
        RewindService service(fastTiming());
        QTRY_COMPARE_WITH_TIMEOUT(service.status(), RewindService::Reading, kWait);
        QTest::qWait(300);
        QVERIFY(!service.isBound());
        nyx::archive::faults::clear();
        QTRY_VERIFY_WITH_TIMEOUT(service.isBound(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(listCount(service.drives()) >= 1, kWait);
    }

    void startingServerNeverHoldsTheGuiThread()
    {
        m_archive.reset(); // the real archive server, starting for 4 s
        qputenv("TUNDRA_ARCHIVE_STARTUP_MS", "4000");
        RewindService::Timing timing = fastTiming();
        // Retrying every 100 ms across a 4 s start-up produces many readiness checks, each of
        // which could block the thread.
        timing.readinessRetryMs = 100;
        QElapsedTimer sinceStart;
        sinceStart.start();
        RewindService service(timing);

        // A GUI-thread timer measures how long the thread goes without turning its event loop.
        // A poll that waited for the server would show the whole start-up, and so would polls
        // that sleep between readiness checks while the next ones queue up behind them; the bound
        // allows for a loaded machine. The binding poll itself waits for the worker and is not
        // counted.
        QElapsedTimer sinceTurn;
        sinceTurn.start();
        qint64 longestPending = 0;
        QTimer watch;
        // A gap counts only while the service is unbound, which leaves out the binding poll
        // itself. Each tick records the time since the previous tick, then restarts the
        // measurement.
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (!service.isBound())
                longestPending = qMax(longestPending, sinceTurn.elapsed());
            sinceTurn.restart();
        });
        watch.start(10);
        QTRY_VERIFY_WITH_TIMEOUT(service.isBound(), kWait);
        // If the service bound before about four seconds had passed, the server never was pending,
        // and the gap check would prove nothing.
        QVERIFY2(sinceStart.elapsed() >= 3900, "the server was not pending");
        QVERIFY2(longestPending < 1000, qPrintable(QString::number(longestPending)));
        QCOMPARE(service.status(), RewindService::Reading);
        QTRY_VERIFY_WITH_TIMEOUT(listCount(service.drives()) >= 1, kWait);
    }

    // Every creation of the server class fails, so the service never binds. Its status must still
    // follow the referee on its own: Reading while the referee answers, Closing after six silent
    // clock seconds, and Reading again.
    void statusFollowsTheRefereeWithoutABinding()
    {
        // A server class that hands out no object: the binding never comes about.
        nyx::com::ClassRegistration none(CLSID_RewindServer, [](REFIID, void **) { return E_OUTOFMEMORY; });
        RewindService service(fastTiming());
        QTRY_COMPARE_WITH_TIMEOUT(service.status(), RewindService::Reading, kWait);
        QVERIFY(!service.isBound());
        m_referee->setSilent(true);
        m_clock->advance(6000);
        QTRY_COMPARE_WITH_TIMEOUT(service.status(), RewindService::Closing, kWait);
        m_referee->setSilent(false);
        QTRY_COMPARE_WITH_TIMEOUT(service.status(), RewindService::Reading, kWait);
    }

    // Three shutdown cases: never bound, bound and idle, and bound with each server call delayed
    // by 40 ms, so that destruction is likely to land during a call.
    void shutdownReleasesEveryServerReference_data()
    {
        QTest::addColumn<bool>("bind");
        QTest::addColumn<int>("callDelayMs");
        QTest::newRow("never bound") << false << 0;
        QTest::newRow("bound") << true << 0;
        QTest::newRow("bound, mid-tick") << true << 40;
    }
    void shutdownReleasesEveryServerReference()
    {
        QFETCH(bool, bind);
        QFETCH(int, callDelayMs);
        // The count taken before the service exists is the baseline that must be restored once the
        // service has been destroyed.
        const ULONG before = server().refCount();
        // A silent referee keeps the service from binding in the "never bound" row.
        m_referee->setSilent(!bind);
        {
            RewindService service(fastTiming());
            if (bind) {
                QTRY_VERIFY_WITH_TIMEOUT(service.diskSize() == 5700, kWait);
                QTRY_VERIFY_WITH_TIMEOUT(service.getStreamByGuid(m_cam3), kWait);
                // Binding takes references on the server, so the count must have risen.
                QVERIFY(server().refCount() > before);
            } else {
                QTest::qWait(100);
            }
            server().setCallDelay(callDelayMs);
            if (callDelayMs > 0) {
                // Clearing the log and waiting for a new entry ensures the service is in the
                // middle of polling when the block ends.
                server().resetCalls();
                QTRY_VERIFY_WITH_TIMEOUT(!server().callLog().isEmpty(), kWait);
            }
        }
        // No event loop runs after the destructor: nothing may be left to a deferred delete.
        QCOMPARE(server().refCount(), before);
    }
};

// Creates the application and runs each private slot in turn, calling init and cleanup around
// every test function.
QTEST_MAIN(TestRewindService)
#include "tst_rewindservice.moc"
