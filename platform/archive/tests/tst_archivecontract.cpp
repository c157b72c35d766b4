// The archive server's contract, exercised through its COM interfaces only.

#include "archive/src/crc32c.h"
#include "archivetesthelpers.h"
#include "testenvironment.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <set>
#include <thread>

using namespace archivetest;
using nyx::archive::faults::Operation;

namespace {
// The result this file expects whenever something looked up is absent: a storage, stream, channel,
// frame, blob or attribute name. Later tests check it for deleted streams, unknown channels, empty
// ranges and missing key-frame marks.
constexpr HRESULT kNotFound = HRESULT_FROM_WIN32(1168);
// The result list calls give when the caller's capacity is below the list's length. The count is
// still set to the records filled: GetSequences with room for one returns one. A null array with
// capacity zero also gets this result with a count of zero, not E_POINTER.
constexpr HRESULT kMoreData = HRESULT_FROM_WIN32(234);

// Each test starts on a new root directory named after the test, with a server attached to it.
// That server holds one storage "Main" and one stream "Cam1", opened as `obj`. The stream has two
// channels: KeyFrame, made with flag 1, and Video_H264, made with flag 0. ChannelsByName reads
// these flags back.
class Archive : public ::testing::Test
{
protected:
    // useRoot must come before server(), so that the server is built on this test's directory. An
    // ASSERT failing here ends the test before its body runs.
    void SetUp() override
    {
        root = tundra::test::freshDir(
            QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        useRoot(root);
        // Detach hands over the one reference that server() returned, and Attach takes it without
        // another AddRef. So `s` holds the only reference, and releasing it drops the server, as
        // PersistsAcrossReopenInStableOrder depends on.
        s.Attach(server().Detach());
        ASSERT_TRUE(s);
        ASSERT_EQ(S_OK, createStorage(s, QStringLiteral("Main"), &storage));
        ASSERT_EQ(S_OK, createStream(s, storage, QStringLiteral("Cam1"), &stream));
        ASSERT_EQ(S_OK, s->OpenStream(stream, &obj));
        // Both ids must be above zero: Data refuses channel 0 with E_INVALIDARG (see
        // RefusesBadInput). A zero here would mean the channel was never made.
        keyFrame = channel(obj, QStringLiteral("KeyFrame"), 1);
        video = channel(obj, QStringLiteral("Video_H264"), 0);
        ASSERT_GT(keyFrame, 0u);
        ASSERT_GT(video, 0u);
    }
    // Faults are set through free functions, not through a server, so one set without a count
    // (IsReady in FaultInjectionAndShortLists) would still act in later tests if it were not
    // cleared here.
    void TearDown() override { nyx::archive::faults::clear(); }

    // Records frames at the given times; every `keyEvery`-th one carries a key-frame mark.
    void record(const std::vector<LONGLONG> &times, int keyEvery = 5, std::size_t size = 1000)
    {
        // One writer records the whole list between one Start and one Stop, so the frames form a
        // single sequence. For example, with keyEvery 5 and ten frames, indices 0 and 5 get the
        // empty key-frame blob.
        CComPtr<IArchiveWriter> writer;
        ASSERT_EQ(S_OK, s->CreateWriter(stream, &writer));
        // Start takes the first frame's time, so `times` must not be empty.
        ASSERT_EQ(S_OK, writer->Start(static_cast<ULONGLONG>(times.front())));
        for (std::size_t i = 0; i < times.size(); ++i) {
            // payload depends only on the time and size, so readers can rebuild the expected bytes
            // from the time they find.
            const auto bytes = payload(times[i], size);
            ASSERT_EQ(S_OK, writer->BeginSample(times[i], times[i], 0));
            ASSERT_EQ(S_OK, writer->Data(int(video), bytes.data(), DWORD(bytes.size())));
            const BYTE attributes[3] = {1, 2, 3};
            ASSERT_EQ(S_OK, writer->Blob(int(video), attributes, 3));
            // A keyEvery of 1 marks every frame (the damaged-segment test uses this). The default
            // of 5 puts marks on indices 0, 5, 10 and so on.
            if (i % std::size_t(keyEvery) == 0) {
                ASSERT_EQ(S_OK, writer->Blob(int(keyFrame), nullptr, 0));
            }
            ASSERT_EQ(S_OK, writer->EndSample());
        }
        ASSERT_EQ(S_OK, writer->Stop());
    }

    // Times spaced by kFrame from `start`. For example, run(kBase, 3) gives kBase, kBase + kFrame
    // and kBase + 2 * kFrame.
    static std::vector<LONGLONG> run(LONGLONG start, int count)
    {
        std::vector<LONGLONG> t;
        for (int i = 0; i < count; ++i)
            t.push_back(start + i * kFrame);
        return t;
    }

    // Wraps FindFrame and turns any result other than S_OK into -1. Tests can then compare frame
    // times directly; BeginSample refuses negative times, so -1 never clashes with a real frame.
    LONGLONG find(IArchiveReader *reader, LONGLONG time, DWORD mode, DWORD filter = 0)
    {
        LONGLONG found = -1;
        const HRESULT hr = reader->FindFrame(time, mode, &found, nullptr, nullptr, nullptr, filter);
        // The frame is released whether or not the search succeeded, and that result is ignored,
        // so the reader is left with no current frame for the next call.
        reader->ReleaseFrame();
        return hr == S_OK ? found : -1;
    }

    // The directory from freshDir for this test, passed to useRoot. Tests that damage files search
    // under it.
    QString root;
    CComPtr<IRewindServer> s;
    CComPtr<IArchiveStream> obj;
    // Ids of the fixture's storage and stream, filled in by createStorage and createStream in
    // SetUp.
    GUID storage{}, stream{};
    DWORD keyFrame = 0, video = 0;
};

TEST_F(Archive, RoundTripKeepsBytesAndTimes)
{
    // Twenty frames of 100 KiB each. Every fifth one carries the key-frame mark, so indices 0, 5,
    // 10 and 15 are keys.
    const auto times = run(kBase, 20);
    record(times, 5, 100 * 1024);
    auto reader = openReader(s, stream);
    ASSERT_TRUE(reader);
    LONGLONG t = 0;
    for (LONGLONG expected : times) {
        LONGLONG found = 0;
        // Mode 1 over [t, INT64_MAX] gives the first frame at or after t. Moving t to found + 1
        // after each frame walks every frame once, in time order.
        ASSERT_EQ(S_OK, reader->FindFrameInRange(t, INT64_MAX, 1, &found, nullptr, 0));
        EXPECT_EQ(expected, found);
        const BYTE *bytes = nullptr;
        DWORD length = 0;
        // The returned pointer belongs to the reader and stays usable until ReleaseFrame. The
        // memcmp further down checks it again after the blob read.
        ASSERT_EQ(S_OK, reader->ReadChannelData(video, &bytes, &length));
        const auto want = payload(expected, 100 * 1024);
        ASSERT_EQ(want.size(), length);
        EXPECT_EQ(0, std::memcmp(want.data(), bytes, length));
        const BYTE *blob = nullptr;
        DWORD blobLength = 0;
        ASSERT_EQ(S_OK, reader->ReadChannelBlob(video, &blob, &blobLength));
        ASSERT_EQ(3u, blobLength);
        EXPECT_EQ(3, blob[2]);
        // The data pointer stays valid while the blob is read; the empty key-frame mark is present.
        EXPECT_EQ(0, std::memcmp(want.data(), bytes, 16));
        // Recovers the frame's index from its time to tell whether it was marked. For example,
        // expected = kBase + 10 * kFrame gives index 10, and 10 % 5 == 0, so it is a key frame.
        const bool key = ((expected - kBase) / kFrame) % 5 == 0;
        // A mark written as an empty blob reads back as S_OK with length 0 and a non-null pointer.
        // An unmarked frame reports kNotFound for that channel.
        EXPECT_EQ(key ? S_OK : kNotFound, reader->ReadChannelBlob(keyFrame, &blob, &blobLength));
        if (key) {
            EXPECT_EQ(0u, blobLength);
            EXPECT_NE(nullptr, blob);
        }
        // The key-frame channel only ever got blobs, so asking for its data finds nothing: data
        // and blob are kept apart per channel.
        EXPECT_EQ(kNotFound, reader->ReadChannelData(keyFrame, &blob, &blobLength));
        ASSERT_EQ(S_OK, reader->ReleaseFrame());
        // Adding one keeps the next search from finding the same frame again.
        t = found + 1;
    }
    LONGLONG found = 0;
    // After the last frame the search fails. The read that follows then has no current frame and
    // must give E_NOT_VALID_STATE rather than stale bytes.
    EXPECT_EQ(kNotFound, reader->FindFrameInRange(t, INT64_MAX, 1, &found, nullptr, 0));
    const BYTE *bytes = nullptr;
    DWORD length = 0;
    EXPECT_EQ(E_NOT_VALID_STATE, reader->ReadChannelData(video, &bytes, &length));
}

// Records of any size, small and large mixed in one frame, are stored whole even though the caller
// reuses its buffers as soon as each call returns.
TEST_F(Archive, FramesOfAnySizeKeepEveryRecord)
{
    // A third channel, so one frame can hold records on three channels.
    const DWORD audio = channel(obj, QStringLiteral("Audio"), 0);
    ASSERT_GT(audio, 0u);
    struct Record
    {
        DWORD channel;
        bool blob;
        std::size_t size;
    };
    // Each inner list is one frame's records in writing order. The sizes run from 0 bytes to 5 MiB
    // (5u << 20), and data and blob records are mixed on the same channel.
    const std::vector<std::vector<Record>> frames = {
        {{video, false, 5u << 20}, {video, true, 100}, {keyFrame, true, 0}},
        {{video, false, 3u << 20}, {video, true, 2u << 20}, {audio, false, 10}},
        {{audio, false, 200}, {video, true, 300}, {video, false, 4u << 20}},
        {{audio, false, 0}},
        {{video, false, 100 * 1024}, {video, true, 64}},
    };
    // Seeds each record's bytes with frame * 10 + record, so no two records share content. For
    // example, frame 2 record 1 uses seed 21. The seeds stay distinct only while a frame has fewer
    // than ten records.
    const auto bytesOf = [](std::size_t frame, std::size_t record, std::size_t size) {
        return payload(LONGLONG(frame * 10 + record), size);
    };
    CComPtr<IArchiveWriter> writer;
    ASSERT_EQ(S_OK, s->CreateWriter(stream, &writer));
    ASSERT_EQ(S_OK, writer->Start(ULONGLONG(kBase)));
    for (std::size_t f = 0; f < frames.size(); ++f) {
        const LONGLONG t = kBase + LONGLONG(f) * kFrame;
        ASSERT_EQ(S_OK, writer->BeginSample(t, t, 0));
        for (std::size_t r = 0; r < frames[f].size(); ++r) {
            const Record &rec = frames[f][r];
            auto bytes = bytesOf(f, r, rec.size);
            // The same `bytes` vector is passed whether the record is a blob or data; only the
            // call differs.
            ASSERT_EQ(S_OK, rec.blob ? writer->Blob(int(rec.channel), bytes.data(), DWORD(bytes.size()))
                                     : writer->Data(int(rec.channel), bytes.data(), DWORD(bytes.size())));
            // The buffer is overwritten right after the call returns. Reading back the original
            // bytes later shows the writer kept its own copy before returning.
            std::fill(bytes.begin(), bytes.end(), BYTE(0xEE));
        }
        ASSERT_EQ(S_OK, writer->EndSample());
    }
    ASSERT_EQ(S_OK, writer->Stop());

    auto reader = openReader(s, stream);
    ASSERT_TRUE(reader);
    for (std::size_t f = 0; f < frames.size(); ++f) {
        LONGLONG found = 0;
        // A mode-1 search at a frame's exact time must land on that frame, which the next line
        // checks.
        ASSERT_EQ(S_OK,
                  reader->FindFrame(kBase + LONGLONG(f) * kFrame, 1, &found, nullptr, nullptr, nullptr, 0));
        ASSERT_EQ(kBase + LONGLONG(f) * kFrame, found);
        // This check also covers frame 3's zero-length audio record: it must read as S_OK with
        // length 0.
        for (std::size_t r = 0; r < frames[f].size(); ++r) {
            const Record &rec = frames[f][r];
            const BYTE *bytes = nullptr;
            DWORD length = 0;
            ASSERT_EQ(S_OK, rec.blob ? reader->ReadChannelBlob(rec.channel, &bytes, &length)
                                     : reader->ReadChannelData(rec.channel, &bytes, &length))
                << "frame " << f << " record " << r;
            const auto want = bytesOf(f, r, rec.size);
            ASSERT_EQ(want.size(), length) << "frame " << f << " record " << r;
            EXPECT_TRUE(std::equal(want.begin(), want.end(), bytes)) << "frame " << f << " record " << r;
        }
        ASSERT_EQ(S_OK, reader->ReleaseFrame());
    }
}

TEST_F(Archive, FindModesWithAndWithoutFilter)
{
    const auto times = run(kBase, 10); // key frames at 0 and 5
    record(times, 5);
    auto reader = openReader(s, stream);
    // Exactly halfway between frames 3 and 4, so each mode's direction decides the result.
    const LONGLONG mid = times[3] + kFrame / 2;
    // Mode 1 goes forward (frame 4) and mode 2 goes backward (frame 3). Mode 3 gives frame 3 here,
    // and at the ends below it gives the only frame there is.
    EXPECT_EQ(times[4], find(reader, mid, 1));
    EXPECT_EQ(times[3], find(reader, mid, 2));
    EXPECT_EQ(times[3], find(reader, mid, 3));
    EXPECT_EQ(times[3], find(reader, times[3], 1));
    EXPECT_EQ(times[3], find(reader, times[3], 2));
    EXPECT_EQ(times[3], find(reader, times[3], 3));
    // Before the first and after the last frame.
    EXPECT_EQ(times[0], find(reader, kBase - kSecond, 1));
    EXPECT_EQ(-1, find(reader, kBase - kSecond, 2));
    EXPECT_EQ(times[0], find(reader, kBase - kSecond, 3));
    // Nothing starts after the last frame, so the forward search finds nothing.
    EXPECT_EQ(-1, find(reader, times[9] + 1, 1));
    EXPECT_EQ(times[9], find(reader, times[9] + kSecond, 2));
    EXPECT_EQ(times[9], find(reader, times[9] + kSecond, 3));
    // Filtered on the key-frame channel.
    EXPECT_EQ(times[5], find(reader, mid, 1, keyFrame));
    EXPECT_EQ(times[0], find(reader, mid, 2, keyFrame));
    EXPECT_EQ(times[0], find(reader, mid, 3, keyFrame));
    // No key frame comes after index 5, so searching forward from index 6 finds nothing.
    EXPECT_EQ(-1, find(reader, times[6], 1, keyFrame));
    EXPECT_EQ(times[5], find(reader, times[9], 2, keyFrame));
    // Filtering on the (dense) data channel skips a frame that has no record there.
    {
        // A second writer adds frame 10 with only a key-frame blob and frame 11 with only one byte
        // of video data. Each filter then has a frame it must skip.
        CComPtr<IArchiveWriter> writer;
        ASSERT_EQ(S_OK, s->CreateWriter(stream, &writer));
        // Start is given a time after the existing frames, so these frames follow the ten recorded
        // earlier.
        ASSERT_EQ(S_OK, writer->Start(ULONGLONG(times[9] + kFrame)));
        for (int i = 10; i < 12; ++i) {
            const LONGLONG t = kBase + i * kFrame;
            ASSERT_EQ(S_OK, writer->BeginSample(t, t, 0));
            if (i == 11) {
                const BYTE b = 1;
                ASSERT_EQ(S_OK, writer->Data(int(video), &b, 1));
            } else {
                ASSERT_EQ(S_OK, writer->Blob(int(keyFrame), nullptr, 0));
            }
            ASSERT_EQ(S_OK, writer->EndSample());
        }
        ASSERT_EQ(S_OK, writer->Stop());
    }
    // Frame 10 has no video record, so the forward search on video goes past it to frame 11.
    EXPECT_EQ(kBase + 11 * kFrame, find(reader, times[9] + 1, 1, video));
    // Going backward from frame 10 on video skips frame 10 itself and lands on frame 9.
    EXPECT_EQ(times[9], find(reader, kBase + 10 * kFrame, 2, video));
    // No frame exists at index 12, and frame 11 has no key-frame blob, so the backward search
    // stops at frame 10.
    EXPECT_EQ(kBase + 10 * kFrame, find(reader, kBase + 12 * kFrame, 2, keyFrame));
    // A channel no frame uses finds nothing; a bad mode is refused.
    const DWORD unused = channel(obj, QStringLiteral("Audio_RAW"), 0);
    // A channel that exists but has no records matches no frame, so the search fails instead of
    // ignoring the filter.
    EXPECT_EQ(-1, find(reader, mid, 3, unused));
    LONGLONG found = 0;
    // Modes 0 and 4 are refused, so only 1, 2 and 3 are accepted. A null result pointer is refused
    // with E_POINTER.
    EXPECT_EQ(E_INVALIDARG, reader->FindFrame(mid, 0, &found, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(E_INVALIDARG, reader->FindFrame(mid, 4, &found, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(E_POINTER, reader->FindFrame(mid, 1, nullptr, nullptr, nullptr, nullptr, 0));
    DWORD size = 0, sequence = 0;
    LONGLONG number = 0;
    // The extra outputs are optional pointers. Frame times[2] is the third frame and its number is
    // 3, so numbering counts from 1. Its size exceeds the 1000-byte payload, because the 3-byte
    // blob and a key mark add to it.
    ASSERT_EQ(S_OK, reader->FindFrame(times[2], 1, &found, &size, &sequence, &number, 0));
    EXPECT_EQ(3, number);
    EXPECT_GT(size, 1000u);
}

TEST_F(Archive, FindInRange)
{
    const auto times = run(kBase, 10);
    record(times, 5);
    auto reader = openReader(s, stream);
    LONGLONG found = 0;
    // Searches are bounded by [from, to] with both ends included. Mode 1 takes the first frame
    // after times[2] (frame 3), and mode 2 takes the last frame at or before times[7] (frame 7
    // itself).
    ASSERT_EQ(S_OK, reader->FindFrameInRange(times[2] + 1, times[7], 1, &found, nullptr, 0));
    EXPECT_EQ(times[3], found);
    ASSERT_EQ(S_OK, reader->FindFrameInRange(times[2] + 1, times[7], 2, &found, nullptr, 0));
    EXPECT_EQ(times[7], found);
    // Filtered on key frames, [times[1], times[8]] holds only frame 5. [times[1], times[4]] holds
    // no key frame, so it finds nothing.
    ASSERT_EQ(S_OK, reader->FindFrameInRange(times[1], times[8], 1, &found, nullptr, keyFrame));
    EXPECT_EQ(times[5], found);
    EXPECT_EQ(kNotFound, reader->FindFrameInRange(times[1], times[4], 1, &found, nullptr, keyFrame));
    // A range lying wholly between two frames finds nothing. A reversed range also gives
    // kNotFound, not E_INVALIDARG.
    EXPECT_EQ(kNotFound, reader->FindFrameInRange(times[3] + 1, times[4] - 1, 1, &found, nullptr, 0));
    EXPECT_EQ(kNotFound, reader->FindFrameInRange(times[5], times[4], 1, &found, nullptr, 0));
    // An unopened reader refuses to search.
    CComPtr<IUnknown> unknown;
    CComPtr<IArchiveReader> fresh;
    // CreateReader hands back an IUnknown, so the reader interface is reached through
    // QueryInterface.
    ASSERT_EQ(S_OK, s->CreateReader(&unknown));
    ASSERT_EQ(S_OK, unknown.QueryInterface(&fresh));
    // Before Open succeeds, a reader has no stream to search and says so with E_NOT_VALID_STATE.
    EXPECT_EQ(E_NOT_VALID_STATE, fresh->FindFrameInRange(0, INT64_MAX, 1, &found, nullptr, 0));
    // An unknown stream id is reported as not found, and a second argument of 7 is refused as
    // invalid.
    EXPECT_EQ(kNotFound, fresh->Open(GUID_NULL, 2));
    EXPECT_EQ(E_INVALIDARG, fresh->Open(stream, 7));
}

TEST_F(Archive, SequencesAcrossStartStopAndGaps)
{
    CComPtr<IArchiveWriter> writer;
    ASSERT_EQ(S_OK, s->CreateWriter(stream, &writer));
    // Writes one frame holding a single byte of video data.
    auto frame = [&](LONGLONG t) {
        ASSERT_EQ(S_OK, writer->BeginSample(t, t, 0));
        const BYTE b = 7;
        ASSERT_EQ(S_OK, writer->Data(int(video), &b, 1));
        ASSERT_EQ(S_OK, writer->EndSample());
    };
    ASSERT_EQ(S_OK, writer->Start(ULONGLONG(kBase)));
    frame(kBase);
    frame(kBase + kFrame);
    // Five seconds after the previous frame. The check below expects two subsequences in this
    // sequence, so this gap opens the second one.
    frame(kBase + 5 * kSecond); // a gap inside the sequence
    frame(kBase + 5 * kSecond + kFrame);
    // Starting again ends the first sequence.
    ASSERT_EQ(S_OK, writer->Start(ULONGLONG(kBase + 60 * kSecond)));
    frame(kBase + 61 * kSecond);
    ASSERT_EQ(S_OK, writer->Stop());
    // A second Stop with nothing started gives S_FALSE, not an error.
    EXPECT_EQ(S_FALSE, writer->Stop());
    // A start and stop without frames leaves no sequence behind.
    ASSERT_EQ(S_OK, writer->Start(ULONGLONG(kBase + 100 * kSecond)));
    ASSERT_EQ(S_OK, writer->Stop());

    DWORD count = 0;
    ASSERT_EQ(S_OK, obj->GetSequenceCount(&count));
    ASSERT_EQ(2u, count);
    ArchiveSequenceRecord seq[2] = {};
    DWORD n = 0;
    ASSERT_EQ(S_OK, obj->GetSequences(seq, 2, &n));
    ASSERT_EQ(2u, n);
    // Start was given kBase, which is also the first frame's time, so all three times agree here.
    EXPECT_EQ(ULONGLONG(kBase), seq[0].startTime);
    EXPECT_EQ(ULONGLONG(kBase), seq[0].beginTime);
    EXPECT_EQ(ULONGLONG(kBase), seq[0].firstFrameTime);
    EXPECT_EQ(ULONGLONG(kBase + 5 * kSecond + kFrame), seq[0].lastFrameTime);
    EXPECT_EQ(2u, seq[0].subsequenceCount);
    EXPECT_EQ(4u, seq[0].frameCount);
    // For the second sequence, startTime is the time passed to Start (60 s) and beginTime is its
    // first frame (61 s), so the two fields differ here.
    EXPECT_EQ(ULONGLONG(kBase + 60 * kSecond), seq[1].startTime);
    EXPECT_EQ(ULONGLONG(kBase + 61 * kSecond), seq[1].beginTime);
    EXPECT_EQ(ULONGLONG(kBase + 61 * kSecond), seq[1].lastFrameTime);
    EXPECT_EQ(1u, seq[1].subsequenceCount);
    // Capacity smaller than the list: the first records and ERROR_MORE_DATA.
    ArchiveSequenceRecord one{};
    // Room for one of the two records gives kMoreData, and `n` reports the one record filled.
    EXPECT_EQ(kMoreData, obj->GetSequences(&one, 1, &n));
    EXPECT_EQ(1u, n);
    EXPECT_EQ(E_POINTER, obj->GetSequences(nullptr, 1, &n));
    EXPECT_EQ(E_POINTER, obj->GetSequences(seq, 2, nullptr));

    ArchiveStreamInfo info{};
    ASSERT_EQ(S_OK, s->GetStreamInfo(stream, &info));
    EXPECT_EQ(stream, info.streamId);
    EXPECT_EQ(storage, info.storageId);
    // The stream's range runs from the first sequence's first frame to the second sequence's last.
    // frameCount 5 is the 4 + 1 frames, and the empty Start and Stop added nothing.
    EXPECT_EQ(ULONGLONG(kBase), info.startTime);
    EXPECT_EQ(ULONGLONG(kBase + 61 * kSecond), info.endTime);
    EXPECT_EQ(5u, info.frameCount);
    EXPECT_EQ(2u, info.sequenceCount);
    EXPECT_EQ(0u, info.writing);
}

TEST_F(Archive, ChangeCounterMovesWhileASequenceGrows)
{
    ArchiveStreamInfo info{};
    ASSERT_EQ(S_OK, s->GetStreamInfo(stream, &info));
    // An empty stream reports 0 for both its start and end times.
    EXPECT_EQ(0u, info.startTime);
    EXPECT_EQ(0u, info.endTime);
    ULONGLONG last = info.sequenceChangeCounter;
    CComPtr<IArchiveWriter> writer;
    ASSERT_EQ(S_OK, s->CreateWriter(stream, &writer));
    ASSERT_EQ(S_OK, writer->Start(ULONGLONG(kBase)));
    ASSERT_EQ(S_OK, s->GetStreamInfo(stream, &info));
    // Start alone moves the counter and sets `writing`, before any frame has been written.
    EXPECT_NE(last, info.sequenceChangeCounter);
    EXPECT_EQ(1u, info.writing);
    for (int i = 0; i < 3; ++i) {
        last = info.sequenceChangeCounter;
        const LONGLONG t = kBase + i * kFrame;
        ASSERT_EQ(S_OK, writer->BeginSample(t, t, 0));
        ASSERT_EQ(S_OK, writer->Blob(int(keyFrame), nullptr, 0));
        ASSERT_EQ(S_OK, writer->EndSample());
        // The sample reaches the index right after EndSample returns.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        do {
            ASSERT_EQ(S_OK, s->GetStreamInfo(stream, &info));
        } while (info.endTime != ULONGLONG(t) && std::chrono::steady_clock::now() < until);
        // Each sample moves the counter and updates the sequence's last frame time while the
        // writer is still started.
        EXPECT_NE(last, info.sequenceChangeCounter);
        EXPECT_EQ(ULONGLONG(t), info.endTime);
        ArchiveSequenceRecord seq{};
        DWORD n = 0;
        ASSERT_EQ(S_OK, obj->GetSequences(&seq, 1, &n));
        EXPECT_EQ(ULONGLONG(t), seq.lastFrameTime);
    }
    // Reading changes nothing.
    last = info.sequenceChangeCounter;
    ASSERT_EQ(S_OK, s->GetStreamInfo(stream, &info));
    // A GetStreamInfo call with no writing between leaves the counter unchanged, so polling
    // callers can use it to tell whether anything changed.
    EXPECT_EQ(last, info.sequenceChangeCounter);
    ASSERT_EQ(S_OK, writer->Stop());
    ASSERT_EQ(S_OK, s->GetStreamInfo(stream, &info));
    EXPECT_NE(last, info.sequenceChangeCounter);
    EXPECT_EQ(0u, info.writing);
}

TEST_F(Archive, RangeSizes)
{
    CComPtr<IArchiveRangeInfo> range;
    ASSERT_EQ(S_OK, obj.QueryInterface(&range));
    LONGLONG size = -1;
    ASSERT_EQ(S_OK, range->GetRangeSize(0, ~0ULL, &size));
    // With no frames, the whole range (0 to ~0ULL) has size 0, and the call still succeeds.
    EXPECT_EQ(0, size);
    const auto times = run(kBase, 10);
    record(times, 5, 5000);
    ASSERT_EQ(S_OK, range->GetRangeSize(0, ~0ULL, &size));
    const LONGLONG all = size;
    // Ten payloads of 5000 bytes plus each frame's other records, so the total is above 50000.
    EXPECT_GT(all, 10 * 5000);
    ASSERT_EQ(S_OK, range->GetRangeSize(ULONGLONG(times[2]), ULONGLONG(times[4]), &size));
    // Frames 2 to 4 are three of ten frames. They carry no key mark (marks sit on 0 and 5), which
    // is why a small tolerance of 40 bytes is allowed instead of an exact 3/10.
    EXPECT_NEAR(double(all) * 3 / 10, double(size), 40.0);
    ASSERT_EQ(S_OK, range->GetRangeSize(ULONGLONG(times[5]), ~0ULL, &size));
    // Frames 5 to 9 and frames 0 to 4 each hold one key mark and the same payload sizes, so the
    // second half is exactly half of the total.
    EXPECT_EQ(all / 2, size);
    ASSERT_EQ(S_OK, range->GetRangeSize(ULONGLONG(times[9]) + 1, ~0ULL, &size));
    EXPECT_EQ(0, size);
    ASSERT_EQ(S_OK, range->GetRangeSize(0, ULONGLONG(times[0]) - 1, &size));
    EXPECT_EQ(0, size);
    // A start after the end is refused rather than read as an empty range.
    EXPECT_EQ(E_INVALIDARG, range->GetRangeSize(10, 5, &size));
    EXPECT_EQ(E_POINTER, range->GetRangeSize(0, 5, nullptr));
}

TEST_F(Archive, StatisticsMove)
{
    CRewindStorageStats before{};
    // Only differences from `before` are compared for the counters that are checked that way.
    ASSERT_EQ(S_OK, s->GetStorageStats(storage, &before));
    record(run(kBase, 25), 5, 20000);
    auto reader = openReader(s, stream);
    for (int i = 0; i < 10; ++i) {
        LONGLONG found = 0;
        ASSERT_EQ(S_OK, reader->FindFrame(kBase + i * kFrame, 1, &found, nullptr, nullptr, nullptr, 0));
        const BYTE *bytes = nullptr;
        DWORD length = 0;
        ASSERT_EQ(S_OK, reader->ReadChannelData(video, &bytes, &length));
        reader->ReleaseFrame();
    }
    // A short pause before sampling, after which both rate figures are expected to be above zero.
    QThread::msleep(60);
    CRewindStorageStats after{};
    ASSERT_EQ(S_OK, s->GetStorageStats(storage, &after));
    EXPECT_EQ(25u, after.totalFramesWritten - before.totalFramesWritten);
    EXPECT_GT(after.totalBytesWritten, 25u * 20000u);
    EXPECT_EQ(10u, after.totalFramesReaded - before.totalFramesReaded);
    EXPECT_GT(after.totalBytesReaded, 10u * 20000u);
    EXPECT_GE(after.dataSizeOnDisk, 25u * 20000u);
    EXPECT_GT(after.currWriteFramesRate, 0.0);
    EXPECT_GT(after.currReadBytesRate, 0.0);
    // One page counted per frame: 25 frames give 25.
    EXPECT_EQ(25u, after.totalFATPagesWritten - before.totalFATPagesWritten);
    EXPECT_EQ(kNotFound, s->GetStorageStats(GUID_NULL, &after));
    EXPECT_EQ(E_POINTER, s->GetStorageStats(storage, nullptr));
}

TEST_F(Archive, PersistsAcrossReopenInStableOrder)
{
    GUID second{}, other{};
    ASSERT_EQ(S_OK, createStorage(s, QStringLiteral("Second"), &second));
    // The last argument sets the stream type, which is read back as 7 below. The fixture's stream,
    // made without it, reads back as type 3.
    ASSERT_EQ(S_OK, createStream(s, storage, QStringLiteral("Cam2"), &other, 7));
    record(run(kBase, 5));
    ArchiveStreamRecord rec{};
    ASSERT_EQ(S_OK, obj->ReadRecord(&rec));
    CComPtr<IAttributeStore> store;
    ASSERT_EQ(S_OK, store.CoCreateInstance(CLSID_AttributeStore));
    // FALSE binds to the bytes already in the record without formatting them. The attribute tests
    // show that TRUE formats the block.
    ASSERT_EQ(S_OK, store->Bind(rec.attributes, 4096, FALSE));
    const GUID major = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    ASSERT_EQ(S_OK, store->SetGUID(u"MediaType_MajorType", major));
    // The changed attribute bytes reach storage only through WriteRecord. The second argument must
    // be 0 (RefusesBadInput shows 1 refused).
    ASSERT_EQ(S_OK, obj->WriteRecord(&rec, 0));
    // Drop every object so the archive is opened from disk again.
    obj.Release();
    s.Release();
    s.Attach(server().Detach());
    ASSERT_TRUE(s);
    DWORD count = 0;
    ASSERT_EQ(S_OK, s->GetStorageCount(&count));
    ASSERT_EQ(2u, count);
    ArchiveStorageRecord list[2] = {};
    DWORD n = 0;
    ASSERT_EQ(S_OK, s->GetStorages(list, 2, &n));
    // After the reopen, storages and streams come back in the order they were made, with their
    // names and types.
    EXPECT_EQ(storage, list[0].storageId);
    EXPECT_EQ(QStringLiteral("Main"), name(list[0].name));
    EXPECT_EQ(second, list[1].storageId);
    ArchiveStreamHead heads[2] = {};
    ASSERT_EQ(S_OK, s->GetStreams(storage, heads, 2, &n));
    ASSERT_EQ(2u, n);
    EXPECT_EQ(stream, heads[0].streamId);
    EXPECT_EQ(3u, heads[0].streamType);
    EXPECT_EQ(QStringLiteral("Main"), name(heads[0].storageName));
    EXPECT_EQ(other, heads[1].streamId);
    EXPECT_EQ(7u, heads[1].streamType);
    EXPECT_EQ(QStringLiteral("Cam2"), name(heads[1].name));
    ASSERT_EQ(S_OK, s->OpenStream(stream, &obj));
    ArchiveStreamRecord again{};
    ASSERT_EQ(S_OK, obj->ReadRecord(&again));
    CComPtr<IAttributeStore> reread;
    ASSERT_EQ(S_OK, reread.CoCreateInstance(CLSID_AttributeStore));
    ASSERT_EQ(S_OK, reread->Bind(again.attributes, 4096, FALSE));
    GUID value{};
    ASSERT_EQ(S_OK, reread->GetGUID(u"MediaType_MajorType", &value));
    EXPECT_EQ(major, value);
    // Starts at 9 so the check below shows that FindChannel wrote the flag.
    BYTE flag = 9;
    DWORD id = 0;
    ASSERT_EQ(S_OK, obj->FindChannel(CComBSTR(QStringLiteral("KeyFrame")), &flag, &id));
    // The channel id made in SetUp survives the reopen unchanged.
    EXPECT_EQ(keyFrame, id);
    EXPECT_EQ(1, flag);
    ArchiveStreamInfo info{};
    ASSERT_EQ(S_OK, s->GetStreamInfo(stream, &info));
    EXPECT_EQ(5u, info.frameCount);
    // Deleting the first storage keeps the order of the rest.
    ASSERT_EQ(S_OK, s->DeleteStorage(storage));
    ASSERT_EQ(S_OK, s->GetStorages(list, 2, &n));
    ASSERT_EQ(1u, n);
    EXPECT_EQ(second, list[0].storageId);
    // Deleting a storage takes its streams with it. A second delete of the same storage reports
    // kNotFound.
    EXPECT_EQ(kNotFound, s->GetStreamInfo(stream, &info));
    EXPECT_EQ(kNotFound, s->DeleteStorage(storage));
}

TEST_F(Archive, ReadinessAfterStartUpTime)
{
    // Sets up the server again with 300 as a second argument. The checks expect E_PENDING at
    // first, then S_OK within ten seconds and no sooner than 250 ms after the loop starts.
    useRoot(root, 300);
    auto late = server();
    ASSERT_TRUE(late);
    EXPECT_EQ(E_PENDING, late->IsReady());
    const auto start = std::chrono::steady_clock::now();
    while (late->IsReady() == E_PENDING &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
        QThread::msleep(10);
    EXPECT_EQ(S_OK, late->IsReady());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
}

TEST_F(Archive, ChannelsByName)
{
    BYTE flag = 0;
    DWORD id = 0;
    EXPECT_EQ(kNotFound, obj->FindChannel(CComBSTR(QStringLiteral("Nope")), &flag, &id));
    DWORD again = 0;
    // Making a channel whose name already exists gives S_FALSE and the existing id, not a second
    // channel.
    EXPECT_EQ(S_FALSE, obj->CreateChannel(CComBSTR(QStringLiteral("KeyFrame")), 0, &again));
    EXPECT_EQ(keyFrame, again);
    ASSERT_EQ(S_OK, obj->FindChannel(CComBSTR(QStringLiteral("Video_H264")), &flag, &id));
    EXPECT_EQ(video, id);
    EXPECT_EQ(0, flag);
    EXPECT_EQ(E_POINTER, obj->FindChannel(nullptr, &flag, &id));
    EXPECT_EQ(E_POINTER, obj->CreateChannel(CComBSTR(QStringLiteral("X")), 0, nullptr));
    // Channel names must be 1 to 255 units long: empty and 256-unit names are refused, and a
    // 255-unit name is accepted.
    EXPECT_EQ(E_INVALIDARG, obj->CreateChannel(CComBSTR(QString()), 0, &id));
    EXPECT_EQ(E_INVALIDARG, obj->CreateChannel(CComBSTR(QString(256, QLatin1Char('x'))), 0, &id));
    EXPECT_EQ(S_OK, obj->CreateChannel(CComBSTR(QString(255, QLatin1Char('x'))), 0, &id));
    // Channels belong to their stream.
    GUID other{};
    ASSERT_EQ(S_OK, createStream(s, storage, QStringLiteral("Other"), &other));
    CComPtr<IArchiveStream> otherObj;
    ASSERT_EQ(S_OK, s->OpenStream(other, &otherObj));
    // A channel made on one stream is not found through another stream of the same storage.
    EXPECT_EQ(kNotFound, otherObj->FindChannel(CComBSTR(QStringLiteral("KeyFrame")), &flag, &id));
}

TEST_F(Archive, RefusesBadInput)
{
    ArchiveStorageRecord rec{};
    DWORD n = 0;
    EXPECT_EQ(E_POINTER, s->GetStorages(nullptr, 1, &n));
    EXPECT_EQ(E_POINTER, s->GetStorages(&rec, 1, nullptr));
    // One storage exists and there is room for one, so the call gives S_OK.
    EXPECT_EQ(S_OK, s->GetStorages(&rec, 1, &n));
    EXPECT_EQ(kMoreData, s->GetStorages(nullptr, 0, &n));
    EXPECT_EQ(0u, n);
    EXPECT_EQ(E_POINTER, s->GetStorageCount(nullptr));
    EXPECT_EQ(E_POINTER, s->CreateStorage(nullptr, nullptr));
    EXPECT_EQ(E_POINTER, s->CreateStream(nullptr, nullptr));
    EXPECT_EQ(E_POINTER, s->GetMemoryStatus(nullptr));
    EXPECT_EQ(E_POINTER, s->GetDriveMask(nullptr));
    EXPECT_EQ(E_POINTER, s->OpenStream(stream, nullptr));
    EXPECT_EQ(E_POINTER, s->CreateWriter(stream, nullptr));
    EXPECT_EQ(E_POINTER, s->CreateReader(nullptr));
    EXPECT_EQ(E_POINTER, s->GetStreamInfo(stream, nullptr));
    CComPtr<IArchiveStream> none;
    EXPECT_EQ(kNotFound, s->OpenStream(GUID_NULL, &none));
    EXPECT_EQ(nullptr, none.p);
    CComPtr<IArchiveWriter> nowriter;
    EXPECT_EQ(kNotFound, s->CreateWriter(GUID_NULL, &nowriter));
    EXPECT_EQ(kNotFound, s->DeleteStream(GUID_NULL));
    EXPECT_EQ(kNotFound, s->GetStreamCount(GUID_NULL, &n));
    LONGLONG a = 0, b = 0, c = 0;
    BSTR driveName = nullptr;
    // With one configured drive (mask 1), indexes 5 and -1 are both refused.
    EXPECT_EQ(E_INVALIDARG, s->GetDriveInfo(5, &a, &b, &c, &driveName));
    EXPECT_EQ(E_INVALIDARG, s->GetDriveInfo(-1, &a, &b, &c, &driveName));
    EXPECT_EQ(kNotFound, s->GetStoragePart(GUID_NULL, 0, &a, &driveName));

    // Names: 255 units fit, 256 do not; a duplicate storage or stream name is refused.
    GUID id{};
    EXPECT_EQ(S_OK, createStorage(s, QString(255, QLatin1Char('s')), &id));
    // Every unit of `name` is set to 'n', leaving no terminator. Version and size are set to
    // values that would pass, so only the name can cause the refusal.
    auto block = std::make_unique<CreateStorageBlock>();
    std::memset(block.get(), 0, sizeof *block);
    for (auto &u : block->name)
        u = u'n';
    block->version = 1;
    block->size = 1LL << 30;
    EXPECT_EQ(E_INVALIDARG, s->CreateStorage(block.get(), nullptr));
    EXPECT_EQ(E_INVALIDARG, createStorage(s, QString(), &id));
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS), createStorage(s, QStringLiteral("Main"), &id));
    // The fourth argument is the size: 1000 bytes is refused. The fifth picks the drive, and index
    // 3 is not configured here.
    EXPECT_EQ(E_INVALIDARG, createStorage(s, QStringLiteral("Small"), &id, 1000));
    EXPECT_EQ(E_INVALIDARG, createStorage(s, QStringLiteral("NoDrive"), &id, 1LL << 30, 3));
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS),
              createStream(s, storage, QStringLiteral("Cam1"), &id));
    EXPECT_EQ(kNotFound, createStream(s, GUID_NULL, QStringLiteral("Cam9"), &id));
    // A stream type of 0 is refused.
    EXPECT_EQ(E_INVALIDARG, createStream(s, storage, QStringLiteral("Cam9"), &id, 0));

    // Writer state and arguments.
    CComPtr<IArchiveWriter> writer;
    ASSERT_EQ(S_OK, s->CreateWriter(stream, &writer));
    // Calls must follow the order Start, BeginSample, Data or Blob, then EndSample. Any call out
    // of that order gives E_NOT_VALID_STATE.
    EXPECT_EQ(E_NOT_VALID_STATE, writer->BeginSample(kBase, kBase, 0));
    ASSERT_EQ(S_OK, writer->Start(ULONGLONG(kBase)));
    EXPECT_EQ(E_NOT_VALID_STATE, writer->EndSample());
    // With no sample open, the state check comes first, so a null buffer of length 0 gives
    // E_NOT_VALID_STATE.
    EXPECT_EQ(E_NOT_VALID_STATE, writer->Data(int(video), nullptr, 0));
    // A negative time and a flag of 5 are refused while no sample is open. The sample begun next
    // then makes a nested BeginSample a state error.
    EXPECT_EQ(E_INVALIDARG, writer->BeginSample(-1, -1, 0));
    EXPECT_EQ(E_INVALIDARG, writer->BeginSample(kBase, kBase, 5));
    ASSERT_EQ(S_OK, writer->BeginSample(kBase, kBase, 0));
    EXPECT_EQ(E_NOT_VALID_STATE, writer->BeginSample(kBase, kBase, 0));
    EXPECT_EQ(E_POINTER, writer->Data(int(video), nullptr, 4));
    // Channel 999 was never made, and 0 is not a channel id, so both are refused as invalid
    // arguments.
    EXPECT_EQ(E_INVALIDARG, writer->Data(999, reinterpret_cast<const BYTE *>("abcd"), 4));
    EXPECT_EQ(E_INVALIDARG, writer->Data(0, reinterpret_cast<const BYTE *>("abcd"), 4));
    EXPECT_EQ(S_OK, writer->Data(int(video), reinterpret_cast<const BYTE *>("abcd"), 4));
    // A channel takes one data record per sample; a second one gives ERROR_ALREADY_EXISTS.
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS),
              writer->Data(int(video), reinterpret_cast<const BYTE *>("x"), 1));
    EXPECT_EQ(S_OK, writer->EndSample());
    // A second writer cannot record into the same stream at once.
    CComPtr<IArchiveWriter> second;
    ASSERT_EQ(S_OK, s->CreateWriter(stream, &second));
    // While the first writer is started, both a second writer's Start and deleting the stream or
    // its storage fail with the same code. Once the first writer stops, the second may start.
    EXPECT_EQ(HRESULT_FROM_WIN32(32), second->Start(ULONGLONG(kBase)));
    EXPECT_EQ(HRESULT_FROM_WIN32(32), s->DeleteStream(stream));
    EXPECT_EQ(HRESULT_FROM_WIN32(32), s->DeleteStorage(storage));
    ASSERT_EQ(S_OK, writer->Stop());
    EXPECT_EQ(S_OK, second->Start(ULONGLONG(kBase)));
    EXPECT_EQ(S_OK, second->Stop());
    // A lock that cannot even be opened (a folder in its place here, a file system turned read-only
    // by an error on a station) is the disk's failure, not another writer's.
    QDirIterator folders(root, {nyx::com::toQUuid(stream).toString(QUuid::WithoutBraces).toUpper()},
                         QDir::Dirs, QDirIterator::Subdirectories);
    ASSERT_TRUE(folders.hasNext());
    const QString lockFile = folders.next() + QStringLiteral("/writer.lock");
    ASSERT_TRUE(QFile::remove(lockFile) && QDir().mkdir(lockFile));
    // With a folder in the lock's place, Start gives a different code from the busy one above.
    // Once the folder is removed, Start works again.
    EXPECT_EQ(HRESULT_FROM_WIN32(29), second->Start(ULONGLONG(kBase)));
    ASSERT_TRUE(QDir().rmdir(lockFile));
    EXPECT_EQ(S_OK, second->Start(ULONGLONG(kBase)));
    EXPECT_EQ(S_OK, second->Stop());

