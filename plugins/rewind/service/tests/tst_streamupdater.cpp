// Stream and StreamUpdater against a scripted server; the time helpers and findOrCreateChannel.

#include "archivechannel.h"
#include "archivetime.h"
#include "fakerewindserver.h"
#include "objectdeleter.h"
#include "range.h"
#include "storage.h"
#include "stream.h"
#include "streamupdater.h"
#include "workerharness.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QtTest>

#include <atomic>
#include <memory>

namespace {
// File time of the Unix epoch in 100 ns ticks: unixEpochAndKnownDates checks that
// fromWin32FileTime(kEpoch) is 0 ms since 1970 and that the reverse conversion gives it back.
constexpr quint64 kEpoch = 116444736000000000ULL;
// Ticks per millisecond, since 10000 × 100 ns is 1 ms; subMillisecondPartIsDropped shows 1234 *
// kMs turning into exactly 1234 ms.
constexpr quint64 kMs = 10000;
// 2020-01-01T00:00:00Z
constexpr quint64 k2020 = 132223104000000000ULL;

// Builds one sequence record whose start, begin and first-frame times all equal begin, with one
// subsequence. The `{}` zero-fills every other field, so frameCount stays 0 unless a caller sets
// it, as the data-driven test does. Passing last = 0 leaves the end open, and Stream then reports
// the range's `to` as null.
ArchiveSequenceRecord sequence(quint64 begin, quint64 last)
{
    ArchiveSequenceRecord r{};
    r.startTime = begin;
    r.beginTime = begin;
    r.firstFrameTime = begin;
    r.lastFrameTime = last;
    r.subsequenceCount = 1;
    return r;
}
} // namespace

// QTest::addColumn and QFETCH can only carry the nested vector of sequence rows once the type is
// registered here.
Q_DECLARE_METATYPE(QVector<QVector<qint64>>)

class TestStream : public QObject
{
    Q_OBJECT

private slots:
    // Registering the types under Rewind 1.0 lets the QML in sequencesBoundInQmlFollowRefreshes
    // import Rewind and read stream.sequences. Stream is uncreatable, so QML can only receive one
    // from C++.
    void initTestCase()
    {
        qmlRegisterUncreatableType<Stream>("Rewind", 1, 0, "Stream", QStringLiteral("from the service"));
        qmlRegisterType<Range>("Rewind", 1, 0, "Range");
    }
    // Runs before every test, so each test gets a new fake server holding one storage and one
    // stream. Call counts, failures, overrides and reference counts therefore never carry over.
    // Detach/Attach moves the single reference from create() into the member without an extra
    // AddRef.
    void init()
    {
        server.Attach(fake::Server::create().Detach());
        storageId = server->addStorage("S");
        streamId = server->addStream(storageId, "Cam1");
    }
    // Drops the member's reference, so init() can attach a new server for the next test.
    void cleanup() { server.Release(); }

    // 0 and a null QDateTime map to each other. For a null QDateTime, toWin32FileTime returns its
    // second argument unchanged, whatever that is: 0, kOpenFileTimeEnd or the largest signed
    // 64-bit value.
    void fileTimeZeroAndNullStandForEachOther()
    {
        QVERIFY(fromWin32FileTime(0).isNull());
        QCOMPARE(toWin32FileTime(QDateTime(), 0), quint64(0));
        QCOMPARE(toWin32FileTime(QDateTime(), kOpenFileTimeEnd), kOpenFileTimeEnd);
        QCOMPARE(toWin32FileTime(QDateTime(), quint64(0x7FFFFFFFFFFFFFFFULL)),
                 quint64(0x7FFFFFFFFFFFFFFFULL));
        // The smallest time that is not "none" is a real time in 1601.
        const QDateTime first = fromWin32FileTime(1);
        QVERIFY(first.isValid());
        QCOMPARE(first.toUTC().date(), QDate(1601, 1, 1));
    }

