// An event names the same recorded moment whatever the archive's start is now. The client's main
// QML with the real archive service, the referee link to JudgeDesk over loopback TCP and a ring
// storage that this test records into: while the ring removes the oldest recordings and the start
// JudgeDesk reports moves on, the referee's and the remote events keep their times in the lists and
// on the timeline, a click on one replays from its own time, and so after the client restarts.

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QtTest>
#include <signal.h>
#include <testenvironment.h>

#include "archive/archiveserver.h"
#include "com/bstr.h"
#include "com/com.h"
#include "stationarchive.h"
#include "stationevents.h"
#include "stationtest.h"
#include "win32/filetime.h"

using namespace stationtest;

namespace {
constexpr int kWait = 30000;
constexpr LONGLONG kFrame = 400000; // 40 ms in 100 ns
// The smallest storage: with one writer its segments hold 2 MiB, 32 of these frames.
constexpr qint64 kStorageSize = 16LL << 20;
constexpr int kPayload = 64 * 1024;
const QString kStream = QStringLiteral("Cam1");
} // namespace

class TestStationEvents : public QObject
{
    Q_OBJECT

    QString m_dir;
    QProcess m_desk;
    Screen m_client;
    CComPtr<IRewindServer> m_server;
    GUID m_streamId{};
    CComPtr<IArchiveWriter> m_writer;
    DWORD m_channel = 0;
    LONGLONG m_next = 0; // FILETIME of the next frame to record

    QQuickWindow *window() const { return m_client.window(); }

    // Records frames into the camera's stream, as fast as the archive takes them.
    bool record(int frames)
    {
        const QByteArray payload(kPayload, 'f');
        for (int i = 0; i < frames; ++i, m_next += kFrame) {
            if (m_writer->BeginSample(m_next, m_next, 0) != S_OK ||
                m_writer->Data(int(m_channel), reinterpret_cast<const BYTE *>(payload.constData()),
                               DWORD(payload.size())) != S_OK ||
                m_writer->EndSample() != S_OK)
                return false;
        }
        return true;
    }

    // The first frame the archive holds (FILETIME).
    LONGLONG oldestFrame() const
    {
        ArchiveStreamInfo info{};
        return SUCCEEDED(m_server->GetStreamInfo(m_streamId, &info)) ? LONGLONG(info.startTime) : 0;
    }

    double archiveStart() const
    {
        const QDateTime start = m_client.evaluate("RewindService.startTime").toDateTime();
        return start.isValid() ? double(start.toMSecsSinceEpoch()) : qQNaN();
    }

    double rowTime(const QString &list, const QString &comment) const
    {
        return eventRowTime(m_client, list, comment);
    }

    void loadClient()
    {
        QVERIFY(m_client.load(QStringLiteral("/client/qml/main.qml"),
                              {{"eventsFile", m_dir + QStringLiteral("/client/events.jsonl")}}));
        window()->show();
        QVERIFY(QTest::qWaitForWindowExposed(window(), kWait));
        QTRY_VERIFY_WITH_TIMEOUT(!qIsNaN(archiveStart()), kWait);
    }

    void click(const QString &list, const QString &comment)
    {
        QQuickItem *item = eventRow(m_client, list, comment);
        QVERIFY(item);
        clickItem(window(), item);
    }

private slots:
    void initTestCase()
    {
        const QString configDir = setUpStation(QStringLiteral("stationevents"), {}, &m_dir);
        QVERIFY(!configDir.isEmpty());
        QSettings().clear();
        // The client replays no camera here: the events are what is looked at.
        QVERIFY(writeJson(configDir + "/available_videos.json",
                          {{"video", QJsonArray{QJsonObject{{"name", "Camera 9"},
                                                            {"source", "@url kx:///KX788 Board 1 Input 4"},
                                                            {"rewind", "Cam9"}}}},
                           {"audio", QJsonArray{}}}));
        QVERIFY(writeDeskConfig(
            m_dir + "/judgedesk.json",
            QJsonArray{QJsonObject{{"name", "Camera 1"}, {"stream", kStream}, {"playAudio", false}}},
            QJsonArray{QJsonObject{{"name", "Goal"}, {"background", "0000FF"}},
                       QJsonObject{{"name", "Foul"}, {"background", "00FFFF"}}}));
        const QString error = ensureStorage({kStream}, kStorageSize, kWait);
        QVERIFY2(error.isEmpty(), qPrintable(error));

        // This test records the camera, from a minute ago on a whole millisecond.
        nyx::archive::registerArchiveServer();
        QVERIFY(SUCCEEDED(m_server.CoCreateInstance(CLSID_RewindServer)));
        QTRY_VERIFY_WITH_TIMEOUT(m_server->IsReady() == S_OK, kWait);
        DWORD count = 0;
        QVERIFY(SUCCEEDED(m_server->GetStorageCount(&count)) && count == 1);
        ArchiveStorageRecord storage{};
        QVERIFY(SUCCEEDED(m_server->GetStorages(&storage, 1, &count)));
        ArchiveStreamHead head{};
        QVERIFY(SUCCEEDED(m_server->GetStreams(storage.storageId, &head, 1, &count)) && count == 1);
        QCOMPARE(fieldText(head.name), kStream);
        m_streamId = head.streamId;
        CComPtr<IArchiveStream> stream;
        QVERIFY(SUCCEEDED(m_server->OpenStream(m_streamId, &stream)));
        CComBSTR channel(QStringLiteral("Video_H264"));
        QVERIFY(SUCCEEDED(stream->CreateChannel(channel, 0, &m_channel)));
        QVERIFY(SUCCEEDED(m_server->CreateWriter(m_streamId, &m_writer)));
        const qint64 startMs = QDateTime::currentMSecsSinceEpoch() - 60000;
        m_next = LONGLONG(nyx::win32::kUnixEpochFileTime) + startMs * 10000;
        QCOMPARE(m_writer->Start(ULONGLONG(m_next)), S_OK);
        QVERIFY(record(300));

        const quint16 port = startJudgeDesk(&m_desk, m_dir + "/judgedesk.json", 0);
        QVERIFY(port);
        QVERIFY(writeRewindIni(configDir, port));
        loadClient();
    }

