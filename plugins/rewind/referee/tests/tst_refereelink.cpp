// The referee link against an in-process referee: requests, answers, tables, flags and the scan.

#include "fakereferee.h"
#include "refereelink.h"

#include <QRegularExpression>
#include <QtTest>
#include <memory>

namespace {
const QString kId1 = QStringLiteral("{11111111-2222-3333-4444-555555555555}");
const QString kId2 = QStringLiteral("{66666666-7777-8888-9999-AAAAAAAAAAAA}");
const QString kId3 = QStringLiteral("{BBBBBBBB-CCCC-DDDD-EEEE-FFFFFFFFFFFF}");
// A base time in the 100-nanosecond units that kMs assumes; every camera begin and end and every
// event time in these tests is an offset from it.
constexpr quint64 kT0 = 0x01DB'0000'0000'0000ULL;
constexpr quint64 kMs = 10000; // FILETIME units per millisecond
// The three requests Init sends at once, in this order; startLink waits for exactly three, so its
// total is before + 3.
const QStringList kBurst = {QStringLiteral("EventTypes"), QStringLiteral("CameraInfo"),
                            QStringLiteral("EventCount")};

// The bare reply the link takes as a TimeInfo answer: it is what makes IsAlive true in the tests
// below.
QString timeInfo()
{
    return QStringLiteral("<JudgeDesk><TimeInfo/></JudgeDesk>");
}

// A scan of n events of type Goal at kT0 + i ms, answered range by range.
QString eventsBody(int first, int count, const QString &type = QStringLiteral("Goal"))
{
    // Event i lies i * 100 ms after kT0, so index 3 is at kT0 + 3 * 100 * 10000 units; each event
    // is named type and commented "c<i>", which keeps the times distinct and the order by index.
    QString body;
    for (int i = first; i < first + count; ++i)
        body += xml::event(i, type, QStringLiteral("c%1").arg(i), kT0 + quint64(i) * 100 * kMs);
    return body;
}

// Turns requests into (first, count) pairs: "EventRange(10)(5)" gives (10, 5), "EventInfo20" gives
// (20, 1), and any other text, such as TimeInfo or a CreateEvent, adds nothing.
QList<QPair<int, int>> ranges(const QStringList &requests)
{
    // Static so each pattern is compiled once; the anchors keep a longer text that only contains a
    // range from counting.
    static const QRegularExpression range(QStringLiteral("^EventRange\\((\\d+)\\)\\((\\d+)\\)$"));
    static const QRegularExpression info(QStringLiteral("^EventInfo(\\d+)$"));
    QList<QPair<int, int>> list;
    for (const QString &r : requests) {
        auto m = range.match(r);
        if (m.hasMatch())
            list << qMakePair(m.captured(1).toInt(), m.captured(2).toInt());
        // Both patterns are tried on every request; their fixed prefixes differ, so a text adds at
        // most one pair.
        m = info.match(r);
        if (m.hasMatch())
            list << qMakePair(m.captured(1).toInt(), 1);
    }
    return list;
}

// Answers every event request in requests (and the ones they cause) until the scan is done.
void answerAll(FakeReferee &referee, CRefereeLink &link, QStringList requests,
               const QString &type = QStringLiteral("Goal"))
{
    // Each round answers every range asked for in the round before and collects what those answers
    // cause, the next chunks; the loop ends when no event request is left, and the guard of 100
    // rounds bounds it if the link keeps asking.
    for (int guard = 0; guard < 100; ++guard) {
        const auto list = ranges(requests);
        if (list.isEmpty())
            return;
        requests.clear();
        for (const auto &r : list)
            requests += referee.answerAndSettle(link, xml::events(eventsBody(r.first, r.second, type)));
    }
}
} // namespace

// Each test builds its own referee and link; the link is declared after the referee, so it is
// destroyed first and its thread stops while the registration is still there.
class tst_RefereeLink : public QObject
{
    Q_OBJECT

private slots:
    // A fresh FakeClock puts the tick back to 1000000 and a fresh capture starts with empty text,
    // so no test sees another's ticks or debug output.
    void init()
    {
        m_clock = std::make_unique<FakeClock>();
        m_debug = std::make_unique<DebugCapture>();
    }
    // Both destructors put the default tick source and debug sink back; resetting an already empty
    // pointer, as after realTimerSendsTimeInfoEverySecond, does nothing.
    void cleanup()
    {
        m_debug.reset();
        m_clock.reset();
    }

    void startBurstNumbersRequestsAndNamesTheReplyQueue()
    {
        FakeReferee referee;
        CRefereeLink link;
        QVERIFY(startLink(referee, link));
        QCOMPARE(referee.texts(), kBurst);
        // The tick's own TimeInfo becomes request index 3; tick leaves it out of its list, so
        // nothing else was sent.
        QCOMPARE(referee.tick(link), QStringList());
        // Indices 0 to 3 are the three burst requests and the tick's TimeInfo, which must carry
        // the numbers 1 to 4 without a gap.
        for (int i = 0; i < 4; ++i) {
            const auto r = referee.request(i);
            QCOMPARE(r.number, i + 1);
            QCOMPARE(r.targetQueue, QStringLiteral("JudgeDesk"));
            QCOMPARE(r.host, QStringLiteral("localhost"));
            QVERIFY2(
                QRegularExpression(QStringLiteral("^TUNDRA2_[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-"
                                                  "[0-9a-f]{12}$"))
                    .match(r.replyQueue)
                    .hasMatch(),
                qPrintable(r.replyQueue));
        }
        QCOMPARE(referee.request(3).text, QStringLiteral("TimeInfo"));
        QVERIFY(m_debug->text().contains(QStringLiteral("CRefereeLink::START MESSAGE LOOP >>>")));
        QVERIFY(m_debug->text().contains(QStringLiteral("CRefereeLink::CoCreateInstance return 0x0")));
        QVERIFY2(QRegularExpression(
                     QStringLiteral("CRefereeLink::CreateQueue return 0x0, error=0, ptr=0x[0-9A-F]+\n"))
                     .match(m_debug->text())
                     .hasMatch(),
                 qPrintable(m_debug->text()));
    }