    // Round trips through the epoch and 2020-01-01. fromWin32FileTime returns Qt::LocalTime
    // values, but toWin32FileTime converts the instant, so a UTC QDateTime and a local QDateTime
    // of the same moment give the same ticks.
    void unixEpochAndKnownDates()
    {
        QCOMPARE(fromWin32FileTime(kEpoch).toMSecsSinceEpoch(), qint64(0));
        QCOMPARE(toWin32FileTime(QDateTime::fromMSecsSinceEpoch(0, Qt::UTC), 0), kEpoch);
        const QDateTime newYear(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC);
        QCOMPARE(fromWin32FileTime(k2020), newYear);
        QCOMPARE(toWin32FileTime(newYear, 0), k2020);
        // A local-time QDateTime names the same instant.
        QCOMPARE(toWin32FileTime(newYear.toLocalTime(), 0), k2020);
        QCOMPARE(fromWin32FileTime(k2020).timeSpec(), Qt::LocalTime);
    }

    // Conversions truncate to whole milliseconds. k2020 + 1234 * kMs + 5678 is 1234 ms plus 0.5678
    // ms; the extra 5678 ticks are lost, so the round trip gives k2020 + 1234 * kMs. Likewise 9999
    // ticks is still under 1 ms and maps to k2020 itself.
    void subMillisecondPartIsDropped()
    {
        const QDateTime t = fromWin32FileTime(k2020 + 1234 * kMs + 5678);
        QCOMPARE(t.toMSecsSinceEpoch() - fromWin32FileTime(k2020).toMSecsSinceEpoch(), qint64(1234));
        QCOMPARE(toWin32FileTime(t, 0), k2020 + 1234 * kMs);
        QCOMPARE(fromWin32FileTime(k2020 + 9999), fromWin32FileTime(k2020));
        // Before 1970 the remainder is dropped towards the earlier millisecond as well.
        QCOMPARE(fromWin32FileTime(kEpoch - 5).toMSecsSinceEpoch(), qint64(-1));
        QCOMPARE(toWin32FileTime(fromWin32FileTime(kEpoch - 5), 0), kEpoch - kMs);
    }

    // Dates before file time 0, and invalid dates, give the caller's fallback. 1601-01-01 00:00
    // UTC is exactly tick 0, so it returns 0, not the fallback 5.
    void timesOutsideTheFileTimeRangeFallBack()
    {
        const QDateTime medieval(QDate(1500, 6, 1), QTime(12, 0), Qt::UTC);
        QCOMPARE(toWin32FileTime(medieval, 77), quint64(77));
        // Month 13 makes the QDate, and so the QDateTime, invalid, which selects the fallback 78.
        QCOMPARE(toWin32FileTime(QDateTime(QDate(2020, 13, 40), QTime(0, 0)), 78), quint64(78));
        QCOMPARE(toWin32FileTime(QDateTime(QDate(1601, 1, 1), QTime(0, 0), Qt::UTC), 5), quint64(0));
        // kEpoch / kMs is 11644473600000 ms, so this Unix time is 1 ms before file time 0. The
        // conversion clamps it to 0 rather than wrapping around.
        QCOMPARE(rewindservice::UnixMsToWin32filetime(-11644473600001LL), quint64(0));
    }

    // findOrCreateChannel checks the flags of a channel that already exists. A null stream gives
    // E_POINTER. An existing channel whose flag differs from the one asked for gives S_FALSE but
    // still reports its id. A missing channel is created with the requested flag. A failing create
    // returns the server's error unchanged.
    void findOrCreateChannelReportsFlagMismatch()
    {
        DWORD id = 99;
        QCOMPARE(findOrCreateChannel(nullptr, "Video_H264", true, &id), E_POINTER);

        CComPtr<IArchiveStream> stream;
        QCOMPARE(server->OpenStream(nyx::com::fromQUuid(streamId), &stream), S_OK);
        // The channel is registered with flag 1 and id 4, which are the values read back through
        // the assertions below.
        server->setChannel(streamId, "KeyFrame", 1, 4);
        QCOMPARE(findOrCreateChannel(stream, "KeyFrame", true, &id), S_OK);
        QCOMPARE(id, DWORD(4));
        // id is cleared first, so the check that follows proves S_FALSE still writes the existing
        // id.
        id = 0;
        QCOMPARE(findOrCreateChannel(stream, "KeyFrame", false, &id), S_FALSE);
        QCOMPARE(id, DWORD(4));
        // Neither lookup of the existing channel may create one, whether the flag matched or not.
        QVERIFY(server->createdChannels().isEmpty());

        // Missing: the create result, with the flag passed on.
        QCOMPARE(findOrCreateChannel(stream, "Audio_RAW", true, &id), S_OK);
        QCOMPARE(server->createdChannels().size(), 1);
        QCOMPARE(server->createdChannels().at(0).flag, BYTE(1));
        QCOMPARE(id, server->createdChannels().at(0).id);

        server->fail(fake::Op::CreateChannel, E_ACCESSDENIED);
        QCOMPARE(findOrCreateChannel(stream, "Audio_MediaType", false, &id), E_ACCESSDENIED);
    }