    // Records must name the stream they are written to.
    ArchiveStreamRecord record{};
    ASSERT_EQ(S_OK, obj->ReadRecord(&record));
    // A record must be written back with 0 as its second argument and with its own stream's id.
    EXPECT_EQ(E_INVALIDARG, obj->WriteRecord(&record, 1));
    ArchiveStreamRecord foreign = record;
    foreign.head.streamId = GUID_NULL;
    EXPECT_EQ(E_INVALIDARG, obj->WriteRecord(&foreign, 0));
    EXPECT_EQ(E_POINTER, obj->WriteRecord(nullptr, 0));
    EXPECT_EQ(E_POINTER, obj->ReadRecord(nullptr));
    EXPECT_EQ(E_POINTER, obj->GetHeader(nullptr));
}

TEST_F(Archive, DrivesAndFigures)
{
    ULONGLONG mask = 0;
    ASSERT_EQ(S_OK, s->GetDriveMask(&mask));
    // With no drive file, only drive 0 exists (mask 1), and it is named "A:".
    EXPECT_EQ(1u, mask);
    LONGLONG size = 0, freeSize = 0, used = 0;
    CComBSTR driveName;
    ASSERT_EQ(S_OK, s->GetDriveInfo(0, &size, &freeSize, &used, &driveName));
    EXPECT_GT(size, 0);
    EXPECT_GT(freeSize, 0);
    EXPECT_LE(freeSize + used, size);
    EXPECT_EQ(QStringLiteral("A:"), driveName.toQString());
    LONGLONG part = 0;
    CComBSTR partName;
    ASSERT_EQ(S_OK, s->GetStoragePart(storage, 0, &part, &partName));
    // The fixture's storage lies wholly on drive 0, and its part there is 1 GiB.
    EXPECT_EQ(1LL << 30, part);
    EXPECT_EQ(QStringLiteral("A:"), partName.toQString());
    CRewindMemoryStatus memory{};
    ASSERT_EQ(S_OK, s->GetMemoryStatus(&memory));
    EXPECT_GT(memory.totalPhysMemory, 0u);
    EXPECT_LE(memory.availPhysMemory, memory.totalPhysMemory);
    EXPECT_GT(memory.availProcessAddressSpace, 0u);
    ArchiveMinimumSizeRecord minimum{};
    ASSERT_EQ(S_OK, s->GetMinimumStorageSize(&minimum));
    EXPECT_GT(minimum.minimumSize, 0);
    // The size of one minimum-size record must be 120, as checked here.
    EXPECT_EQ(120u, minimum.recordSize);
}