    void withoutAnswersTheBurstRepeatsAfterElevenTicks()
    {
        FakeReferee referee;
        CRefereeLink link;
        QVERIFY(startLink(referee, link));
        // Ten ticks with no answer send only their TimeInfo each.
        for (int i = 0; i < 10; ++i)
            QCOMPARE(referee.tick(link), QStringList());
        // The eleventh tick brings the burst again; its three requests can arrive after tick
        // returns, hence the wait for 3 + 11 + 3 = 17.
        referee.tick(link);
        QVERIFY(referee.waitForTotal(3 + 11 + 3));
        // The repeated burst starts after the first burst and the eleven TimeInfo requests, at
        // index 14.
        QCOMPARE(referee.texts(3 + 11), kBurst);
        // No TimeInfo was ever answered, so the link counts as not alive.
        QVERIFY(!link.IsAlive());
    }

    void aliveBelowFiveSecondsAcrossTheTickWrap_data()
    {
        QTest::addColumn<DWORD>("start");
        QTest::newRow("plain") << DWORD(1000000);
        // 0xFFFFF000 + 4999 wraps past 2^32 to 903 as a DWORD, so the alive window has to hold
        // while the tick count goes back to small values.
        QTest::newRow("wrap") << DWORD(0xFFFFF000u);
    }
    void aliveBelowFiveSecondsAcrossTheTickWrap()
    {
        QFETCH(DWORD, start);
        m_clock->set(start);
        FakeReferee referee;
        CRefereeLink link;
        // Not alive before Init, and still not alive after the burst, as no answer came yet.
        QVERIFY(!link.IsAlive());
        QVERIFY(startLink(referee, link));
        QVERIFY(!link.IsAlive());
        // Leading white space: not an answer of JudgeDesk.
        referee.answerAndSettle(link, QStringLiteral(" <JudgeDesk><TimeInfo/></JudgeDesk>"));
        QVERIFY(!link.IsAlive());
        // The answer arrives at the tick set above, which starts the window.
        referee.answerAndSettle(link, timeInfo());
        QVERIFY(link.IsAlive());
        // 4999 ms after the answer is still alive and 5000 ms is not: the window is strictly below
        // 5000 ms.
        m_clock->set(start + 4999);
        QVERIFY(link.IsAlive());
        m_clock->set(start + 5000);
        QVERIFY(!link.IsAlive());
    }

    void realTimerSendsTimeInfoEverySecond()
    {
        // Without the FakeClock the default tick source is back, so the link's real timer and
        // clock run.
        m_clock.reset(); // the steady clock
        FakeReferee referee;
        // Runs on the transport's thread for every recorded request and answers each TimeInfo on
        // its own reply queue, so the link stays alive without the test stepping it.
        referee.setAutoResponder([&referee](const FakeReferee::Request &r) {
            if (r.text == QLatin1String("TimeInfo"))
                referee.transport->deliver(r.replyQueue, timeInfo());
        });
        CRefereeLink link;
        // No setTimerPeriod here: the link's own timer period is used instead of the day-long one
        // of startLink.
        link.Init(QStringLiteral("localhost"), 5, 10, true);
        // Two TimeInfo requests after the three of the burst, within five seconds.
        QVERIFY(referee.waitForTotal(3 + 2, 5000));
        QCOMPARE(referee.texts(3).mid(0, 2), QStringList({"TimeInfo", "TimeInfo"}));
        QTRY_VERIFY(link.IsAlive());
        QTRY_VERIFY(
            m_debug->text().contains(QStringLiteral("SendMesage('TimeInfo') to JudgeDesk successfully")));
    }

    void failedSendIsReportedAndNotRetried()
    {
        FakeReferee referee;
        // With the referee unavailable the handler returns false before recording, so every send
        // of the burst fails and none appears in texts().
        referee.setAvailable(false);
        CRefereeLink link;
        link.setTimerPeriod(24u * 3600 * 1000);
        link.Init(QStringLiteral("localhost"), 5, 10, false);
        QTRY_COMPARE(m_debug->count(QStringLiteral("to JudgeDesk with ERROR")), 3);
        // HRESULT_FROM_WIN32(ERROR_CONNECTION_REFUSED), the error value, then the status.
        QVERIFY2(m_debug->text().contains(QStringLiteral(
                     "CRefereeLink::SendMesage('EventTypes') to JudgeDesk with ERROR : res=0x800704C9, "
                     "result=0x4C9, errCode=0.\n")),
                 qPrintable(m_debug->text()));
        // The window comes after the failed burst; only then can the test tick.
        QTRY_VERIFY(link.window() != nullptr);
        referee.setAvailable(true);
        QCOMPARE(referee.tick(link), QStringList());
        // After the failure only the tick's TimeInfo arrives: the burst is not sent again on this
        // tick.
        QCOMPARE(referee.texts(), QStringList({"TimeInfo"}));
        QCOMPARE(referee.request(0).number, 4); // failed sends used their numbers
    }