    void cleanupTestCase()
    {
        m_client.engine.reset();
        if (m_writer)
            m_writer->Stop();
        m_writer.Release();
        m_server.Release();
        if (m_desk.state() != QProcess::NotRunning) {
            ::kill(pid_t(m_desk.processId()), SIGINT);
            if (!m_desk.waitForFinished(20000)) {
                m_desk.kill();
                m_desk.waitForFinished(10000);
            }
        }
    }

    void eventsKeepTheirMomentWhileTheRingMovesTheStart()
    {
        // The start the client knows is the oldest frame the archive holds.
        QTRY_COMPARE_WITH_TIMEOUT(archiveStart(), fileTimeToMs(oldestFrame()), kWait);

        // A referee event marked on a recent frame, as the Mark button does it (its time counted
        // from the archive's start), and a remote event arriving now.
        const double marked = fileTimeToMs(m_next - 10 * kFrame);
        m_client.evaluate(
            QStringLiteral("RewindService.setEvent({type: \"Goal\", comment: \"marked on a frame\", "
                           "time: %1 - RewindService.startTime.getTime()})")
                .arg(qint64(marked)));
        const double beforeRemote = double(QDateTime::currentMSecsSinceEpoch());
        QMetaObject::invokeMethod(window(), "onRemoteEvent",
                                  Q_ARG(QVariant, m_client.evaluate("({value: \"Foul\", source: \"\", "
                                                                    "description: \"remote\", timeOnBoard: "
                                                                    "new Date()})")));
        QTRY_COMPARE_WITH_TIMEOUT(rowTime("refereeEvents", "marked on a frame"), marked, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!qIsNaN(rowTime("remoteEvents", "remote")), kWait);
        const double remote = rowTime("remoteEvents", "remote");
        QVERIFY2(remote >= beforeRemote && remote <= double(QDateTime::currentMSecsSinceEpoch()),
                 qPrintable(QString("a remote event that arrived now is listed %1 ms before")
                                .arg(beforeRemote - remote, 0, 'f', 0)));
        const QList<double> marks{std::min(marked, remote), std::max(marked, remote)};
        QTRY_COMPARE_WITH_TIMEOUT(timelineMarkTimes(m_client), marks, kWait);

        // The ring removes the oldest segments: the archive's start moves on by some seconds, and
        // the marked frame stays.
        const double startBefore = archiveStart();
        QVERIFY(record(150));
        QTRY_VERIFY_WITH_TIMEOUT(archiveStart() > startBefore + 2000, kWait);
        QVERIFY(fileTimeToMs(oldestFrame()) < marked);
        // Whatever the lists and the timeline do with a moved start, they have done a second later.
        QTest::qWait(1000);

        QCOMPARE(rowTime("refereeEvents", "marked on a frame"), marked);
        QCOMPARE(rowTime("remoteEvents", "remote"), remote);
        QCOMPARE(timelineMarkTimes(m_client), marks);
        // A click on an event replays from its own time, less the pre-roll.
        const double preRoll = m_client.property("preRoll").toDouble();
        click("refereeEvents", "marked on a frame");
        QTRY_COMPARE_WITH_TIMEOUT(m_client.property("replayFrom").toDouble(), marked - preRoll, kWait);
        click("remoteEvents", "remote");
        QTRY_COMPARE_WITH_TIMEOUT(m_client.property("replayFrom").toDouble(), remote - preRoll, kWait);

        // A client started afresh lists both at the same times: the remote one from its events file.
        m_client.engine.reset();
        loadClient();
        QVERIFY(archiveStart() > startBefore);
        QTRY_COMPARE_WITH_TIMEOUT(rowTime("refereeEvents", "marked on a frame"), marked, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(rowTime("remoteEvents", "remote"), remote, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(timelineMarkTimes(m_client), marks, kWait);
    }
};

QTEST_MAIN(TestStationEvents)
#include "tst_stationevents.moc"