TEST_F(Archive, ConcurrentCallsFromManyThreads)
{
    // A recorder, a player, the updaters' polling and storage management, all at once on one server.
    std::atomic<bool> stop{false};
    // The threads only count failures. The main thread checks the count once all of them have been
    // joined.
    std::atomic<int> failures{0};
    std::atomic<LONGLONG> written{0};
    std::thread recorder([&] {
        CComPtr<IArchiveWriter> writer;
        if (FAILED(s->CreateWriter(stream, &writer)) || FAILED(writer->Start(ULONGLONG(kBase))))
            ++failures;
        // 400 frames of 3000 bytes, with a key mark on every tenth. `written` records how far the
        // recorder got.
        for (LONGLONG i = 0; i < 400; ++i) {
            const LONGLONG t = kBase + i * kFrame;
            const auto bytes = payload(i, 3000);
            if (FAILED(writer->BeginSample(t, t, 0)) ||
                FAILED(writer->Data(int(video), bytes.data(), 3000)) ||
                (i % 10 == 0 && FAILED(writer->Blob(int(keyFrame), nullptr, 0))) ||
                FAILED(writer->EndSample()))
                ++failures;
            written = i + 1;
        }
        if (FAILED(writer->Stop()))
            ++failures;
    });
    std::atomic<LONGLONG> played{0};
    // Reads each frame in order while it is still being written, and retries whenever it is not
    // visible yet. A 30-second deadline keeps a stalled recorder from hanging the test.
    std::thread player([&] {
        auto reader = openReader(s, stream);
        LONGLONG next = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (next < 400 && std::chrono::steady_clock::now() < deadline) {
            LONGLONG found = 0;
            if (reader->FindFrameInRange(kBase + next * kFrame, INT64_MAX, 1, &found, nullptr, 0) != S_OK) {
                std::this_thread::yield();
                continue;
            }
            const BYTE *bytes = nullptr;
            DWORD length = 0;
            const auto want = payload(next, 3000);
            // The frame found must be exactly the next one, so frames must become visible in order
            // with none skipped.
            if (found != kBase + next * kFrame || FAILED(reader->ReadChannelData(video, &bytes, &length)) ||
                length != 3000 || std::memcmp(bytes, want.data(), 3000) != 0)
                ++failures;
            reader->ReleaseFrame();
            played = ++next;
        }
    });
    std::thread poller([&] {
        while (!stop) {
            ArchiveStreamInfo info{};
            CRewindStorageStats stats{};
            ArchiveSequenceRecord seq[4] = {};
            DWORD n = 0;
            LONGLONG size = 0;
            CComPtr<IArchiveRangeInfo> range;
            // Does the polling that the readers of stream figures do, over and over, until `stop`
            // is set.
            if (FAILED(s->GetStreamInfo(stream, &info)) || FAILED(s->GetStorageStats(storage, &stats)) ||
                FAILED(obj->GetSequences(seq, 4, &n)) || FAILED(obj.QueryInterface(&range)) ||
                FAILED(range->GetRangeSize(0, ~0ULL, &size)))
                ++failures;
        }
    });
    std::thread manager([&] {
        for (int i = 0; i < 20 && !stop; ++i) {
            GUID other{};
            // Creates and deletes a stream in the same storage that is being recorded to, twenty
            // times.
            if (FAILED(createStream(s, storage, QStringLiteral("Temp%1").arg(i), &other)) ||
                FAILED(s->DeleteStream(other)))
                ++failures;
        }
    });
    recorder.join();
    player.join();
    manager.join();
    // `stop` is set only after the other three threads have ended, so the poller runs for their
    // whole lifetime.
    stop = true;
    poller.join();
    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(400, written.load());
    // The player reached every frame before its deadline.
    EXPECT_EQ(400, played.load());
}