    // A new Stream with zero server times reports null start and end, and its updater is moved to
    // the harness's worker thread. A tick carries changed stream info from the server to the
    // Stream, which emits one signal per changed time.
    void zeroTimesAreNullAndTimesKeepMilliseconds()
    {
        WorkerHarness h;
        Stream stream(server, storageId, streamId, false, "Cam1", h.timer, h.thread);
        QVERIFY(stream.startTime().isNull());
        QVERIFY(stream.endTime().isNull());
        QCOMPARE(stream.updater()->thread(), h.thread.data());
        QCOMPARE(stream.guid(), streamId);
        QCOMPARE(stream.storageGuid(), storageId);
        QCOMPARE(stream.decoderKind(), -1);
        QCOMPARE(stream.decoderIndex(), 0);

        QSignalSpy starts(&stream, &Stream::startTimeChanged);
        QSignalSpy ends(&stream, &Stream::endTimeChanged);
        // Watches the updater's raw endTimeChanged, so it can be compared with the Stream's
        // millisecond-level signal.
        QSignalSpy rawEnds(stream.updater().data(), &StreamUpdater::endTimeChanged);
        ArchiveStreamInfo info = server->streamInfo(streamId);
        info.startTime = k2020;
        info.endTime = k2020 + 1000 * kMs;
        server->setStreamInfo(streamId, info);
        h.tick();
        QCOMPARE(starts.count(), 1);
        QCOMPARE(ends.count(), 1);
        QCOMPARE(stream.startTime(), fromWin32FileTime(k2020));
        // endTime is k2020 + 1000 * kMs, which is exactly 1000 ms after the start.
        QCOMPARE(stream.endTime().toMSecsSinceEpoch() - stream.startTime().toMSecsSinceEpoch(), qint64(1000));

        // Below a millisecond: the updater sees a new value, the Stream the same time.
        info.endTime += 300;
        server->setStreamInfo(streamId, info);
        h.tick();
        QCOMPARE(rawEnds.count(), 2);
        QCOMPARE(ends.count(), 1);

        // Back to no data.
        info.startTime = info.endTime = 0;
        server->setStreamInfo(streamId, info);
        h.tick();
        QVERIFY(stream.startTime().isNull());
        QVERIFY(stream.endTime().isNull());
        // The drop back to zero times is a second start change, so the count reaches 2.
        QCOMPARE(starts.count(), 2);
    }