    void camerasFillTheTableAndFlags()
    {
        FakeReferee referee;
        CRefereeLink link;
        QVERIFY(startLink(referee, link));
        // PlayAudioCam is 2 here, so only the second camera plays audio; the archive start is the
        // earliest begin of all cameras, kT0 + 2.
        referee.answerAndSettle(link, xml::cameras(xml::cam(1, "A", kId1, kT0 + 5, kT0 + 100) +
                                                       xml::cam(2, "B", kId2, kT0 + 2, kT0 + 200),
                                                   2));
        // Received is set by every camera answer; changed is read with exchange(0) so each later
        // check sees only the answers after it.
        QCOMPARE(link.camsReceived.load(), BYTE(1));
        QCOMPARE(link.camsChanged.exchange(0), BYTE(1));
        QCOMPARE(link.GetArchiveStart(), kT0 + 2);
        auto cams = link.GetCameras();
        QCOMPARE(int(cams.size()), 2);
        QCOMPARE(cams[0].name, QStringLiteral("A"));
        QCOMPARE(nyx::com::toString(cams[1].streamId), kId2);
        QCOMPARE(cams[1].end, kT0 + 200);
        QVERIFY(!cams[0].playAudio);
        QVERIFY(cams[1].playAudio);
        // The fake clock did not move since the answer, so the receive tick equals its current
        // value.
        QCOMPARE(cams[0].receiveTick, m_clock->get());
        QVERIFY(m_debug->text().contains(QStringLiteral("CRefereeLink::SetCamInfo(changed):")));

        // Same cameras, B grew and A was renamed: replaced, writing on B only, no change.
        referee.answerAndSettle(link, xml::cameras(xml::cam(1, "A renamed", kId1, kT0 + 5, kT0 + 100) +
                                                   xml::cam(2, "B", kId2, kT0 + 2, kT0 + 300)));
        // The same streams in the same slots: a new name or a new end is no change.
        QCOMPARE(link.camsChanged.exchange(0), BYTE(0));
        cams = link.GetCameras();
        QCOMPARE(cams[0].name, QStringLiteral("A renamed"));
        // Only B's end moved, from kT0 + 200 to kT0 + 300, so only B counts as writing.
        QCOMPARE(cams[0].writing, 0);
        QCOMPARE(cams[1].writing, 1);

        // A different stream is a change; an answer holding TimeInfo as well reads no cameras.
        referee.answerAndSettle(link,
                                QStringLiteral("<JudgeDesk><TimeInfo/><Cameras>%1</Cameras></JudgeDesk>")
                                    .arg(xml::cam(1, "X", kId3, 1, 2)));
        // The cameras inside that answer are not read, so kId3 in slot 1 here causes no change
        // yet.
        QCOMPARE(link.camsChanged.exchange(0), BYTE(0));
        referee.answerAndSettle(link, xml::cameras(xml::cam(1, "A", kId3, kT0 + 5, kT0 + 100) +
                                                   xml::cam(2, "B", kId2, kT0 + 2, kT0 + 300)));
        // Now slot 1 holds kId3 instead of kId1: a different stream, so a change.
        QCOMPARE(link.camsChanged.exchange(0), BYTE(1));
    }

    void camerasOutOfOrderAndSkippedEntries()
    {
        FakeReferee referee;
        CRefereeLink link;
        QVERIFY(startLink(referee, link));
        referee.answerAndSettle(link, xml::cameras(xml::cam(2, "second", kId2, kT0 + 20, kT0 + 30) +
                                                   xml::cam(1, "first", kId1, kT0 + 10, kT0 + 30)));
        // Each warning names the position and the Num that disagree, yet both cameras land in the
        // slot their Num gives: Num 1 in slot 0.
        QVERIFY(m_debug->text().contains(QStringLiteral("camera[0].num = 2 (must be 1)")));
        QVERIFY(m_debug->text().contains(QStringLiteral("camera[1].num = 1 (must be 2)")));
        auto cams = link.GetCameras();
        QCOMPARE(cams[0].name, QStringLiteral("first"));
        QCOMPARE(cams[1].name, QStringLiteral("second"));
        // The earliest begin of the two, kT0 + 10.
        QCOMPARE(link.GetArchiveStart(), kT0 + 10);

        // Missing Num, an unbraced Id and a Num out of range stay empty and do not pull the start to 0.
        const QString noNum = QStringLiteral("<Cam Name=\"n\" Id=\"%1\" TBeginLo=\"1\"/>").arg(kId1);
        const QString badId =
            xml::cam(2, "bad", QStringLiteral("11111111-2222-3333-4444-555555555555"), 1, 2);
        const QString outOfRange = xml::cam(9, "far", kId2, 1, 2);
        // Four Cam elements give four slots, which is why Num 9 is out of range with "must be 3"
        // at position 2, and Num 4 is the last slot.
        referee.answerAndSettle(
            link, xml::cameras(noNum + badId + outOfRange + xml::cam(4, "ok", kId3, kT0 + 7, kT0 + 9)));
        cams = link.GetCameras();
        QCOMPARE(int(cams.size()), 4);
        // The first three stay empty: no Num, an Id without braces, and Num 9; their begin of 1
        // does not lower the archive start below kT0 + 7.
        QVERIFY(cams[0].name.isEmpty() && cams[1].name.isEmpty() && cams[2].name.isEmpty());
        QCOMPARE(cams[3].name, QStringLiteral("ok"));
        QCOMPARE(link.GetArchiveStart(), kT0 + 7);
        QVERIFY(m_debug->text().contains(QStringLiteral("camera[2].num = 9 (must be 3)")));
    }