TEST(ArchiveDrives, ConfiguredDrivesHaveStableNumbers)
{
    const QString root = tundra::test::freshDir(QStringLiteral("drives"));
    QFile file(root + QStringLiteral("/drives.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Each line maps a drive name to a path; the '#' line is a comment. Two drives result, so the
    // mask below is 3 (bits 0 and 1).
    file.write("C:=c\n# comment\nE:=" + (root + QStringLiteral("/e")).toUtf8() + "\n");
    file.close();
    useRoot(root);
    auto s = server();
    ULONGLONG mask = 0;
    ASSERT_EQ(S_OK, s->GetDriveMask(&mask));
    EXPECT_EQ(3u, mask);
    GUID id{};
    // The fifth argument 1 puts the storage on drive 1, E:. Part 0 on C: is then reported with
    // size 0, and part 1 on E: with the full 1 GiB.
    ASSERT_EQ(S_OK, createStorage(s, QStringLiteral("OnE"), &id, 1LL << 30, 1));
    LONGLONG size = 0;
    CComBSTR onC, onE;
    ASSERT_EQ(S_OK, s->GetStoragePart(id, 0, &size, &onC));
    EXPECT_EQ(0, size);
    EXPECT_EQ(QStringLiteral("C:"), onC.toQString());
    ASSERT_EQ(S_OK, s->GetStoragePart(id, 1, &size, &onE));
    EXPECT_EQ(1LL << 30, size);
    EXPECT_EQ(QStringLiteral("E:"), onE.toQString());
    // The storage's folder, named by its upper-case id, is created under the path configured for
    // E:.
    EXPECT_TRUE(
        QDir(root + QStringLiteral("/e/") + nyx::com::toQUuid(id).toString(QUuid::WithoutBraces).toUpper())
            .exists());
}

TEST_F(Archive, FaultInjectionAndShortLists)
{
    // A count of 1 fails only the next call. Without a count, the fault stays until clear(), as
    // the two IsReady calls show.
    nyx::archive::faults::fail(Operation::GetStorageCount, E_OUTOFMEMORY, 1);
    DWORD count = 0;
    EXPECT_EQ(E_OUTOFMEMORY, s->GetStorageCount(&count));
    EXPECT_EQ(S_OK, s->GetStorageCount(&count));
    nyx::archive::faults::fail(Operation::IsReady, E_NOINTERFACE);
    EXPECT_EQ(E_NOINTERFACE, s->IsReady());
    EXPECT_EQ(E_NOINTERFACE, s->IsReady());
    nyx::archive::faults::fail(Operation::WriterEndSample, E_FAIL, 1);
    CComPtr<IArchiveWriter> writer;
    ASSERT_EQ(S_OK, s->CreateWriter(stream, &writer));
    ASSERT_EQ(S_OK, writer->Start(ULONGLONG(kBase)));
    ASSERT_EQ(S_OK, writer->BeginSample(kBase, kBase, 0));
    EXPECT_EQ(E_FAIL, writer->EndSample());
    // After the injected failure, the sample is still open, so a second EndSample closes it.
    ASSERT_EQ(S_OK, writer->EndSample());
    nyx::archive::faults::clear();
    EXPECT_EQ(S_OK, s->IsReady());

    GUID second{};
    ASSERT_EQ(S_OK, createStream(s, storage, QStringLiteral("Cam2"), &second));
    // Limits list calls to one record. Unlike a short capacity, this still gives S_OK with `n` =
    // 1. Passing -1 lifts the limit.
    nyx::archive::faults::shortLists(1);
    ArchiveStreamHead heads[2] = {};
    DWORD n = 9;
    EXPECT_EQ(S_OK, s->GetStreams(storage, heads, 2, &n));
    EXPECT_EQ(1u, n);
    EXPECT_EQ(stream, heads[0].streamId);
    nyx::archive::faults::shortLists(-1);
    EXPECT_EQ(S_OK, s->GetStreams(storage, heads, 2, &n));
    EXPECT_EQ(2u, n);
}

TEST_F(Archive, DamagedSegmentIsReportedAndSkipped)
{
    // Six frames, each with a key mark (keyEvery 1), so each frame holds the same records and
    // sizes.
    record(run(kBase, 6), 1, 4000);
    // Flip bytes inside the third frame's payload.
    QDirIterator it(root, {QStringLiteral("seg-*.dat")}, QDir::Files, QDirIterator::Subdirectories);
    ASSERT_TRUE(it.hasNext());
    QFile seg(it.next());
    ASSERT_TRUE(seg.open(QIODevice::ReadWrite));
    // Splits the first segment file into six equal parts, taking it to hold these six frames. An
    // offset of 100 bytes into the third part then lands inside frame 2.
    const qint64 frameSize = seg.size() / 6;
    seg.seek(2 * frameSize + 100);
    seg.write("garbage!");
    seg.close();
    auto reader = openReader(s, stream);
    LONGLONG found = 0;
    const BYTE *bytes = nullptr;
    DWORD length = 0;
    // Finding the damaged frame still succeeds. The damage shows only when its data is read, as a
    // specific error, and the next frame reads normally.
    ASSERT_EQ(S_OK, reader->FindFrame(kBase + 2 * kFrame, 1, &found, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(HRESULT_FROM_WIN32(1392), reader->ReadChannelData(video, &bytes, &length));
    reader->ReleaseFrame();
    ASSERT_EQ(S_OK, reader->FindFrame(kBase + 3 * kFrame, 1, &found, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(S_OK, reader->ReadChannelData(video, &bytes, &length));
    EXPECT_EQ(4000u, length);
}

TEST(ArchiveIndex, DamagedIndexFailsOnlyItsStorage)
{
    const QString root = tundra::test::freshDir(QStringLiteral("damagedindex"));
    useRoot(root);
    GUID bad{}, good{}, badStream{}, goodStream{};
    {
        auto s = server();
        ASSERT_EQ(S_OK, createStorage(s, QStringLiteral("Bad"), &bad));
        ASSERT_EQ(S_OK, createStorage(s, QStringLiteral("Good"), &good));
        ASSERT_EQ(S_OK, createStream(s, bad, QStringLiteral("A"), &badStream));
        ASSERT_EQ(S_OK, createStream(s, good, QStringLiteral("B"), &goodStream));
    }
    const QString badFolder =
        root + QStringLiteral("/drive-a/") + nyx::com::toQUuid(bad).toString(QUuid::WithoutBraces).toUpper();
    QDir(badFolder).removeRecursively();
    QDir().mkpath(badFolder);
    QFile index(badFolder + QStringLiteral("/index.db"));
    ASSERT_TRUE(index.open(QIODevice::WriteOnly));
    // An index of 8192 'x' bytes, in place of the storage's real index.
    index.write(QByteArray(8192, 'x'));
    index.close();
    auto s = server();
    ArchiveStreamInfo info{};
    // Only the damaged storage's stream fails. The other stream works, and both storages are still
    // counted.
    EXPECT_TRUE(FAILED(s->GetStreamInfo(badStream, &info)));
    EXPECT_EQ(S_OK, s->GetStreamInfo(goodStream, &info));
    DWORD count = 0;
    EXPECT_EQ(S_OK, s->GetStorageCount(&count));
    EXPECT_EQ(2u, count);
}

TEST(AttributeStore, FormatsSetsAndGets)
{
    BYTE block[4096];
    // 0xAB bytes form no valid block, so binding without formatting must refuse them.
    std::memset(block, 0xAB, sizeof block);
    CComPtr<IAttributeStore> store;
    ASSERT_EQ(S_OK, store.CoCreateInstance(CLSID_AttributeStore));
    EXPECT_EQ(E_NOT_VALID_STATE, store->SetDouble(u"x", 1.0));
    EXPECT_EQ(E_INVALIDARG, store->Bind(block, 4096, FALSE)); // foreign bytes
    // With formatting asked for, a length of 4095 is still refused, and a null block gives
    // E_POINTER.
    EXPECT_EQ(E_INVALIDARG, store->Bind(block, 4095, TRUE));
    EXPECT_EQ(E_POINTER, store->Bind(nullptr, 4096, TRUE));
    ASSERT_EQ(S_OK, store->Bind(block, 4096, TRUE));
    UINT32 count = 9;
    ASSERT_EQ(S_OK, store->GetCount(&count));
    EXPECT_EQ(0u, count);
    const GUID g = {0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};
    ASSERT_EQ(S_OK, store->SetGUID(u"MediaType_Subtype", g));
    ASSERT_EQ(S_OK, store->SetDouble(u"FrameRate", 25.0));
    const BYTE fmt[18] = {1, 0, 2, 0};
    ASSERT_EQ(S_OK, store->SetBlob(u"AudioFormat", fmt, sizeof fmt));
    ASSERT_EQ(S_OK, store->SetBlob(u"Empty", nullptr, 0));
    // Setting a name again replaces its value, so the count stays at four.
    ASSERT_EQ(S_OK, store->SetDouble(u"FrameRate", 50.0)); // replaces
    ASSERT_EQ(S_OK, store->GetCount(&count));
    EXPECT_EQ(4u, count);
    // A second store over the same bytes sees the values.
    CComPtr<IAttributeStore> other;
    ASSERT_EQ(S_OK, other.CoCreateInstance(CLSID_AttributeStore));
    // A second store bound to the same array reads what the first wrote, so values live in the
    // caller's bytes and not in the store.
    ASSERT_EQ(S_OK, other->Bind(block, 4096, FALSE));
    GUID got{};
    ASSERT_EQ(S_OK, other->GetGUID(u"MediaType_Subtype", &got));
    EXPECT_EQ(g, got);
    double rate = 0;
    ASSERT_EQ(S_OK, other->GetDouble(u"FrameRate", &rate));
    EXPECT_EQ(50.0, rate);
    UINT32 size = 0;
    ASSERT_EQ(S_OK, other->GetBlobSize(u"AudioFormat", &size));
    EXPECT_EQ(18u, size);
    BYTE out[18] = {};
    BYTE small[4] = {};
    // A buffer too small for the blob gives E_NOT_SUFFICIENT_BUFFER. The full-size call below then
    // gets all 18 bytes.
    EXPECT_EQ(E_NOT_SUFFICIENT_BUFFER, other->GetBlob(u"AudioFormat", small, sizeof small, &size));
    ASSERT_EQ(S_OK, other->GetBlob(u"AudioFormat", out, sizeof out, &size));
    EXPECT_EQ(0, std::memcmp(fmt, out, sizeof out));
    ASSERT_EQ(S_OK, other->GetBlobSize(u"Empty", &size));
    EXPECT_EQ(0u, size);
    EXPECT_EQ(kNotFound, other->GetDouble(u"Missing", &rate));
    // A name holding a GUID cannot be read as a double.
    EXPECT_EQ(E_INVALIDARG, other->GetDouble(u"MediaType_Subtype", &rate)); // wrong kind
    EXPECT_EQ(E_POINTER, other->GetDouble(nullptr, &rate));
    EXPECT_EQ(E_POINTER, other->GetDouble(u"FrameRate", nullptr));
    std::u16string longName(256, u'k');
    EXPECT_EQ(E_INVALIDARG, other->SetDouble(longName.c_str(), 1.0));
    EXPECT_EQ(E_INVALIDARG, other->SetDouble(u"", 1.0));
    // A block too full for a value stays as it was.
    std::vector<BYTE> big(4000, 1);
    // The block already holds several entries, so 4000 more bytes do not fit. The refusal must
    // leave the existing FrameRate untouched.
    EXPECT_EQ(E_NOT_SUFFICIENT_BUFFER, other->SetBlob(u"Big", big.data(), UINT32(big.size())));
    ASSERT_EQ(S_OK, other->GetDouble(u"FrameRate", &rate));
    EXPECT_EQ(50.0, rate);
}

TEST(AttributeStore, CorruptBlocksFailCleanly)
{
    BYTE block[4096] = {};
    CComPtr<IAttributeStore> store;
    ASSERT_EQ(S_OK, store.CoCreateInstance(CLSID_AttributeStore));
    // An all-zero block reads as empty and takes values.
    ASSERT_EQ(S_OK, store->Bind(block, 4096, FALSE));
    double v = 0;
    EXPECT_EQ(kNotFound, store->GetDouble(u"FrameRate", &v));
    ASSERT_EQ(S_OK, store->SetDouble(u"FrameRate", 30.0));
    ASSERT_EQ(S_OK, store->SetBlob(u"VideoFormat", reinterpret_cast<const BYTE *>("0123456789"), 10));
    // Damage: an entry claiming more bytes than the block holds, then a wrong used size.
    BYTE damaged[4096];
    std::memcpy(damaged, block, sizeof damaged);
    std::uint32_t huge = 0x7FFFFFF0;
    // Writes 0x7FFFFFF0 four bytes past offset 16, which the comment above names as the entry's
    // claimed size. Bind must refuse the block rather than trust that size.
    std::memcpy(damaged + 16 + 4, &huge, 4);
    CComPtr<IAttributeStore> reader;
    ASSERT_EQ(S_OK, reader.CoCreateInstance(CLSID_AttributeStore));
    EXPECT_EQ(E_INVALIDARG, reader->Bind(damaged, 4096, FALSE));
    std::memcpy(damaged, block, sizeof damaged);
    std::uint32_t used = 5000;
    // Offset 8 is the used size that the comment above describes. 5000 is more than the 4096-byte
    // block, so Bind must refuse it.
    std::memcpy(damaged + 8, &used, 4);
    EXPECT_EQ(E_INVALIDARG, reader->Bind(damaged, 4096, FALSE));
    // Damage after binding is noticed by the next call.
    ASSERT_EQ(S_OK, reader->Bind(block, 4096, FALSE));
    // The bytes are changed after a successful Bind, so the store must check them again on each
    // call and not only when binding.
    block[16] = 9; // unknown entry type
    EXPECT_EQ(E_INVALIDARG, reader->GetDouble(u"FrameRate", &v));
    UINT32 size = 0;
    EXPECT_EQ(E_INVALIDARG, reader->GetBlobSize(u"VideoFormat", &size));
    // Random bytes never crash and never read past the block.
    std::srand(7);
    for (int round = 0; round < 2000; ++round) {
        BYTE noise[4096];
        // The first six bytes are fixed, bytes 6 to 63 random and the rest zero. The results are
        // ignored: the test passes if no round crashes or reads outside the block.
        std::memcpy(noise, "NYXA\x01\x00", 6);
        for (int i = 6; i < 64; ++i)
            noise[i] = BYTE(std::rand());
        std::memset(noise + 64, 0, sizeof noise - 64);
        if (SUCCEEDED(reader->Bind(noise, 4096, FALSE))) {
            reader->GetDouble(u"FrameRate", &v);
            reader->GetBlobSize(u"VideoFormat", &size);
        }
    }
}
} // namespace

// The frame checksum is CRC-32C whatever path computes it: stored frames stay readable.
TEST(FrameChecksum, MatchesTheBitwiseDefinition)
{
    // Processes each byte low bit first, shifting in the constant when the low bit is 1. Inverting
    // on entry and again on exit lets a previous result be passed as `crc` to continue over more
    // bytes.
    const auto reference = [](const std::uint8_t *data, std::size_t size, std::uint32_t crc) {
        crc = ~crc;
        for (std::size_t i = 0; i < size; ++i) {
            crc ^= data[i];
            for (int k = 0; k < 8; ++k)
                crc = (crc >> 1) ^ ((crc & 1) ? 0x82F63B78u : 0u);
        }
        return ~crc;
    };
    // The two-argument form uses the default start value. Checking a known result for the nine
    // digit characters ties every path to the same definition.
    EXPECT_EQ(0xE3069283u, nyx::archive::crc32c(reinterpret_cast<const std::uint8_t *>("123456789"), 9));
    // One extra byte, so that `bytes.data() + 1` can start every check at an odd address with
    // `size` bytes still available.
    const auto bytes = payload(3, 120001);
    std::vector<std::uint8_t> copy(120001);
    // Sizes include empty, one byte and the neighbours of 12288. Each is run with three start
    // values, so chaining from any start is checked.
    for (std::size_t size : {0, 1, 8, 4095, 12287, 12288, 12289, 36871, 102400, 120000}) {
        for (std::uint32_t start : {0u, 0xFFFFFFFFu, 0x1234567u}) {
            const std::uint32_t expected = reference(bytes.data() + 1, size, start);
            EXPECT_EQ(expected, nyx::archive::crc32c(bytes.data() + 1, size, start))
                << size << " bytes from " << start;
            EXPECT_EQ(expected, nyx::archive::crc32cSoftware(bytes.data() + 1, size, start))
                << size << " bytes from " << start;
            // The copying form, to an odd address, stores exactly the bytes it checks.
            std::fill(copy.begin(), copy.end(), std::uint8_t(0xA5));
            EXPECT_EQ(expected, nyx::archive::crc32cCopy(copy.data() + 1, bytes.data() + 1, size, start))
                << size << " bytes from " << start;
            EXPECT_TRUE(
                std::equal(bytes.begin() + 1, bytes.begin() + 1 + std::ptrdiff_t(size), copy.begin() + 1));
            EXPECT_EQ(0xA5, copy[0]);
            // When size is 120000, size + 1 is the buffer's length, so there is no trailing byte
            // to check.
            if (size + 1 < copy.size()) {
                EXPECT_EQ(0xA5, copy[size + 1]) << size;
            }
        }
    }
    // The CPU's instruction and the table agree on random data of random lengths, chained.
    std::mt19937 random(7);
    std::vector<std::uint8_t> noise(70000);
    for (auto &b : noise)
        b = static_cast<std::uint8_t>(random());
    for (int i = 0; i < 200; ++i) {
        // `from` stays below 1000, and `size` is below what remains after it, so every range lies
        // inside `noise`. A size of 0 may occur.
        const std::size_t from = random() % 1000, size = random() % (noise.size() - from);
        const std::uint32_t start = random();
        EXPECT_EQ(nyx::archive::crc32cSoftware(noise.data() + from, size, start),
                  nyx::archive::crc32c(noise.data() + from, size, start))
            << size << " bytes at " << from;
    }
    // Without the CPU instruction, crc32c and crc32cSoftware compared above take the same table
    // path. So the test prints a note instead of failing.
    if (!nyx::archive::crc32cHardware())
        std::printf("this CPU has no CRC-32C instruction: only the table path was checked\n");
}