    // Sequences are reread only when sequenceChangeCounter changes. Construction reads them once
    // even though the counter is 0.
    void sequencesFollowTheChangeCounterOnly()
    {
        WorkerHarness h;
        // Counter 0 on the first update: the sequences are still read.
        server->setSequences(streamId, {sequence(k2020, k2020 + 100 * kMs), sequence(k2020 + 500 * kMs, 0)});
        Stream stream(server, storageId, streamId, true, "Cam1", h.timer, h.thread);
        QVERIFY(stream.isAudio());
        QCOMPARE(stream.sequenceRanges().size(), 2);
        const auto first = stream.sequenceRanges().at(0);
        QCOMPARE(first->from(), fromWin32FileTime(k2020));
        QCOMPARE(first->to(), fromWin32FileTime(k2020 + 100 * kMs));
        // A range built from a sequence has size -1 and no stream attached.
        QCOMPARE(first->size(), qlonglong(-1));
        QVERIFY(!first->stream());
        QVERIFY(stream.sequenceRanges().at(1)->to().isNull());

        QSignalSpy spy(&stream, &Stream::sequencesChanged);
        // Resetting the call counts lets the next checks prove that ticks with an unchanged
        // counter never even ask for the sequence count.
        server->resetCalls();
        // Sequences change on the server, the counter does not: nothing is read.
        server->setSequences(streamId, {sequence(k2020, k2020 + 200 * kMs)});
        h.tick();
        h.tick();
        QCOMPARE(spy.count(), 0);
        QCOMPARE(server->calls(fake::Op::SequenceCount), 0);
        QCOMPARE(stream.sequenceRanges().size(), 2);

        ArchiveStreamInfo info = server->streamInfo(streamId);
        // A new counter value (5) is what makes the next tick read the changed list.
        info.sequenceChangeCounter = 5;
        server->setStreamInfo(streamId, info);
        h.tick();
        QCOMPARE(spy.count(), 1);
        QCOMPARE(stream.sequenceRanges().size(), 1);
        QCOMPARE(stream.sequenceRanges().at(0)->to(), fromWin32FileTime(k2020 + 200 * kMs));

        // An empty list is published once.
        server->setSequences(streamId, {});
        info.sequenceChangeCounter = 6;
        server->setStreamInfo(streamId, info);
        h.tick();
        QCOMPARE(spy.count(), 2);
        QCOMPARE(stream.sequenceRanges().size(), 0);
    }

    // Stored frames are what the archive counts; lost ones are the frame times at 25 per second
    // that the sequences (from `since` on) do not hold, inside them and between them.
    void framesStoredAndLostFromTheSequences_data()
    {
        // At 25 fps a frame is due every 40 ms. "whole" covers 0..3960 ms, which is (3960 / 40) +
        // 1 = 100 slots; 100 stored means 0 lost, and "holes inside" stores 97 of them, so 3 are
        // lost. In "gap between" the next frame is due at 1000 ms and the second sequence starts
        // at 2960 ms, so (2960 - 1000) / 40 = 49 frames are lost.
        QTest::addColumn<QVector<QVector<qint64>>>("sequences"); // first ms, last ms, frames
        QTest::addColumn<qint64>("sinceMs");                     // -1: every sequence
        QTest::addColumn<qulonglong>("stored");
        QTest::addColumn<qlonglong>("lost");
        using S = QVector<QVector<qint64>>;
        QTest::newRow("none") << S{} << qint64(-1) << qulonglong(0) << qlonglong(0);
        QTest::newRow("whole") << S{{0, 3960, 100}} << qint64(-1) << qulonglong(100) << qlonglong(0);
        QTest::newRow("holes inside") << S{{0, 3960, 97}} << qint64(-1) << qulonglong(97) << qlonglong(3);
        QTest::newRow("one frame") << S{{1000, 1000, 1}} << qint64(-1) << qulonglong(1) << qlonglong(0);
        // 40 ms after the last frame the next one is due: no gap; 2 s later, 49 frames are missing.
        QTest::newRow("back to back")
            << S{{0, 960, 25}, {1000, 1960, 25}} << qint64(-1) << qulonglong(50) << qlonglong(0);
        QTest::newRow("gap between") << S{{0, 960, 25}, {2960, 3920, 25}} << qint64(-1) << qulonglong(50)
                                     << qlonglong(49);
        // Stored counts every sequence: 20 + 25 + 24 = 69. Lost counts only from 60000 ms on: 0
        // inside the second sequence, 49 in the gap from 61000 to 62960 ms, and 1 in the third
        // sequence (25 slots, 24 frames), giving 50.
        QTest::newRow("older ones left out") << S{{0, 960, 20}, {60000, 60960, 25}, {62960, 63920, 24}}
                                             << qint64(60000) << qulonglong(69) << qlonglong(49 + 1);
        // The middle sequence has no frames and an open end, so it adds nothing. The gap from 1000
        // to 2000 ms counts as 25 lost frames.
        QTest::newRow("empty sequence") << S{{0, 960, 25}, {1000, 0, 0}, {2000, 2960, 25}} << qint64(-1)
                                        << qulonglong(50) << qlonglong(25);
    }
    void framesStoredAndLostFromTheSequences()
    {
        QFETCH(QVector<QVector<qint64>>, sequences);
        QFETCH(qint64, sinceMs);
        QFETCH(qulonglong, stored);
        QFETCH(qlonglong, lost);
        std::vector<ArchiveSequenceRecord> records;
        for (const auto &s : sequences) {
            // A last time of 0 stays 0 (an open end) instead of becoming k2020.
            records.push_back(sequence(k2020 + quint64(s[0]) * kMs, s[1] ? k2020 + quint64(s[1]) * kMs : 0));
            records.back().frameCount = quint64(s[2]);
        }
        server->setSequences(streamId, records);
        WorkerHarness h;
        Stream stream(server, storageId, streamId, false, "Cam1", h.timer, h.thread);
        QCOMPARE(stream.frameCount(), stored);
        // sinceMs -1 becomes a null QDateTime, which counts every sequence.
        const QDateTime since = sinceMs < 0 ? QDateTime() : fromWin32FileTime(k2020 + quint64(sinceMs) * kMs);
        QCOMPARE(stream.lostFrames(25, since), lost);
    }