    void eventTypesKeepTheirPositions()
    {
        FakeReferee referee;
        CRefereeLink link;
        QVERIFY(startLink(referee, link));
        // Three types: a name with spaces around it, a name of blanks only, and one with no Txt
        // and a Bg with a space inside.
        referee.answerAndSettle(
            link,
            QStringLiteral("<JudgeDesk><EventTypes><Type Name=\" Type A \" Txt=\"0x1F\"/><Type Name=\"  \"/>"
                           "<Type Name=\"Type C\" Bg=\"1 f\"/></EventTypes></JudgeDesk>"));
        auto types = link.GetEventTypes();
        // The blank name is left out of the table, but the others keep their one-based positions 1
        // and 3 as index.
        QCOMPARE(int(types.size()), 2);
        QCOMPARE(types[0].index, 1);
        QCOMPARE(types[0].name, QStringLiteral("Type A"));
        // " Type A " is trimmed to six characters before the length is taken.
        QCOMPARE(types[0].nameLength, 6);
        // Txt "0x1F" reads as 31; a missing Bg gives 0 and a missing Txt gives 0xFFFFFF, while "1
        // f" for Bg reads as 31 as well.
        QCOMPARE(types[0].textColor, 31);
        QCOMPARE(types[0].backgroundColor, 0);
        QCOMPARE(types[1].index, 3);
        QCOMPARE(types[1].textColor, 0xFFFFFF);
        QCOMPARE(types[1].backgroundColor, 31);
        QCOMPARE(link.typesReceived.load(), BYTE(1));
        QCOMPARE(link.typesChanged.exchange(0), BYTE(1));
        // The same table again: received, not changed.
        link.typesReceived = 0;
        // Differs only in spaces, case, a 0x prefix and an empty instead of a blank name, so the
        // table read is the same as before.
        referee.answerAndSettle(
            link, QStringLiteral("<JudgeDesk><EventTypes><Type Name=\"Type A\" Txt=\"1f\"/><Type Name=\"\"/>"
                                 "<Type Name=\"Type C\" Bg=\"1F\"/></EventTypes></JudgeDesk>"));
        QCOMPARE(link.typesReceived.load(), BYTE(1));
        QCOMPARE(link.typesChanged.load(), BYTE(0));
    }

    void scanChunking_data()
    {
        // readCount is the number of event requests in flight at once and readSize the events per
        // range; 0 asks for single events.
        QTest::addColumn<int>("readCount");
        QTest::addColumn<int>("readSize");
        QTest::addColumn<int>("count");
        QTest::addColumn<QStringList>("first");
        // 25 events at 10 per range: 0-9, 10-19 and a last range of 5.
        QTest::newRow("25 in three ranges")
            << 5 << 10 << 25 << QStringList{"EventRange(0)(10)", "EventRange(10)(10)", "EventRange(20)(5)"};
        // A last range of one event is asked as EventInfo20, not as a range of 1.
        QTest::newRow("21 ends with one")
            << 5 << 10 << 21 << QStringList{"EventRange(0)(10)", "EventRange(10)(10)", "EventInfo20"};
        // Size 0: single EventInfo requests, three in flight as readCount allows.
        QTest::newRow("size 0 asks one by one")
            << 3 << 0 << 5 << QStringList{"EventInfo0", "EventInfo1", "EventInfo2"};
        // Only one range in flight; answerAll then asks for the others one by one.
        QTest::newRow("count 1 keeps one in flight") << 1 << 10 << 25 << QStringList{"EventRange(0)(10)"};
        // Only two ranges are needed for 15 events, so nine allowed in flight still gives two.
        QTest::newRow("count above the chunks")
            << 9 << 10 << 15 << QStringList{"EventRange(0)(10)", "EventRange(10)(5)"};
    }
    void scanChunking()
    {
        QFETCH(int, readCount);
        QFETCH(int, readSize);
        QFETCH(int, count);
        QFETCH(QStringList, first);
        FakeReferee referee;
        CRefereeLink link;
        QVERIFY(startLink(referee, link, readCount, readSize));
        referee.answerAndSettle(link, xml::types({"Goal"}));
        // Types come first so the events read have a known type; the header's StateChange starts
        // the scan and its answer triggers the first requests.
        QCOMPARE(referee.answerAndSettle(link, xml::header(3, count)), first);
        // Each answer asks for the next chunk; the table holds every event at the end.
        answerAll(referee, link, first);
        QCOMPARE(link.eventsReceived.load(), BYTE(1));
        QCOMPARE(int(link.GetEvents().size()), count);
        QCOMPARE(link.eventsChanged.exchange(0), BYTE(1));
        QVERIFY(m_debug->text().contains(QStringLiteral("FINISH successfully")));
    }

    void countZeroFinishesAtOnceAndSameStateChangeAsksNothing()
    {
        FakeReferee referee;
        CRefereeLink link;
        QVERIFY(startLink(referee, link));
        referee.answerAndSettle(link, xml::types({"Goal"}));
        // Count 0 finishes the scan at once: nothing is asked, received is set, and the table is
        // empty.
        QCOMPARE(referee.answerAndSettle(link, xml::header(4, 0)), QStringList());
        QCOMPARE(link.eventsReceived.load(), BYTE(1));
        QVERIFY(link.GetEvents().empty());
        QCOMPARE(referee.answerAndSettle(link, xml::header(5, 2)), QStringList({"EventRange(0)(2)"}));
        answerAll(referee, link, {"EventRange(0)(2)"});
        QCOMPARE(int(link.GetEvents().size()), 2);
        link.eventsChanged = 0;
        // The same StateChange 5 after a complete scan asks nothing, logs that nothing changed and
        // leaves the flag and table alone.
        QCOMPARE(referee.answerAndSettle(link, xml::header(5, 2)), QStringList());
        QVERIFY(m_debug->text().contains(QStringLiteral("FINISH - nothing changed")));
        QCOMPARE(link.eventsChanged.load(), BYTE(0));
        QCOMPARE(int(link.GetEvents().size()), 2);
    }

    void eventAnswersBuildASortedTableByType()
    {
        FakeReferee referee;
        CRefereeLink link;
        QVERIFY(startLink(referee, link));
        referee.answerAndSettle(link, xml::types({"Goal", "Foul"}));
        QCOMPARE(referee.answerAndSettle(link, xml::header(1, 6)), QStringList({"EventRange(0)(6)"}));
        // Six events: a name other than a type, a type name in other case, an unknown type, a time
        // of 0 and two Goal events at the same time.
        const QString body = xml::event(0, "goal kick", "late", kT0 + 50 * kMs, "1:02:03.4") +
                             xml::event(1, "FOUL", "a&amp;gt;b", kT0 + 10 * kMs, "2:05") +
                             xml::event(2, "Offside", "unknown type", kT0 + 20 * kMs) +
                             xml::event(3, "Goal", "no time", 0) +
                             xml::event(4, "Goal", "same time, first", kT0 + 30 * kMs, "x") +
                             xml::event(5, "Goal", "same time, later", kT0 + 30 * kMs, "7");
        // Goal is type 1 and Foul type 2 by their position in the types answer.
        referee.answerAndSettle(link, xml::events(body));
        const auto events = link.GetEvents();
        // Only three remain: Offside has no type, time 0 is dropped, and of the two Goal events at
        // kT0 + 30 ms only the later index is kept.
        QCOMPARE(int(events.size()), 3);
        // The table is ordered by time: Foul at 10 ms, Goal at 30 ms, "goal kick" at 50 ms kept
        // under Goal.
        QCOMPARE(events[0].typeIndex, 2);
        QCOMPARE(events[0].typeName, QStringLiteral("Foul"));
        // "a&amp;gt;b" becomes "a&gt;b" in the XML reader and "a>b" after a second unescape.
        QCOMPARE(events[0].comment, QStringLiteral("a>b"));
        // "2:05" is 2 * 60 + 5 = 125 s, "7" is 7 s, and "1:02:03.4" is 3723 s and 400 ms, all in
        // milliseconds.
        QCOMPARE(events[0].boardTime, qint64(125000));
        QCOMPARE(events[1].comment, QStringLiteral("same time, later"));
        QCOMPARE(events[1].boardTime, qint64(7000));
        QCOMPARE(events[2].typeName, QStringLiteral("Goal"));
        QCOMPARE(events[2].boardTime, qint64(3723400));
        // The unreadable board time "x" is logged.
        QVERIFY(m_debug->text().contains(QStringLiteral("Wrang board time format from ZEMBLA2: 'x'")));
        QVERIFY(m_debug->text().contains(QStringLiteral("CRefereeLink::UpdateEventList(changed):")));
    }

    // The types' answer lost (the referee answered again only from the event count on), or a type
    // added later: the events read before are read again once the types are known.
    void eventsAreReadAgainWhenTheirTypesCome()
    {
        FakeReferee referee;
        CRefereeLink link;
        QVERIFY(startLink(referee, link));
        const QString body =
            xml::event(0, "Goal", "", kT0 + 10 * kMs) + xml::event(1, "Foul", "", kT0 + 20 * kMs);
        // Without a types answer the events read are all dropped, yet the scan counts as received.
        QCOMPARE(referee.answerAndSettle(link, xml::header(3, 2)), QStringList({"EventRange(0)(2)"}));
        referee.answerAndSettle(link, xml::events(body));
        QCOMPARE(link.eventsReceived.load(), BYTE(1));
        QVERIFY(link.GetEvents().empty());
        for (const QStringList &types : {QStringList{"Goal"}, QStringList{"Goal", "Foul"}}) {
            referee.answerAndSettle(link, xml::types(types));
            // The same StateChange 3 is asked again because the types have changed since the last
            // scan.
            QCOMPARE(referee.answerAndSettle(link, xml::header(3, 2)), QStringList({"EventRange(0)(2)"}));
            referee.answerAndSettle(link, xml::events(body));
            // One type keeps one event, two types keep both.
            QCOMPARE(int(link.GetEvents().size()), types.size());
        }
        // The same types again: nothing to read again.
        referee.answerAndSettle(link, xml::types({"Goal", "Foul"}));
        // The types are unchanged, so the same StateChange asks nothing.
        QCOMPARE(referee.answerAndSettle(link, xml::header(3, 2)), QStringList());
    }

    void scanWaitsThreeSecondsThenTimesOutAndScansAgain()
    {
        FakeReferee referee;
        CRefereeLink link;
        QVERIFY(startLink(referee, link));
        referee.answerAndSettle(link, xml::types({"Goal"}));
        const QStringList asked = referee.answerAndSettle(link, xml::header(8, 25));
        QCOMPARE(asked.size(), 3);
        // The scan timeout counts from the tick of the header answer.
        const DWORD askedAt = m_clock->get();
        referee.answerAndSettle(link, xml::events(eventsBody(0, 10)));
        // Range 10-19 stays unanswered.
        referee.answerAndSettle(link, xml::events(eventsBody(20, 5)));
        m_clock->set(askedAt + 3000);
        // At exactly 3000 ms the scan still waits; only after more than 3000 ms does it give up.
        referee.tick(link);
        QCOMPARE(link.eventsReceived.load(), BYTE(0));
        m_clock->set(askedAt + 3001);
        referee.tick(link);
        QCOMPARE(link.eventsReceived.load(), BYTE(1));
        QVERIFY(m_debug->text().contains(QStringLiteral("don't receive answer for 1/25 events !!!")));
        // The 15 events that did arrive are kept.
        QCOMPARE(int(link.GetEvents().size()), 15); // the answered ones
        // Not complete: the same StateChange is read again, and this time in full.
        const QStringList again = referee.answerAndSettle(link, xml::header(8, 25));
        QCOMPARE(again.size(), 3);
        answerAll(referee, link, again);
        QCOMPARE(int(link.GetEvents().size()), 25);
    }