    // Failures while reading sequences either keep the old ranges or publish a shorter or empty
    // list. They never publish records the server did not fill.
    void sequenceFailuresAndBrokenCounts()
    {
        WorkerHarness h;
        server->setSequences(streamId,
                             {sequence(k2020, k2020 + kMs), sequence(k2020 + 2 * kMs, k2020 + 3 * kMs),
                              sequence(k2020 + 4 * kMs, k2020 + 5 * kMs)});
        Stream stream(server, storageId, streamId, false, "Cam1", h.timer, h.thread);
        QCOMPARE(stream.sequenceRanges().size(), 3);
        QSignalSpy spy(&stream, &Stream::sequencesChanged);
        ArchiveStreamInfo info = server->streamInfo(streamId);

        // The stream object cannot be opened: the sequences stay, and the new counter is kept.
        server->fail(fake::Op::OpenStream, E_FAIL);
        info.sequenceChangeCounter = 1;
        server->setStreamInfo(streamId, info);
        h.tick();
        server->clearFailures();
        h.tick();
        QCOMPARE(spy.count(), 0);
        QCOMPARE(stream.sequenceRanges().size(), 3);

        // A short answer: only the records the server filled, no zero-filled phantoms.
        server->setShortLists(1);
        info.sequenceChangeCounter = 2;
        server->setStreamInfo(streamId, info);
        h.tick();
        QCOMPARE(spy.count(), 1);
        QCOMPARE(stream.sequenceRanges().size(), 1);
        server->setShortLists(-1);

        // An absurd count is refused rather than allocated.
        server->resetCalls();
        // With this count override, the updater publishes an empty list and never calls Sequences,
        // which the call count below confirms.
        server->setCountOverride(0xFFFFFFF0LL);
        info.sequenceChangeCounter = 3;
        server->setStreamInfo(streamId, info);
        h.tick();
        QCOMPARE(spy.count(), 2);
        QCOMPARE(stream.sequenceRanges().size(), 0);
        QCOMPARE(server->calls(fake::Op::Sequences), 0);
        server->setCountOverride(-1);

        // A failing count publishes an empty list.
        server->fail(fake::Op::SequenceCount, E_FAIL);
        info.sequenceChangeCounter = 4;
        server->setStreamInfo(streamId, info);
        h.tick();
        QCOMPARE(spy.count(), 3);
        QCOMPARE(stream.sequenceRanges().size(), 0);
    }

    // When StreamInfo fails, the update is logged as critical and the last good times stay. The
    // next successful tick publishes the end time the server held all along.
    void failingInfoKeepsTheLastGoodRecord()
    {
        WorkerHarness h;
        ArchiveStreamInfo info = server->streamInfo(streamId);
        info.startTime = k2020;
        info.endTime = k2020 + kMs;
        server->setStreamInfo(streamId, info);
        Stream stream(server, storageId, streamId, false, "Cam1", h.timer, h.thread);
        QSignalSpy ends(&stream, &Stream::endTimeChanged);
        server->fail(fake::Op::StreamInfo, E_FAIL);
        info.endTime = k2020 + 2 * kMs;
        server->setStreamInfo(streamId, info);
        // ignoreMessage also makes the test fail if this critical message is never logged.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("Failed to update stream info: Error"));
        h.tick();
        QCOMPARE(ends.count(), 0);
        server->clearFailures();
        h.tick();
        QCOMPARE(ends.count(), 1);
        QCOMPARE(stream.endTime(), fromWin32FileTime(k2020 + 2 * kMs));
    }