    void eventAnswerOutsideAScanIsIgnored()
    {
        FakeReferee referee;
        CRefereeLink link;
        QVERIFY(startLink(referee, link));
        referee.answerAndSettle(link, xml::types({"Goal"}));
        referee.answerAndSettle(link, xml::header(2, 3));
        answerAll(referee, link, {"EventRange(0)(3)"});
        QCOMPARE(int(link.GetEvents().size()), 3);
        // Both flags cleared by hand so any effect of the late answer would show.
        link.eventsChanged = 0;
        link.eventsReceived = 0;
        // A late rest of a range after the scan finished.
        QCOMPARE(referee.answerAndSettle(link, xml::events(eventsBody(1, 1))), QStringList());
        QCOMPARE(int(link.GetEvents().size()), 3);
        QCOMPARE(link.eventsChanged.load(), BYTE(0));
        QCOMPARE(link.eventsReceived.load(), BYTE(0));
    }

    void clearEmptiesTablesAndTheEventsAreReadAgain()
    {
        FakeReferee referee;
        CRefereeLink link;
        QVERIFY(startLink(referee, link));
        referee.answerAndSettle(link, xml::types({"Goal"}));
        referee.answerAndSettle(link, xml::cameras(xml::cam(1, "A", kId1, kT0, kT0 + 1)));
        referee.answerAndSettle(link, xml::header(5, 2));
        answerAll(referee, link, {"EventRange(0)(2)"});
        // Clear empties all three tables and resets all six flags from the test's thread while the
        // link runs.
        link.Clear();
        QVERIFY(link.GetEvents().empty() && link.GetCameras().empty() && link.GetEventTypes().empty());
        QCOMPARE(link.camsReceived.load() + link.typesReceived.load() + link.eventsReceived.load(), 0);
        QCOMPARE(link.camsChanged.load() + link.typesChanged.load() + link.eventsChanged.load(), 0);
        // The archive start survives Clear.
        QCOMPARE(link.GetArchiveStart(), kT0); // kept
        referee.answerAndSettle(link, xml::types({"Goal"}));
        // After Clear the same StateChange 5 starts a new scan.
        const QStringList asked = referee.answerAndSettle(link, xml::header(5, 2));
        QCOMPARE(asked, QStringList({"EventRange(0)(2)"}));
        answerAll(referee, link, asked);
        QCOMPARE(int(link.GetEvents().size()), 2);
        QCOMPARE(link.eventsReceived.load(), BYTE(1));
    }

    void malformedAnswersKeepTheTables_data()
    {
        QTest::addColumn<QString>("answer");
        // Each broken answer below is built from a valid camera answer or is not well-formed XML.
        const QString full = xml::cameras(xml::cam(1, "Z", kId3, 1, 2));
        QTest::newRow("truncated") << full.left(full.size() / 2);
        QTest::newRow("cut before the end") << full.left(full.size() - 3);
        QTest::newRow("mismatched end") << QString(full).replace("</JudgeDesk>", "</JudgeDesks>");
        QTest::newRow("unknown entity") << QStringLiteral("<JudgeDesk><Cameras>&nbsp;</Cameras></JudgeDesk>");
        // An end tag that closes an element not opened.
        QTest::newRow("two roots closed early") << QStringLiteral("<JudgeDesk></root><Cameras/></JudgeDesk>");
    }
    void malformedAnswersKeepTheTables()
    {
        QFETCH(QString, answer);
        FakeReferee referee;
        CRefereeLink link;
        QVERIFY(startLink(referee, link));
        // A valid table first, so the test can see that the broken answer leaves it unchanged.
        referee.answerAndSettle(link, xml::cameras(xml::cam(1, "A", kId1, kT0, kT0 + 1)));
        link.camsChanged = 0;
        link.camsReceived = 0;
        referee.answerAndSettle(link, answer);
        QCOMPARE(int(link.GetCameras().size()), 1);
        QCOMPARE(link.GetCameras()[0].name, QStringLiteral("A"));
        QCOMPARE(link.camsReceived.load(), BYTE(0));
        QVERIFY(m_debug->text().contains(QStringLiteral("malformed answer dropped")));
        // Still working afterwards.
        QCOMPARE(referee.tick(link), QStringList());
    }

    void unknownAnswerIsReported()
    {
        FakeReferee referee;
        CRefereeLink link;
        QVERIFY(startLink(referee, link));
        // A well-formed JudgeDesk answer of no known kind is logged in full.
        referee.answerAndSettle(link, QStringLiteral("<JudgeDesk><Weather/></JudgeDesk>"));
        QVERIFY(m_debug->text().contains(QStringLiteral(
            "CRefereeLink::JudgeDesk_Answer='<JudgeDesk><Weather/></JudgeDesk>' is UNKNOWN !!!")));
    }

    void hugeCountIsCapped()
    {
        FakeReferee referee;
        CRefereeLink link;
        // The range size of twice kMaxEventCount makes the count cap, not the range size, limit
        // the first request.
        QVERIFY(startLink(referee, link, 5, 2 * CRefereeLink::kMaxEventCount));
        referee.answerAndSettle(link, xml::types({"Goal"}));
        // A count of two thousand million gives one range of 100000 events, the capped count.
        QCOMPARE(referee.answerAndSettle(link, xml::header(9, 2000000000)),
                 QStringList({"EventRange(0)(100000)"}));
        // An index beyond the buffer lands in its last slot; the link goes on working.
        const QString body =
            xml::event(0, "Goal", "first", kT0) + xml::event(1999999999, "Goal", "last", kT0 + kMs);
        // An index far beyond the capped count does not stop the link; the new header below still
        // gets its request.
        QCOMPARE(referee.answerAndSettle(link, xml::events(body)), QStringList());
        QCOMPARE(referee.answerAndSettle(link, xml::header(10, 1)), QStringList({"EventInfo0"}));
        // A count beyond 32 bits is as large as the cap, not an empty list.
        const QString overflow =
            QStringLiteral("<JudgeDesk><Events StateChange=\"11\" Count=\"3000000000\"/></JudgeDesk>");
        // Count 3000000000 leads to the same capped range as the count above.
        QCOMPARE(referee.answerAndSettle(link, overflow), QStringList({"EventRange(0)(100000)"}));
    }

    void splitRangesCompleteWhenEveryEventArrived()
    {
        FakeReferee referee;
        CRefereeLink link;
        // Two ranges in flight of four events each: six events give ranges 0-3 and 4-5.
        QVERIFY(startLink(referee, link, 2, 4));
        referee.answerAndSettle(link, xml::types({"Goal"}));
        QCOMPARE(referee.answerAndSettle(link, xml::header(1, 6)),
                 QStringList({"EventRange(0)(4)", "EventRange(4)(2)"}));
        // The first range in two answers: the scan goes on only after the second.
        QCOMPARE(referee.answerAndSettle(link, xml::events(eventsBody(0, 2))), QStringList());
        QCOMPARE(referee.answerAndSettle(link, xml::events(eventsBody(4, 2))), QStringList());
        QCOMPARE(link.eventsReceived.load(), BYTE(0));
        // A repeated index does not count twice.
        QCOMPARE(referee.answerAndSettle(link, xml::events(eventsBody(2, 1) + eventsBody(2, 1))),
                 QStringList());
        QCOMPARE(link.eventsReceived.load(), BYTE(0));
        // Index 3 completes the first range and the scan.
        referee.answerAndSettle(link, xml::events(eventsBody(3, 1)));
        QCOMPARE(link.eventsReceived.load(), BYTE(1));
        QCOMPARE(int(link.GetEvents().size()), 6);
    }

    void anEarlyAnswerDoesNotStandInForTheRequestedOne()
    {
        FakeReferee referee;
        CRefereeLink link;
        // One range in flight of two events, so four events need two ranges asked in turn.
        QVERIFY(startLink(referee, link, 1, 2));
        referee.answerAndSettle(link, xml::types({"Goal"}));
        QCOMPARE(referee.answerAndSettle(link, xml::header(1, 4)), QStringList({"EventRange(0)(2)"}));
        // Index 2 arrives before it was asked for (left over from an abandoned scan).
        QCOMPARE(referee.answerAndSettle(link, xml::events(eventsBody(2, 1))), QStringList());
        // After 0 and 1 the next range starts at 2 although index 2 came before.
        QCOMPARE(referee.answerAndSettle(link, xml::events(eventsBody(0, 2))),
                 QStringList({"EventRange(2)(2)"}));
        referee.answerAndSettle(link, xml::events(eventsBody(2, 2)));
        QCOMPARE(link.eventsReceived.load(), BYTE(1));
        QCOMPARE(int(link.GetEvents().size()), 4);
    }

    void createdEventIsSentWhenIdleWithCleanComment()
    {
        FakeReferee referee;
        CRefereeLink link;
        QVERIFY(startLink(referee, link));
        referee.answerAndSettle(link, xml::types({"Goal", "Foul"}));
        // Count 0 ends the scan at once, so the link is idle when the event is created.
        referee.answerAndSettle(link, xml::header(1, 0));
        std::uint64_t time = 0x01DB1234ABCD5678ULL;
        const int before = referee.total();
        // "foul play" maps to Foul; the comment is trimmed, its brackets become braces and the
        // underscore a space.
        QVERIFY(link.CreateEvent(QStringLiteral("foul play"), QStringLiteral(" Foul (left)_2 "), time));
        // No event near that time, so the time stays as given.
        QCOMPARE(time, 0x01DB1234ABCD5678ULL);
        const auto events = link.GetEvents();
        QCOMPARE(int(events.size()), 1);
        QCOMPARE(events[0].typeName, QStringLiteral("Foul"));
        QCOMPARE(events[0].comment, QStringLiteral("Foul {left} 2"));
        // A created event has no board time, -1, and does not set the changed flag.
        QCOMPARE(events[0].boardTime, qint64(-1));
        QCOMPARE(link.eventsChanged.load(), BYTE(0));
        // Sent on the next tick: 2 is Foul's type index, Hi and Lo are the upper and lower 32 bits
        // of the time in hex, then the cleaned comment.
        QCOMPARE(referee.tick(link, before),
                 QStringList({"CreateEvent2_Foul(Hi01DB1234)(LoABCD5678)Foul {left} 2"}));
        QVERIFY(m_debug->text().contains(QStringLiteral("\nCreateEvent::CreateEvent2_Foul(Hi01DB1234)")));
        // Offside is no known type: refused, and the table keeps its one event.
        QVERIFY(!link.CreateEvent(QStringLiteral("Offside"), QString(), time));
        QCOMPARE(int(link.GetEvents().size()), 1);
    }