    // Several requestUpdate calls made before the worker processes them merge into a single
    // StreamInfo call. A request made after that flush is served again.
    void requestsAreCoalesced()
    {
        WorkerHarness h;
        Stream stream(server, storageId, streamId, false, "Cam1", h.timer, h.thread);
        h.tick(); // clears the pending flag of construction
        server->resetCalls();
        StreamUpdater *updater = stream.updater().data();
        h.run([updater] {
            updater->requestUpdate();
            updater->requestUpdate();
            updater->requestUpdate();
        });
        h.flush();
        QCOMPARE(server->calls(fake::Op::StreamInfo), 1);
        h.run([updater] { updater->requestUpdate(); });
        h.flush();
        QCOMPARE(server->calls(fake::Op::StreamInfo), 2);
    }

    // server() returns the server with an added reference that the caller must Release; the count
    // drops by one below its value after the call. An updater made without a server returns null.
    void serverAndGuidForThePipeline()
    {
        WorkerHarness h;
        Stream stream(server, storageId, streamId, false, "Cam1", h.timer, h.thread);
        IRewindServer *s = stream.updater()->server();
        QCOMPARE(s, static_cast<IRewindServer *>(server.p));
        const ULONG before = server->refCount();
        s->Release();
        QCOMPARE(server->refCount(), before - 1);
        QCOMPARE(stream.updater()->guid(), streamId);
        // Stream::thread() reports the updater's worker thread, which differs from the thread the
        // Stream QObject lives on.
        QCOMPARE(stream.thread(), h.thread);

        StreamUpdater orphan(nullptr, streamId);
        QVERIFY(!orphan.server());
    }