    void createdEventSnapsToANearEvent()
    {
        FakeReferee referee;
        CRefereeLink link;
        QVERIFY(startLink(referee, link));
        referee.answerAndSettle(link, xml::types({"Goal"}));
        referee.answerAndSettle(link, xml::header(1, 3));
        const QString body = xml::event(0, "Goal", "a", kT0) + xml::event(1, "Goal", "b", kT0 + 2 * kMs) +
                             xml::event(2, "Goal", "far", kT0 + 100 * kMs);
        referee.answerAndSettle(link, xml::events(body));
        QCOMPARE(int(link.GetEvents().size()), 3);
        // Existing events at kT0, kT0 + 2 ms and kT0 + 100 ms.
        std::uint64_t time = kT0 + 1 * kMs; // 1 ms from both: the later one wins
        QVERIFY(link.CreateEvent("Goal", "x", time));
        // The time is moved to the event it snapped to, and that event's comment is replaced, so
        // the table keeps three events.
        QCOMPARE(time, kT0 + 2 * kMs);
        auto events = link.GetEvents();
        QCOMPARE(int(events.size()), 3);
        QCOMPARE(events[1].comment, QStringLiteral("x"));
        time = kT0 + 97 * kMs; // 3 ms away: no snap
        QVERIFY(link.CreateEvent("Goal", "y", time));
        QCOMPARE(time, kT0 + 97 * kMs);
        QCOMPARE(int(link.GetEvents().size()), 4);
    }

    void createdEventsWaitForTheScanAndSurviveIt()
    {
        FakeReferee referee;
        CRefereeLink link;
        QVERIFY(startLink(referee, link));
        referee.answerAndSettle(link, xml::types({"Goal"}));
        // 25 events with the default five in flight and ten per range: three ranges.
        const QStringList asked = referee.answerAndSettle(link, xml::header(1, 25));
        QCOMPARE(asked.size(), 3);
        std::uint64_t time = kT0 + 5000 * kMs;
        const int before = referee.total();
        QVERIFY(link.CreateEvent("Goal", "made here", time));
        // During the scan the created event is not sent on the tick.
        QCOMPARE(referee.tick(link, before), QStringList()); // held back
        QStringList more = referee.answerAndSettle(link, xml::events(eventsBody(0, 10)));
        more += referee.answerAndSettle(link, xml::events(eventsBody(10, 10)));
        QVERIFY(!more.join(',').contains("CreateEvent"));
        // The last range completes the scan, and its settling sends the held event as the only new
        // request; 1 is Goal's index.
        more = referee.answerAndSettle(link, xml::events(eventsBody(20, 5)));
        QCOMPARE(more.size(), 1);
        QVERIFY(more[0].startsWith("CreateEvent1_Goal("));
        const auto events = link.GetEvents();
        // The 25 read events and the created one at kT0 + 5000 ms, later than all of them, so
        // last.
        QCOMPARE(int(events.size()), 26);
        QCOMPARE(events.back().comment, QStringLiteral("made here"));
    }

    void createEventNeedsARunningLink()
    {
        std::uint64_t time = kT0;
        {
            // Never started, so it refuses to create an event.
            CRefereeLink idle;
            QVERIFY(!idle.CreateEvent("Goal", "x", time));
        }
        // Every instance of the server class fails to be created while this registration lives,
        // with no FakeReferee around.
        nyx::com::ClassRegistration failing(CLSID_MessageQueueServer,
                                            [](REFIID, void **) { return REGDB_E_CLASSNOTREG; });
        CRefereeLink link;
        link.Init("localhost", 5, 10, false);
        // The link stops on its own after the failed creation.
        QTRY_COMPARE(link.stopFlag.load(), BYTE(1));
        QVERIFY(!link.IsAlive());
        QVERIFY(!link.CreateEvent("Goal", "x", time));
        // 0x80040154 is the value of REGDB_E_CLASSNOTREG.
        QVERIFY(m_debug->text().contains(QStringLiteral("CRefereeLink::CoCreateInstance return 0x80040154")));
    }

    void stopsAtAnyMomentAndAfterAFailedMessageLoop()
    {
        FakeReferee referee;
        // Twenty links stopped at different points of their start, with delays of 0 up to 200 * 19
        // = 3800 µs.
        for (int i = 0; i < 20; ++i) {
            CRefereeLink link;
            link.Init("localhost", 5, 10, false);
            if (i % 2)
                QThread::usleep(200 * i);
        } // each destructor joins
        CRefereeLink link;
        QVERIFY(startLink(referee, link));
        referee.answerAndSettle(link, timeInfo());
        QVERIFY(link.IsAlive());
        // A failed GetMessage on the link's window ends its loop; the link then stops and is no
        // longer alive.
        QVERIFY(nyx::win32::injectGetMessageFailure(link.window()));
        QTRY_COMPARE(link.stopFlag.load(), BYTE(1));
        QVERIFY(!link.IsAlive());
        QVERIFY(m_debug->text().contains(QStringLiteral("FINISH MESSAGE LOOP")));
    }

    void aSecondLinkInTheProcessWorks()
    {
        FakeReferee referee;
        {
            CRefereeLink first;
            // The first link is destroyed before the next two start.
            QVERIFY(startLink(referee, first));
        }
        CRefereeLink second;
        CRefereeLink third;
        // The second and third run together.
        QVERIFY(startLink(referee, second));
        QVERIFY(startLink(referee, third));
        referee.answerAndSettle(second, timeInfo());
        QVERIFY(second.IsAlive());
        // The answer reaches only the second link's reply queue, so the third stays not alive.
        QVERIFY(!third.IsAlive());
        // Error 1410 is ERROR_CLASS_ALREADY_EXISTS, from registering the window class a second
        // time.
        QVERIFY(m_debug->text().contains(QStringLiteral("RegisterClass return 0, error=1410")));
    }

private:
    // Created in init and reset in cleanup.
    std::unique_ptr<FakeClock> m_clock;
    std::unique_ptr<DebugCapture> m_debug;
};

// Runs the tests with a QCoreApplication, no GUI.
QTEST_GUILESS_MAIN(tst_RefereeLink)
#include "tst_refereelink.moc"