    // As in production: the Storage and its streams are made by the updaters on the worker thread and
    // handed to this thread, and QML binds to the sequences' bounds while the server keeps changing.
    void sequencesBoundInQmlFollowRefreshes()
    {
        WorkerHarness h;
        server->setSequences(streamId, {sequence(k2020, k2020 + 100 * kMs)});
        QSharedPointer<Storage> storage;
        h.run([&] {
            storage = makeThreadShared(new Storage(server, storageId, "S", h.timer, h.thread));
            storage->moveToThread(QCoreApplication::instance()->thread());
        });
        // The Storage was built on the worker and moved here, so its streams are already listed
        // when run() returns.
        QCOMPARE(storage->streamList().size(), 2);
        Stream *stream = storage->streamList().at(0).data();
        QCOMPARE(stream->thread(), h.thread);
        // QObject::thread() is spelled out because Stream's own thread() reports the worker
        // instead.
        QCOMPARE(stream->QObject::thread(), QThread::currentThread());

        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData("import QtQml 2.15\n"
                          "import Rewind 1.0\n"
                          "QtObject {\n"
                          "  property QtObject stream\n"
                          "  property int count: stream ? stream.sequences.length : -1\n"
                          "  property var from0: count > 0 ? stream.sequences[0].from : null\n"
                          "  property var to0: count > 0 ? stream.sequences[0].to : null\n"
                          "  property var toLast: count > 0 ? stream.sequences[count - 1].to : null\n"
                          "}\n",
                          QUrl());
        std::unique_ptr<QObject> view(component.create());
        QVERIFY2(view, qPrintable(component.errorString()));
        view->setProperty("stream", QVariant::fromValue<QObject *>(stream));

        QList<QThread *> deletedOn;
        QObject watcher; // ends the watch before deletedOn goes
        // Connects destroyed() of every current range. DirectConnection makes the lambda run on
        // whichever thread deletes the range, so deletedOn records that thread.
        auto watchRanges = [&] {
            for (const auto &range : stream->sequenceRanges())
                connect(
                    range.data(), &QObject::destroyed, &watcher,
                    [&deletedOn] { deletedOn.append(QThread::currentThread()); }, Qt::DirectConnection);
        };
        watchRanges();
        QCOMPARE(view->property("count").toInt(), 1);
        QCOMPARE(view->property("from0").toDateTime(), fromWin32FileTime(k2020));
        QCOMPARE(view->property("to0").toDateTime(), fromWin32FileTime(k2020 + 100 * kMs));

        ArchiveStreamInfo info = server->streamInfo(streamId);
        // Refresh r publishes r + 1 sequences, where sequence i runs from i * 1000 ms to i * 1000
        // + r ms. For refresh 2 the last one is 2000..2002 ms. Counter 10 + r is new each time, so
        // every tick rereads.
        for (int refresh = 1; refresh <= 3; ++refresh) {
            std::vector<ArchiveSequenceRecord> sequences;
            for (int i = 0; i <= refresh; ++i)
                sequences.push_back(sequence(k2020 + i * 1000 * kMs, k2020 + (i * 1000 + refresh) * kMs));
            server->setSequences(streamId, sequences);
            info.sequenceChangeCounter = quint64(10 + refresh);
            server->setStreamInfo(streamId, info);
            h.tick();
            // QTRY is needed because the new list reaches this thread through its event loop after
            // the worker tick.
            QTRY_COMPARE(view->property("count").toInt(), refresh + 1);
            QCOMPARE(view->property("from0").toDateTime(), fromWin32FileTime(k2020));
            QCOMPARE(view->property("to0").toDateTime(), fromWin32FileTime(k2020 + refresh * kMs));
            QCOMPARE(view->property("toLast").toDateTime(),
                     fromWin32FileTime(k2020 + (refresh * 1000 + refresh) * kMs));
            for (const auto &range : stream->sequenceRanges())
                QCOMPARE(range->thread(), QThread::currentThread());
            watchRanges();
        }
        // The replaced ranges were deleted here, where QML reads them, never on the worker.
        QTRY_COMPARE(deletedOn.size(), 1 + 2 + 3);
        QCOMPARE(deletedOn.count(QThread::currentThread()), deletedOn.size());

        // The QML view goes first so nothing binds to the streams when the Storage is released on
        // the worker.
        view.reset();
        h.run([&] { storage.reset(); });
        h.flush();
    }

    // Destroying a Stream deletes its updater on the worker thread. An extra QSharedPointer copy
    // of the updater keeps it polling after its Stream is gone.
    void updaterIsDeletedOnTheWorkerThread()
    {
        WorkerHarness h;
        h.start(1);
        std::atomic<QThread *> deletedOn{nullptr};
        QPointer<StreamUpdater> watched;
        {
            auto stream =
                std::make_unique<Stream>(server, storageId, streamId, false, "Cam1", h.timer, h.thread);
            watched = stream->updater().data();
            // destroyed() is connected with DirectConnection, so deletedOn records the thread that
            // actually runs the delete.
            connect(
                watched.data(), &QObject::destroyed, watched.data(),
                [&deletedOn] { deletedOn = QThread::currentThread(); }, Qt::DirectConnection);
            // Gives the worker time to run before the Stream is destroyed.
            QTest::qWait(20);
        }
        // The guard is cleared before destroyed() is sent: wait for the signal itself.
        QTRY_VERIFY(watched.isNull() && deletedOn.load() != nullptr);
        QCOMPARE(deletedOn.load(), h.thread.data());

        // A copy held elsewhere (as the media pipeline does) keeps it polling after the Stream is gone.
        QSharedPointer<StreamUpdater> kept;
        {
            Stream stream(server, storageId, streamId, false, "Cam1", h.timer, h.thread);
            kept = stream.updater();
        }
        server->resetCalls();
        // New StreamInfo calls after the Stream is gone show the kept updater is still polling.
        QTRY_VERIFY(server->calls(fake::Op::StreamInfo) > 0);
        kept.reset();
    }

private:
    // Replaced for every test by init() and released by cleanup().
    CComPtr<fake::Server> server;
    QUuid storageId;
    QUuid streamId;
};

QTEST_GUILESS_MAIN(TestStream)
#include "tst_streamupdater.moc"
