// A storage recorded far past its size is kept as a ring: the oldest segments make room for new ones,
// never one a reader is on (in this process or another), and the figures (StorageStats, archivectl
// info) are those of the files.

#include "archivetesthelpers.h"
#include "testenvironment.h"

#include "archive/archivefaults.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <random>
#include <set>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace archivetest;

namespace {
constexpr LONGLONG kStorageSize = 16LL << 20; // the smallest storage: segments of 2 MiB
constexpr LONGLONG kSegment = kStorageSize / 8;
constexpr std::size_t kSize = 20000;

// Bytes on the disk under the folder; segment bytes (file sizes) apart.
struct Usage
{
    qint64 disk = 0, segments = 0;
    int segmentFiles = 0;
};
Usage usage(const QString &folder)
{
    Usage u;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st
        {
        };
        if (::stat(QFile::encodeName(path).constData(), &st) == 0)
            u.disk += qint64(st.st_blocks) * 512;
        if (it.fileName().startsWith(QLatin1String("seg-"))) {
            u.segments += QFileInfo(path).size();
            ++u.segmentFiles;
        }
    }
    return u;
}

// Bytes of the files below the folder that are removed but still open in the process: the disk gives
// their space back only once they are closed.
qint64 removedButOpen(qint64 pid, const QString &folder)
{
    qint64 bytes = 0;
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QString &fd : QDir(fds).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        const QByteArray link = QFile::encodeName(fds + QLatin1Char('/') + fd);
        char target[4096];
        const ssize_t n = ::readlink(link.constData(), target, sizeof target - 1);
        if (n <= 0)
            continue;
        const QString path = QFile::decodeName(QByteArray(target, int(n)));
        struct stat st
        {
        };
        if (path.startsWith(folder) && path.endsWith(QLatin1String(" (deleted)")) &&
            ::stat(link.constData(), &st) == 0)
            bytes += qint64(st.st_blocks) * 512;
    }
    return bytes;
}

// The segment numbers of a stream the index lists (`id`: the stream's number in the catalog, its
// place in the order of creation in a fresh root), and those of its files.
std::set<LONGLONG> listedSegments(const QString &storageFolder, int id)
{
    std::set<LONGLONG> segs;
    sqlite3 *db = nullptr;
    sqlite3_stmt *q = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(storageFolder + QStringLiteral("/index.db")).constData(), &db,
                        SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT DISTINCT seg FROM frames WHERE stream=?1", -1, &q, nullptr) ==
            SQLITE_OK &&
        sqlite3_bind_int(q, 1, id) == SQLITE_OK) {
        while (sqlite3_step(q) == SQLITE_ROW)
            segs.insert(sqlite3_column_int64(q, 0));
    }
    sqlite3_finalize(q);
    sqlite3_close(db);
    return segs;
}
std::set<LONGLONG> segmentFiles(const QString &streamFolder)
{
    std::set<LONGLONG> segs;
    for (const QString &name : QDir(streamFolder).entryList({QStringLiteral("seg-*.dat")}, QDir::Files))
        segs.insert(name.mid(4, 8).toLongLong());
    return segs;
}
// Segment files older than the newest listed one that no row lists: nothing reads them.
std::set<LONGLONG> unlistedSegments(const QString &storageFolder, const QString &streamFolder, int id)
{
    const std::set<LONGLONG> listed = listedSegments(storageFolder, id);
    std::set<LONGLONG> unlisted;
    for (const LONGLONG seg : segmentFiles(streamFolder)) {
        if (!listed.empty() && seg < *listed.rbegin() && !listed.count(seg))
            unlisted.insert(seg);
    }
    return unlisted;
}

// Child: records frames of kSize from index `first` on, unpaced, and is killed by the archive's fault
// point at the ring's first removal, between the commit of the removed rows and the unlink.
int writeUntilKilledAtUnlink(const QString &streamText, LONGLONG first, DWORD video)
{
    GUID stream{};
    if (!nyx::com::parseGuid(streamText, &stream))
        return 2;
    nyx::archive::faults::killAt(nyx::archive::faults::Operation::RingUnlink);
    auto s = server();
    CComPtr<IArchiveWriter> writer;
    if (FAILED(s->CreateWriter(stream, &writer)) || FAILED(writer->Start(ULONGLONG(kBase + first * kFrame))))
        return 3;
    for (LONGLONG i = first; i < first + 4 * kStorageSize / LONGLONG(kSize); ++i) {
        const LONGLONG t = kBase + i * kFrame;
        const auto bytes = payload(i, kSize);
        if (FAILED(writer->BeginSample(t, t, 0)) ||
            FAILED(writer->Data(int(video), bytes.data(), DWORD(bytes.size()))) ||
            FAILED(writer->EndSample()))
            return 4;
    }
    return 5; // recorded past its size without the ring removing a segment
}

// Segment files below the folder that the process holds locked shared (its readers' holds).
int heldLocks(qint64 pid, const QString &folder)
{
    std::set<ino_t> inodes;
    QDirIterator it(folder, {QStringLiteral("seg-*.dat")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        struct stat st
        {
        };
        if (::stat(QFile::encodeName(it.next()).constData(), &st) == 0)
            inodes.insert(st.st_ino);
    }
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return -1;
    int held = 0;
    for (const QByteArray &line : locks.readAll().split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        held += f.size() > 5 && f[1] == "FLOCK" && f[3] == "READ" && f[4].toLongLong() == pid &&
                inodes.count(f[5].mid(f[5].lastIndexOf(':') + 1).toULongLong());
    }
    return held;
}

// Reads the video record of the reader's current frame and compares it with what was recorded.
bool sameAsRecorded(IArchiveReader *reader, DWORD video, LONGLONG time)
{
    const BYTE *bytes = nullptr;
    DWORD length = 0;
    const auto want = payload((time - kBase) / kFrame, kSize);
    const bool same = reader->ReadChannelData(video, &bytes, &length) == S_OK && length == want.size() &&
                      std::memcmp(bytes, want.data(), length) == 0;
    reader->ReleaseFrame();
    return same;
}

// The folder of a storage under the archive root (its first drive).
QString storageFolder(const QString &root, const GUID &storage)
{
    return root + QStringLiteral("/drive-a/") + nyx::com::toString(storage).mid(1, 36).toUpper();
}

// Streams of one storage, each recording one channel from kBase on.
struct Recording
{
    std::vector<GUID> streams;
    std::vector<DWORD> channels;
    std::vector<CComPtr<IArchiveWriter>> writers;
};

// Makes each stream (its name, its channel's) and starts its writer.
void startRecording(IRewindServer *s, const GUID &storage,
                    const std::vector<std::pair<QString, QString>> &streams, Recording *recording)
{
    for (const auto &[name, channelName] : streams) {
        GUID stream{};
        ASSERT_EQ(S_OK, createStream(s, storage, name, &stream));
        CComPtr<IArchiveStream> obj;
        ASSERT_EQ(S_OK, s->OpenStream(stream, &obj));
        recording->streams.push_back(stream);
        recording->channels.push_back(channel(obj, channelName, 0));
        CComPtr<IArchiveWriter> writer;
        ASSERT_EQ(S_OK, s->CreateWriter(stream, &writer));
        ASSERT_EQ(S_OK, writer->Start(ULONGLONG(kBase)));
        recording->writers.push_back(writer);
    }
}

// Video streams Cam0, Cam1, ...
std::vector<std::pair<QString, QString>> cameras(int count)
{
    std::vector<std::pair<QString, QString>> streams;
    for (int n = 0; n < count; ++n)
        streams.emplace_back(QStringLiteral("Cam%1").arg(n), QStringLiteral("Video_H264"));
    return streams;
}

// The reader of another process: this test program started again with "--reader STREAM VIDEO", on its
// own archive engine. One reader holds the oldest frame ("hold"), reads it back ("read") and lets it go
// ("drop"); another plays from the oldest frame on, lingering on each ("play"), and is waited for until
// it has played past a frame ("past N"), or until "stop". Each command is answered with one line.
int readerProcess(const QString &streamText, DWORD video)
{
    GUID stream{};
    if (!nyx::com::parseGuid(streamText, &stream))
        return 2;
    auto s = server();
    auto holder = openReader(s, stream);
    LONGLONG held = 0;
    std::atomic<bool> stop{false};
    std::atomic<int> played{0}, badReads{0};
    std::atomic<LONGLONG> position{-1};
    std::thread player;
    const auto answer = [](const QString &text) {
        std::printf("%s\n", qPrintable(text));
        std::fflush(stdout);
    };
    for (std::string line; std::getline(std::cin, line);) {
        if (line == "hold") {
            const HRESULT hr = holder->FindFrameInRange(0, INT64_MAX, 1, &held, nullptr, 0);
            answer(QStringLiteral("held %1 %2").arg(hr).arg(held));
        } else if (line == "read") {
            answer(sameAsRecorded(holder, video, held) ? QStringLiteral("same")
                                                       : QStringLiteral("different"));
        } else if (line == "drop") {
            holder.Release();
            answer(QStringLiteral("dropped"));
        } else if (line == "play") {
            player = std::thread([&] {
                auto reader = openReader(s, stream);
                for (LONGLONG t = 0, found = 0; !stop;) {
                    if (reader->FindFrameInRange(t, INT64_MAX, 1, &found, nullptr, 0) != S_OK) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                        continue;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(4));
                    badReads += !sameAsRecorded(reader, video, found);
                    t = found + 1;
                    position = (found - kBase) / kFrame;
                    ++played;
                }
            });
            answer(QStringLiteral("playing"));
        } else if (line.rfind("past ", 0) == 0) {
            const LONGLONG frame = std::stoll(line.substr(5));
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (position < frame && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            answer(QStringLiteral("at %1").arg(position.load()));
        } else if (line == "stop") {
            // A loaded machine may have given the player little time while the storage was recorded.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (player.joinable() && played <= 20 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            stop = true;
            if (player.joinable())
                player.join();
            answer(QStringLiteral("played %1 bad %2").arg(played.load()).arg(badReads.load()));
            break;
        }
    }
    return 0;
}

class ReaderProcess
{
public:
    ReaderProcess(const GUID &stream, DWORD video)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QFile::symLinkTarget(QStringLiteral("/proc/self/exe")),
                        {QStringLiteral("--reader"), nyx::com::toString(stream), QString::number(video)});
        m_process.waitForStarted(60000);
    }
    ~ReaderProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(60000);
        }
    }
    qint64 pid() const { return m_process.processId(); }
    QString ask(const QByteArray &command)
    {
        m_process.write(command);
        m_process.write("\n");
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(60000))
                return QStringLiteral("no answer to %1").arg(QString::fromUtf8(command));
        }
        return QString::fromUtf8(m_process.readLine()).trimmed();
    }
    bool finished() { return m_process.waitForFinished(60000) && m_process.exitCode() == 0; }

private:
    QProcess m_process;
};

TEST(ArchiveRing, AStorageRecordedPastItsSizeKeepsTheNewestAndSparesTheReader)
{
    const QString root = tundra::test::freshDir(QStringLiteral("ring"));
    useRoot(root);
    auto s = server();
    GUID storage{}, stream{};
    ASSERT_EQ(S_OK, createStorage(s, QStringLiteral("Ring"), &storage, kStorageSize));
    ASSERT_EQ(S_OK, createStream(s, storage, QStringLiteral("Cam"), &stream));
    CComPtr<IArchiveStream> obj;
    ASSERT_EQ(S_OK, s->OpenStream(stream, &obj));
    const DWORD video = channel(obj, QStringLiteral("Video_H264"), 0);
    const DWORD key = channel(obj, QStringLiteral("KeyFrame"), 1);
    const QString folder = storageFolder(root, storage);

    // The reader plays from the oldest frame on, slower than the writer records, and lingers on each
    // frame before reading it: the ring must not take its segment meanwhile.
    std::atomic<bool> done{false};
    std::atomic<int> played{0}, badReads{0};
    std::thread player([&] {
        auto reader = openReader(s, stream);
        LONGLONG t = 0;
        while (!done) {
            LONGLONG found = 0;
            if (reader->FindFrameInRange(t, INT64_MAX, 1, &found, nullptr, 0) != S_OK) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(4));
            const BYTE *bytes = nullptr;
            DWORD length = 0;
            const auto want = payload((found - kBase) / kFrame, kSize);
            if (reader->ReadChannelData(video, &bytes, &length) != S_OK || length != want.size() ||
                std::memcmp(bytes, want.data(), length) != 0)
                ++badReads;
            reader->ReleaseFrame();
            t = found + 1;
            ++played;
        }
    });

    CComPtr<IArchiveWriter> writer;
    ASSERT_EQ(S_OK, s->CreateWriter(stream, &writer));
    ASSERT_EQ(S_OK, writer->Start(ULONGLONG(kBase)));
    const LONGLONG frames = 5 * kStorageSize / LONGLONG(kSize); // five times the storage
    qint64 largest = 0;
    for (LONGLONG i = 0; i < frames; ++i) {
        const LONGLONG t = kBase + i * kFrame;
        const auto bytes = payload(i, kSize);
        ASSERT_EQ(S_OK, writer->BeginSample(t, t, 0));
        ASSERT_EQ(S_OK, writer->Data(int(video), bytes.data(), DWORD(bytes.size())));
        if (i % 25 == 0) {
            ASSERT_EQ(S_OK, writer->Blob(int(key), nullptr, 0));
        }
        ASSERT_EQ(S_OK, writer->EndSample()) << "frame " << i;
        if (i % 20 == 0)
            largest = std::max(largest, usage(folder).disk);
    }
    ASSERT_EQ(S_OK, writer->Stop());
    done = true;
    player.join();
    const Usage after = usage(folder);
    largest = std::max(largest, after.disk);
    std::printf("%lld frames (%.0f MB) into a %lld MB storage: at most %.1f MB on disk, %d segment files; "
                "the reader played %d frames\n",
                static_cast<long long>(frames), double(frames) * kSize / 1e6,
                static_cast<long long>(kStorageSize >> 20), double(largest) / 1e6, after.segmentFiles,
                played.load());
    EXPECT_LE(largest, kStorageSize + kSegment) << "within its size plus one segment";
    EXPECT_EQ(0, badReads.load()) << "a frame was taken from under the reader";
    EXPECT_GT(played.load(), 20);

    // The newest frames are all there, back to back, at least half the storage of them; every listed
    // frame reads back.
    auto reader = openReader(s, stream);
    LONGLONG t = INT64_MAX, found = 0, newest = 0, listed = 0;
    ASSERT_EQ(S_OK, reader->FindFrame(t, 2, &found, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(kBase + (frames - 1) * kFrame, found);
    for (t = 0; reader->FindFrameInRange(t, INT64_MAX, 1, &found, nullptr, 0) == S_OK; t = found + 1) {
        const BYTE *data = nullptr;
        DWORD length = 0;
        ASSERT_EQ(S_OK, reader->ReadChannelData(video, &data, &length)) << (found - kBase) / kFrame;
        reader->ReleaseFrame();
        ++listed;
    }
    for (LONGLONG i = frames - 1; i >= 0; --i, ++newest) {
        if (reader->FindFrameInRange(kBase + i * kFrame, kBase + i * kFrame, 1, &found, nullptr, 0) != S_OK)
            break;
    }
    // Besides them: the segment the reader was on, the one being written, the index and its log.
    EXPECT_GE(newest, kStorageSize / 3 / LONGLONG(kSize)) << "the newest frames are kept back to back";
    EXPECT_LT(listed, frames);

    // StorageStats and archivectl tell what the files hold.
    CRewindStorageStats stats{};
    ASSERT_EQ(S_OK, s->GetStorageStats(storage, &stats));
    const Usage now = usage(folder);
    EXPECT_EQ(ULONGLONG(listed), stats.totalFramesWritten);
    EXPECT_EQ(ULONGLONG(now.segments), stats.totalBytesWritten) << "segments hold exactly the listed frames";
    EXPECT_EQ(ULONGLONG(now.disk), stats.dataSizeOnDisk);
    EXPECT_LE(stats.dataSizeOnDisk, ULONGLONG(kStorageSize + kSegment));
    QProcess ctl;
    ctl.start(tundra::test::binDir() + QStringLiteral("/archivectl"),
              {QStringLiteral("--root"), root, QStringLiteral("info"), QStringLiteral("Ring")});
    ASSERT_TRUE(ctl.waitForFinished(60000));
    ASSERT_EQ(0, ctl.exitCode()) << ctl.readAllStandardError().constData();
    const QString out = QString::fromUtf8(ctl.readAllStandardOutput());
    const auto figure = [&](const char *name) {
        return QRegularExpression(QStringLiteral("^%1 (\\d+)$").arg(QLatin1String(name)),
                                  QRegularExpression::MultilineOption)
            .match(out)
            .captured(1)
            .toLongLong();
    };
    EXPECT_EQ(kStorageSize, figure("size")) << qPrintable(out);
    EXPECT_EQ(listed, figure("frames")) << qPrintable(out);
    EXPECT_EQ(now.segments, figure("bytes")) << qPrintable(out);
    EXPECT_LE(figure("on-disk"), kStorageSize + kSegment) << qPrintable(out);
    EXPECT_GT(figure("on-disk"), kStorageSize / 2) << qPrintable(out);
}

// The station's server records while its client, another process, replays: the client's readers hold
// their segments against the server's ring, and keep no removed segment open (its space would stay
// taken, unseen by the ring's count of the files).
TEST(ArchiveRing, AReaderOfAnotherProcessKeepsItsSegmentAndNoRemovedFile)
{
    const QString root = tundra::test::freshDir(QStringLiteral("ringprocess"));
    useRoot(root);
    auto s = server();
    GUID storage{}, stream{};
    ASSERT_EQ(S_OK, createStorage(s, QStringLiteral("Ring"), &storage, kStorageSize));
    ASSERT_EQ(S_OK, createStream(s, storage, QStringLiteral("Cam"), &stream));
    CComPtr<IArchiveStream> obj;
    ASSERT_EQ(S_OK, s->OpenStream(stream, &obj));
    const DWORD video = channel(obj, QStringLiteral("Video_H264"), 0);
    const QString folder = storageFolder(root, storage);
    CComPtr<IArchiveWriter> writer;
    ASSERT_EQ(S_OK, s->CreateWriter(stream, &writer));
    ASSERT_EQ(S_OK, writer->Start(ULONGLONG(kBase)));
    ReaderProcess other(stream, video);
    // The disk the storage takes: its files, and those removed that either process keeps open.
    qint64 largest = 0, removedOpen = 0;
    LONGLONG next = 0;
    const auto record = [&](LONGLONG bytes) {
        for (const LONGLONG end = next + bytes / LONGLONG(kSize); next < end; ++next) {
            const LONGLONG t = kBase + next * kFrame;
            const auto data = payload(next, kSize);
            ASSERT_EQ(S_OK, writer->BeginSample(t, t, 0));
            ASSERT_EQ(S_OK, writer->Data(int(video), data.data(), DWORD(data.size())));
            ASSERT_EQ(S_OK, writer->EndSample()) << "frame " << next;
            if (next % 20 == 0) {
                const qint64 open = removedButOpen(other.pid(), folder) + removedButOpen(::getpid(), folder);
                removedOpen = std::max(removedOpen, open);
                largest = std::max(largest, usage(folder).disk + open);
            }
        }
    };
    const auto listed = [&](LONGLONG n) {
        auto reader = openReader(s, stream);
        LONGLONG found = 0;
        return reader->FindFrameInRange(kBase + n * kFrame, kBase + n * kFrame, 1, &found, nullptr, 0) ==
               S_OK;
    };

    ASSERT_NO_FATAL_FAILURE(record(kSegment * 3 / 2));
    ASSERT_EQ(QStringLiteral("held 0 %1").arg(kBase), other.ask("hold"));
    ASSERT_EQ(QStringLiteral("playing"), other.ask("play"));
    ASSERT_NO_FATAL_FAILURE(record(5 * kStorageSize));
    EXPECT_TRUE(listed(0)) << "the other process's frame was removed under it";
    EXPECT_EQ(QStringLiteral("same"), other.ask("read"));
    EXPECT_LE(largest, kStorageSize + kSegment)
        << "within its size plus one segment, removed open files included";
    EXPECT_EQ(0, removedOpen) << "removed segments kept open";

    // Let go, the frame's segment is the oldest and goes with the next ones, once the player (slower
    // than the writer) has moved on from it.
    EXPECT_EQ(QStringLiteral("dropped"), other.ask("drop"));
    const LONGLONG pastFirst = 2 * kSegment / LONGLONG(kSize);
    const QString at = other.ask("past " + QByteArray::number(qlonglong(pastFirst)));
    EXPECT_GE(at.mid(3).toLongLong(), pastFirst) << qPrintable(at);
    ASSERT_NO_FATAL_FAILURE(record(kStorageSize / 2));
    EXPECT_FALSE(listed(0)) << "the segment let go stays";
    EXPECT_LE(largest, kStorageSize + kSegment);
    // With the other process alive, StorageStats counts what the disk holds (once the index's log
    // settles after the writer's last commit).
    ASSERT_EQ(S_OK, writer->Stop());
    CRewindStorageStats stats{};
    qint64 disk = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(disk < 0 ? 0 : 50));
        ASSERT_EQ(S_OK, s->GetStorageStats(storage, &stats));
        disk = usage(folder).disk + removedButOpen(other.pid(), folder);
    } while (ULONGLONG(disk) != stats.dataSizeOnDisk && std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(ULONGLONG(disk), stats.dataSizeOnDisk);
    const QString played = other.ask("stop");
    const QRegularExpressionMatch figures =
        QRegularExpression(QStringLiteral("^played (\\d+) bad (\\d+)$")).match(played);
    ASSERT_TRUE(figures.hasMatch()) << qPrintable(played);
    std::printf("%lld frames into a %lld MB storage: at most %.1f MB on disk; the other process played %s "
                "frames\n",
                static_cast<long long>(next), static_cast<long long>(kStorageSize >> 20),
                double(largest) / 1e6, qPrintable(figures.captured(1)));
    EXPECT_GT(figures.captured(1).toInt(), 20);
    EXPECT_EQ(0, figures.captured(2).toInt()) << "frames the other process played were taken from under it";
    EXPECT_TRUE(other.finished());
}

// Flock requests waiting for the file (by its inode).
int lockWaiters(ino_t inode)
{
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return 0;
    int waiters = 0;
    for (const QByteArray &line : locks.readAll().split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        waiters += f.size() > 6 && f[1] == "->" && f[2] == "FLOCK" &&
                   f[6].mid(f[6].lastIndexOf(':') + 1).toULongLong() == inode;
    }
    return waiters;
}

// A reader finds a frame while the ring of another process is removing its segment: it waits for the
// removal (never for the lock of its own store) and finds again, so that it answers the oldest frame
// left and reads it back; a removal given up leaves it the frame it found.
TEST(ArchiveRing, AFindDuringAnotherProcesssRemovalWaitsForItAndFindsAgain)
{
    const QString root = tundra::test::freshDir(QStringLiteral("ringrace"));
    useRoot(root);
    auto s = server();
    GUID storage{}, stream{};
    ASSERT_EQ(S_OK, createStorage(s, QStringLiteral("Ring"), &storage, kStorageSize));
    ASSERT_EQ(S_OK, createStream(s, storage, QStringLiteral("Cam"), &stream));
    CComPtr<IArchiveStream> obj;
    ASSERT_EQ(S_OK, s->OpenStream(stream, &obj));
    const DWORD video = channel(obj, QStringLiteral("Video_H264"), 0);
    CComPtr<IArchiveWriter> writer;
    ASSERT_EQ(S_OK, s->CreateWriter(stream, &writer));
    ASSERT_EQ(S_OK, writer->Start(ULONGLONG(kBase)));
    for (LONGLONG i = 0; i < kSegment * 3 / 2 / LONGLONG(kSize); ++i) {
        const LONGLONG t = kBase + i * kFrame;
        const auto data = payload(i, kSize);
        ASSERT_EQ(S_OK, writer->BeginSample(t, t, 0));
        ASSERT_EQ(S_OK, writer->Data(int(video), data.data(), DWORD(data.size())));
        ASSERT_EQ(S_OK, writer->EndSample());
    }
    ASSERT_EQ(S_OK, writer->Stop()); // every frame committed: the newest are in the second segment
    const QString folder = storageFolder(root, storage);
    const QByteArray first =
        QFile::encodeName(folder + QLatin1Char('/') + nyx::com::toString(stream).mid(1, 36).toUpper() +
                          QStringLiteral("/seg-00000001.dat"));
    sqlite3 *db = nullptr;
    ASSERT_EQ(SQLITE_OK,
              sqlite3_open(QFile::encodeName(folder + QStringLiteral("/index.db")).constData(), &db));
    sqlite3_busy_timeout(db, 60000);
    sqlite3_stmt *next = nullptr;
    ASSERT_EQ(SQLITE_OK,
              sqlite3_prepare_v2(db, "SELECT MAX(time) FROM frames WHERE seg=1", -1, &next, nullptr));
    ASSERT_EQ(SQLITE_ROW, sqlite3_step(next));
    const LONGLONG secondSegment = sqlite3_column_int64(next, 0) + kFrame;
    sqlite3_finalize(next);

    for (const bool removes : {false, true}) {
        // What the other process's ring does: the file locked exclusively, its rows dropped, the file
        // unlinked, and let go.
        const int fd = ::open(first.constData(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(0, ::flock(fd, LOCK_EX | LOCK_NB)) << "a reader holds the segment";
        struct stat st
        {
        };
        ASSERT_EQ(0, ::fstat(fd, &st));
        auto reader = openReader(s, stream);
        std::atomic<bool> answered{false};
        HRESULT hr = E_FAIL;
        LONGLONG found = 0;
        bool same = false;
        std::thread finder([&] {
            hr = reader->FindFrameInRange(0, INT64_MAX, 1, &found, nullptr, 0);
            same = hr == S_OK && sameAsRecorded(reader, video, found);
            answered = true;
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!lockWaiters(st.st_ino) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(1, lockWaiters(st.st_ino)) << "the find waits for the removal";
        EXPECT_FALSE(answered);
        // The store is not held meanwhile: another reader finds the newest frame.
        LONGLONG newest = 0;
        EXPECT_EQ(S_OK,
                  openReader(s, stream)->FindFrame(INT64_MAX, 2, &newest, nullptr, nullptr, nullptr, 0));
        EXPECT_GE(newest, secondSegment);
        if (removes) {
            EXPECT_EQ(SQLITE_OK,
                      sqlite3_exec(db, "DELETE FROM frames WHERE seg=1", nullptr, nullptr, nullptr));
            EXPECT_EQ(0, ::unlink(first.constData()));
        }
        ::close(fd);
        finder.join();
        EXPECT_EQ(S_OK, hr);
        EXPECT_EQ(removes ? secondSegment : kBase, found) << "removed: " << removes;
        EXPECT_TRUE(same) << "removed: " << removes;
    }
    sqlite3_close(db);
}

// A storage whose every segment is held (each one a stream's own, being written) refuses new segments
// with "disk full" rather than going past its size.
TEST(ArchiveRing, AStorageFullOfSegmentsThatCannotGoAnswersDiskFull)
{
    const QString root = tundra::test::freshDir(QStringLiteral("ringfull"));
    useRoot(root);
    auto s = server();
    GUID storage{};
    ASSERT_EQ(S_OK, createStorage(s, QStringLiteral("Small"), &storage, kStorageSize));
    std::vector<CComPtr<IArchiveWriter>> writers;
    std::vector<DWORD> videos;
    HRESULT last = S_OK;
    LONGLONG written = 0;
    // Streams that each fill one segment (their committed segment, which the ring never takes).
    for (int n = 0; n < 16 && last == S_OK; ++n) {
        GUID stream{};
        ASSERT_EQ(S_OK, createStream(s, storage, QStringLiteral("Cam%1").arg(n), &stream));
        CComPtr<IArchiveStream> obj;
        ASSERT_EQ(S_OK, s->OpenStream(stream, &obj));
        const DWORD video = channel(obj, QStringLiteral("Video_H264"), 0);
        CComPtr<IArchiveWriter> writer;
        ASSERT_EQ(S_OK, s->CreateWriter(stream, &writer));
        last = writer->Start(ULONGLONG(kBase));
        const auto bytes = payload(n, kSize);
        for (LONGLONG i = 0; last == S_OK && i < kSegment / LONGLONG(kSize) - 2; ++i) {
            const LONGLONG t = kBase + i * kFrame;
            last = writer->BeginSample(t, t, 0);
            if (last == S_OK)
                last = writer->Data(int(video), bytes.data(), DWORD(bytes.size()));
            if (last == S_OK)
                last = writer->EndSample();
            written += last == S_OK;
        }
        writers.push_back(writer);
    }
    EXPECT_EQ(HRESULT_FROM_WIN32(112), last) << std::hex << last;
    const QString folder = storageFolder(root, storage);
    EXPECT_LE(usage(folder).disk, kStorageSize + kSegment);
    EXPECT_GT(written, kStorageSize / 2 / LONGLONG(kSize));
    for (auto &w : writers)
        w->Stop();
}

// The station records several streams into one storage, at the same rate: their writers need new
// segments at about the same moment. Each finds room for its own; the segments the others have just
// opened are still nearly empty, and what they will take must count against the size too, or
// together they take the storage past it by a segment each.
TEST(ArchiveRing, SeveralWritersKeepTheStorageWithinItsSize)
{
    const QString root = tundra::test::freshDir(QStringLiteral("ringmany"));
    useRoot(root);
    auto s = server();
    GUID storage{};
    ASSERT_EQ(S_OK, createStorage(s, QStringLiteral("Station"), &storage, kStorageSize));
    constexpr int kWriters = 5;
    Recording recording;
    ASSERT_NO_FATAL_FAILURE(startRecording(s, storage, cameras(kWriters), &recording));
    const auto &streams = recording.streams;
    const auto &videos = recording.channels;
    auto &writers = recording.writers;
    const QString folder = storageFolder(root, storage);
    // Four times the storage, a frame of each writer in turn.
    const LONGLONG steps = 4 * kStorageSize / LONGLONG(kSize) / kWriters;
    std::vector<LONGLONG> written(kWriters, 0);
    qint64 largest = 0;
    for (LONGLONG step = 0; step < steps; ++step) {
        for (int w = 0; w < kWriters; ++w) {
            auto &writer = writers[std::size_t(w)];
            const LONGLONG i = written[std::size_t(w)]++;
            const LONGLONG t = kBase + i * kFrame;
            const auto bytes = payload(i, kSize);
            ASSERT_EQ(S_OK, writer->BeginSample(t, t, 0));
            ASSERT_EQ(S_OK, writer->Data(int(videos[std::size_t(w)]), bytes.data(), DWORD(bytes.size())));
            ASSERT_EQ(S_OK, writer->EndSample()) << "writer " << w << " frame " << i;
        }
        if (step % 10 == 0)
            largest = std::max(largest, usage(folder).disk);
    }
    for (auto &w : writers)
        ASSERT_EQ(S_OK, w->Stop());
    largest = std::max(largest, usage(folder).disk);
    std::printf("%d writers, %.0f MB into a %lld MB storage: at most %.1f MB on disk\n", kWriters,
                double(kWriters) * double(steps) * kSize / 1e6, static_cast<long long>(kStorageSize >> 20),
                double(largest) / 1e6);
    EXPECT_LE(largest, kStorageSize + kSegment) << "within its size plus one segment";
    // Every stream keeps its newest frames back to back from its oldest one left, each as recorded,
    // and the ring took the oldest first: no stream lost frames newer than another stream kept.
    LONGLONG kept = 0, newestRemoved = -1, oldestKept = INT64_MAX;
    for (int w = 0; w < kWriters; ++w) {
        auto reader = openReader(s, streams[std::size_t(w)]);
        LONGLONG t = 0, found = 0, expected = -1;
        while (reader->FindFrameInRange(t, INT64_MAX, 1, &found, nullptr, 0) == S_OK) {
            const LONGLONG i = (found - kBase) / kFrame;
            if (expected < 0) {
                newestRemoved = std::max(newestRemoved, i - 1);
                oldestKept = std::min(oldestKept, i);
            } else {
                EXPECT_EQ(expected, i) << "writer " << w;
            }
            EXPECT_TRUE(sameAsRecorded(reader, videos[std::size_t(w)], found))
                << "writer " << w << " frame " << i;
            expected = i + 1;
            t = found + 1;
            ++kept;
        }
        EXPECT_EQ(written[std::size_t(w)], expected) << "writer " << w << ": its newest frame";
    }
    EXPECT_LE(newestRemoved - oldestKept, kSegment / LONGLONG(kSize)) << "the oldest segments go first";
    const Usage end = usage(folder);
    std::printf("%lld frames kept (%.1f MB); %.1f MB of segments, %.1f MB on disk\n",
                static_cast<long long>(kept), double(kept) * kSize / 1e6, end.segments / 1e6, end.disk / 1e6);
    EXPECT_GE(kept * LONGLONG(kSize), kStorageSize / 3)
        << "the ring keeps a good part of the storage recorded";
}
// Readers never stop the recording. A reader holds only the segment of the frame it found, and lets
// it go when it moves on or goes. Readers of this process and another holding nearly the whole storage
// while three writers record it over three times: no writer is refused, the ring removes every
// segment nobody holds, the storage exceeds its size by what is held (StorageStats, archivectl) and
// comes back within it once the readers go.
TEST(ArchiveRing, ReadersHoldingTheOldestSegmentsNeverStopTheRecording)
{
    const QString root = tundra::test::freshDir(QStringLiteral("ringheld"));
    useRoot(root);
    auto s = server();
    GUID storage{};
    ASSERT_EQ(S_OK, createStorage(s, QStringLiteral("Ring"), &storage, kStorageSize));
    constexpr int kWriters = 3;
    Recording recording;
    ASSERT_NO_FATAL_FAILURE(startRecording(s, storage, cameras(kWriters), &recording));
    const auto &streams = recording.streams;
    const auto &videos = recording.channels;
    auto &writers = recording.writers;
    const QString folder = storageFolder(root, storage);
    LONGLONG next = 0;
    qint64 largest = 0;
    const auto record = [&](LONGLONG bytes) {
        largest = 0;
        for (const LONGLONG end = next + bytes / LONGLONG(kSize) / kWriters; next < end; ++next) {
            const LONGLONG t = kBase + next * kFrame;
            const auto data = payload(next, kSize);
            for (std::size_t w = 0; w < kWriters; ++w) {
                ASSERT_EQ(S_OK, writers[w]->BeginSample(t, t, 0));
                ASSERT_EQ(S_OK, writers[w]->Data(int(videos[w]), data.data(), DWORD(data.size())));
                ASSERT_EQ(S_OK, writers[w]->EndSample()) << "writer " << w << " frame " << next;
            }
            if (next % 10 == 0)
                largest = std::max(largest, usage(folder).disk);
        }
    };
    const auto held = [&] {
        ULONGLONG bytes = 0;
        EXPECT_EQ(S_OK, nyx::archive::storageHeldBytes(s, storage, &bytes));
        return qint64(bytes);
    };
    ASSERT_NO_FATAL_FAILURE(record(kStorageSize * 6 / 10)); // before the ring removes anything
    const LONGLONG recorded = next;

    // One reader walks a stream: it holds the segment of each frame it finds, that one only, and
    // nothing once it is gone.
    {
        auto walker = openReader(s, streams[0]);
        LONGLONG t = 0, found = 0, steps = 0;
        while (walker->FindFrameInRange(t, INT64_MAX, 1, &found, nullptr, 0) == S_OK) {
            ASSERT_EQ(1, heldLocks(::getpid(), folder)) << "frame " << (found - kBase) / kFrame;
            t = found + 1;
            ++steps;
        }
        EXPECT_EQ(recorded, steps);
    }
    EXPECT_EQ(0, heldLocks(::getpid(), folder)) << "a reader gone keeps no segment";
    EXPECT_EQ(0, held());

    // Every segment recorded so far held: the oldest by a reader of another process, all of them by
    // readers here.
    ReaderProcess other(streams[0], videos[0]);
    ASSERT_EQ(QStringLiteral("held 0 %1").arg(kBase), other.ask("hold"));
    EXPECT_EQ(1, heldLocks(other.pid(), folder));
    std::vector<CComPtr<IArchiveReader>> holders;
    for (std::size_t w = 0; w < kWriters; ++w) {
        for (LONGLONG i = 0; i < recorded; i += 20) {
            holders.push_back(openReader(s, streams[w]));
            LONGLONG found = 0;
            const LONGLONG t = kBase + i * kFrame;
            ASSERT_EQ(S_OK, holders.back()->FindFrameInRange(t, t, 1, &found, nullptr, 0));
        }
    }
    const qint64 heldBefore = held();
    EXPECT_GE(heldBefore, kStorageSize / 2);
    ASSERT_NO_FATAL_FAILURE(record(3 * kStorageSize));
    const qint64 heldNow = held();
    CRewindStorageStats stats{};
    ASSERT_EQ(S_OK, s->GetStorageStats(storage, &stats));
    std::printf("%d writers recorded 3 times a %lld MB storage while readers held %.1f MB of it: at most "
                "%.1f MB on disk\n",
                kWriters, static_cast<long long>(kStorageSize >> 20), double(heldNow) / 1e6,
                double(largest) / 1e6);
    // The held segments are those of the readers; the writers' own were still filling when held.
    EXPECT_LE(heldNow, heldBefore + kWriters * kSegment);
    EXPECT_GE(heldNow, kStorageSize / 2);
    EXPECT_LE(largest, kStorageSize + kSegment + heldNow) << "past its size by what is held, at most";
    EXPECT_GE(stats.lockedDataSizeOnDisk, ULONGLONG(heldNow));
    EXPECT_EQ(QStringLiteral("same"), other.ask("read"));
    QProcess ctl;
    ctl.start(tundra::test::binDir() + QStringLiteral("/archivectl"),
              {QStringLiteral("--root"), root, QStringLiteral("info"), QStringLiteral("Ring")});
    ASSERT_TRUE(ctl.waitForFinished(60000));
    ASSERT_EQ(0, ctl.exitCode()) << ctl.readAllStandardError().constData();
    const QString out = QString::fromUtf8(ctl.readAllStandardOutput());
    EXPECT_EQ(heldNow,
              QRegularExpression(QStringLiteral("^held (\\d+)$"), QRegularExpression::MultilineOption)
                  .match(out)
                  .captured(1)
                  .toLongLong())
        << qPrintable(out);

    // The readers gone, the held segments are the oldest and go first: within its size again.
    EXPECT_EQ(QStringLiteral("dropped"), other.ask("drop"));
    holders.clear();
    EXPECT_EQ(0, heldLocks(other.pid(), folder));
    EXPECT_EQ(0, heldLocks(::getpid(), folder));
    ASSERT_NO_FATAL_FAILURE(record(kStorageSize));
    EXPECT_EQ(0, held());
    EXPECT_LE(usage(folder).disk, kStorageSize + kSegment);
    auto reader = openReader(s, streams[0]);
    LONGLONG oldest = 0;
    ASSERT_EQ(S_OK, reader->FindFrameInRange(0, INT64_MAX, 1, &oldest, nullptr, 0));
    EXPECT_GT(oldest, kBase + recorded * kFrame) << "the segments let go are removed";
    for (auto &w : writers)
        EXPECT_EQ(S_OK, w->Stop());
    EXPECT_EQ(QStringLiteral("played 0 bad 0"), other.ask("stop"));
}

// The station records four cameras and the board's audio into one storage. The audio's 10 ms blocks
// fill a segment far more slowly than a camera's frames; the ring removes the oldest segment of any
// stream, yet every stream keeps about the same span of history: within 10 % of the others, or of
// one camera segment's duration, whichever is larger. The frame times are the recording's own, so
// the minutes are simulated.
TEST(ArchiveRing, EveryStreamKeepsAboutTheSameSpanOfHistory)
{
    const QString root = tundra::test::freshDir(QStringLiteral("ringspans"));
    useRoot(root);
    auto s = server();
    GUID storage{};
    constexpr LONGLONG kSpansStorage = 32LL << 20;
    ASSERT_EQ(S_OK, createStorage(s, QStringLiteral("Station"), &storage, kSpansStorage));
    constexpr std::size_t kStreams = 5, kAudio = 4;
    std::vector<std::pair<QString, QString>> names;
    for (std::size_t n = 0; n < kStreams; ++n)
        names.emplace_back(n == kAudio ? QStringLiteral("Audio1") : QStringLiteral("Camera%1").arg(n + 1),
                           n == kAudio ? QStringLiteral("Audio") : QStringLiteral("Video_H264"));
    Recording recording;
    ASSERT_NO_FATAL_FAILURE(startRecording(s, storage, names, &recording));
    const auto &streams = recording.streams;
    const auto &channels = recording.channels;
    auto &writers = recording.writers;
    const QString folder = storageFolder(root, storage);
    // The first frame time of each segment file of a stream, in segment order.
    const auto segmentStarts = [&](std::size_t n) {
        std::vector<LONGLONG> starts;
        const QString dir = folder + QLatin1Char('/') + nyx::com::toString(streams[n]).mid(1, 36).toUpper();
        for (const LONGLONG seg : segmentFiles(dir)) {
            QFile file(dir + QStringLiteral("/seg-%1.dat").arg(seg, 8, 10, QLatin1Char('0')));
            LONGLONG time = 0;
            if (file.open(QIODevice::ReadOnly) && file.seek(8) &&
                file.read(reinterpret_cast<char *>(&time), 8) == 8)
                starts.push_back(time);
        }
        return starts;
    };
    std::mt19937 random(20261213);
    std::vector<BYTE> bytes(payload(1, 64000));
    constexpr LONGLONG kTick = kSecond / 100; // an audio block; a camera frame every 4
    qint64 written = 0;
    LONGLONG segment = 0;
    int checks = 0;
    double worst = 0;
    for (LONGLONG tick = 0; written < 3 * kSpansStorage; ++tick) {
        const LONGLONG t = kBase + tick * kTick;
        for (std::size_t n = 0; n < kStreams; ++n) {
            if (n != kAudio && tick % 4 != 0)
                continue;
            const bool key = n != kAudio && tick % 100 == 0;
            const std::size_t size = n == kAudio ? 1000 + random() % 1000
                                     : key       ? 60000
                                                 : 20000 + random() % 20000;
            ASSERT_EQ(S_OK, writers[n]->BeginSample(t, t, 0));
            ASSERT_EQ(S_OK, writers[n]->Data(int(channels[n]), bytes.data(), DWORD(size)));
            ASSERT_EQ(S_OK, writers[n]->EndSample()) << "stream " << n << " tick " << tick;
            written += qint64(size);
        }
        if (tick % 100 != 0)
            continue;
        // Each second: the longest of the cameras' segments yet (the newest one apart, filling) and,
        // after the first wrap, each stream's span from its oldest frame to now.
        for (std::size_t n = 0; n < kStreams; ++n) {
            const std::vector<LONGLONG> starts = segmentStarts(n);
            for (std::size_t i = 1; n != kAudio && i < starts.size(); ++i)
                segment = std::max(segment, starts[i] - starts[i - 1]);
        }
        if (written < kSpansStorage * 3 / 2)
            continue;
        std::vector<LONGLONG> spans;
        for (std::size_t n = 0; n < kStreams; ++n) {
            LONGLONG oldest = 0;
            ASSERT_EQ(S_OK,
                      openReader(s, streams[n])->FindFrameInRange(0, INT64_MAX, 1, &oldest, nullptr, 0));
            spans.push_back(t - oldest);
        }
        const auto [shortest, longest] = std::minmax_element(spans.begin(), spans.end());
        const LONGLONG bound = std::max(*longest / 10, segment);
        if (double(*longest - *shortest) / double(bound) > worst) {
            worst = double(*longest - *shortest) / double(bound);
            std::printf("at %.0f s: spans from %.2f to %.2f s, a camera segment %.2f s\n",
                        double(t - kBase) / kSecond, double(*shortest) / kSecond, double(*longest) / kSecond,
                        double(segment) / kSecond);
        }
        EXPECT_LE(*longest - *shortest, bound)
            << "at " << double(t - kBase) / kSecond << " s: spans " << spans[0] / (kSecond / 1000) << " "
            << spans[1] / (kSecond / 1000) << " " << spans[2] / (kSecond / 1000) << " "
            << spans[3] / (kSecond / 1000) << " ms, audio " << spans[kAudio] / (kSecond / 1000)
            << " ms; a camera segment " << segment / (kSecond / 1000) << " ms";
        ++checks;
    }
    for (auto &w : writers)
        EXPECT_EQ(S_OK, w->Stop());
    std::printf("%d checks of 4 cameras and an audio stream recorded 3 times over a %lld MB storage: the "
                "spans of history differ by at most %.2f of the bound\n",
                checks, static_cast<long long>(kSpansStorage >> 20), worst);
    EXPECT_GE(checks, 5);
}

// A writer killed (kill -9, a power cut) between the commit of a removed segment's rows and the
// unlink of its file leaves a file that no row lists. The next opening reclaims it, and the storage
// goes on recording to its size: no space is lost for good, however often that happens.
TEST(ArchiveRing, AWriterKilledDuringARemovalLeavesNoSpaceLost)
{
    const QString root = tundra::test::freshDir(QStringLiteral("ringkilled"));
    useRoot(root);
    GUID storage{}, stream{}, other{};
    DWORD video = 0, otherVideo = 0;
    {
        auto s = server();
        ASSERT_EQ(S_OK, createStorage(s, QStringLiteral("Ring"), &storage, kStorageSize));
        ASSERT_EQ(S_OK, createStream(s, storage, QStringLiteral("Cam"), &stream));
        ASSERT_EQ(S_OK, createStream(s, storage, QStringLiteral("Cam2"), &other));
        CComPtr<IArchiveStream> obj, otherObj;
        ASSERT_EQ(S_OK, s->OpenStream(stream, &obj));
        video = channel(obj, QStringLiteral("Video_H264"), 0);
        ASSERT_EQ(S_OK, s->OpenStream(other, &otherObj));
        otherVideo = channel(otherObj, QStringLiteral("Video_H264"), 0);
    } // no archive open in this process: the children and archivectl open it anew
    const QString folder = storageFolder(root, storage);
    const QString streamFolder = folder + QLatin1Char('/') + nyx::com::toString(stream).mid(1, 36).toUpper();
    const LONGLONG roundFrames = 1000000;
    // A writer of "Cam" in a child process, killed at its first removal: the files it left unlisted.
    const auto killWriter = [&](int round, std::set<LONGLONG> *left) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QFile::symLinkTarget(QStringLiteral("/proc/self/exe")),
                    {QStringLiteral("--killed-writer"), root, nyx::com::toString(stream),
                     QString::number(round * roundFrames), QString::number(video)});
        ASSERT_TRUE(child.waitForFinished(120000));
        ASSERT_EQ(QProcess::CrashExit, child.exitStatus()) << "exit code " << child.exitCode();
        *left = unlistedSegments(folder, streamFolder, 1);
        ASSERT_FALSE(left->empty()) << "round " << round << ": the kill left no unlisted file";
    };
    for (int round = 0; round < 3; ++round) {
        std::set<LONGLONG> left;
        ASSERT_NO_FATAL_FAILURE(killWriter(round, &left));
        // Opened again (archivectl, another process): the unlisted file goes.
        QProcess ctl;
        ctl.start(tundra::test::binDir() + QStringLiteral("/archivectl"),
                  {QStringLiteral("--root"), root, QStringLiteral("info"), QStringLiteral("Ring")});
        ASSERT_TRUE(ctl.waitForFinished(60000));
        ASSERT_EQ(0, ctl.exitCode()) << ctl.readAllStandardError().constData();
        for (const LONGLONG seg : left)
            EXPECT_FALSE(segmentFiles(streamFolder).count(seg)) << "round " << round << ": segment " << seg;
    }
    // This process records "Cam2" meanwhile: its ring reclaims the file the next kill leaves when it
    // needs room, and the storage records to its size: twice over, every frame taken, the newest half
    // of the storage and more listed, within its size plus one segment.
    useRoot(root);
    auto s = server();
    CComPtr<IArchiveWriter> writer;
    ASSERT_EQ(S_OK, s->CreateWriter(other, &writer));
    ASSERT_EQ(S_OK, writer->Start(ULONGLONG(kBase)));
    qint64 largest = 0;
    LONGLONG next = 0;
    const auto record = [&](LONGLONG frames) {
        for (const LONGLONG end = next + frames; next < end; ++next) {
            const LONGLONG t = kBase + next * kFrame;
            const auto bytes = payload(next, kSize);
            ASSERT_EQ(S_OK, writer->BeginSample(t, t, 0));
            ASSERT_EQ(S_OK, writer->Data(int(otherVideo), bytes.data(), DWORD(bytes.size())));
            ASSERT_EQ(S_OK, writer->EndSample()) << "frame " << next;
            if (next % 20 == 0)
                largest = std::max(largest, usage(folder).disk);
        }
    };
    ASSERT_NO_FATAL_FAILURE(record(10));
    std::set<LONGLONG> left;
    ASSERT_NO_FATAL_FAILURE(killWriter(3, &left));
    ASSERT_NO_FATAL_FAILURE(record(2 * kStorageSize / LONGLONG(kSize)));
    ASSERT_EQ(S_OK, writer->Stop());
    for (const LONGLONG seg : left)
        EXPECT_FALSE(segmentFiles(streamFolder).count(seg)) << "segment " << seg;
    CRewindStorageStats stats{};
    ASSERT_EQ(S_OK, s->GetStorageStats(storage, &stats));
    std::printf(
        "after 4 writers killed during a removal: %.1f MB listed, %.1f MB on disk (at most %.1f MB)\n",
        double(stats.totalBytesWritten) / 1e6, double(stats.dataSizeOnDisk) / 1e6, double(largest) / 1e6);
    EXPECT_TRUE(unlistedSegments(folder, streamFolder, 1).empty());
    EXPECT_EQ(ULONGLONG(usage(folder).segments), stats.totalBytesWritten)
        << "segments hold only listed frames";
    EXPECT_GE(stats.totalBytesWritten, ULONGLONG(kStorageSize - 3 * kSegment));
    EXPECT_LE(largest, kStorageSize + kSegment);
}

// A lost index is rebuilt from every segment file of the stream: an old file a removal cut short
// left behind a gap in the numbering, files after another gap, and a second copy of a file (each
// frame listed once, from its newest copy).
TEST(ArchiveRing, ARebuildTakesEveryFrameOfEverySegmentFileGapsOrNot)
{
    const QString root = tundra::test::freshDir(QStringLiteral("ringrebuild"));
    useRoot(root);
    GUID storage{}, stream{};
    DWORD video = 0;
    QString folder, streamFolder;
    std::set<LONGLONG> expected; // frame indexes
    const auto framesOf = [&](const QString &where) {
        std::set<LONGLONG> set;
        sqlite3 *db = nullptr;
        sqlite3_stmt *q = nullptr;
        sqlite3_open_v2(QFile::encodeName(folder + QStringLiteral("/index.db")).constData(), &db,
                        SQLITE_OPEN_READONLY, nullptr);
        sqlite3_prepare_v2(db, ("SELECT time FROM frames WHERE " + where).toUtf8().constData(), -1, &q,
                           nullptr);
        while (sqlite3_step(q) == SQLITE_ROW)
            set.insert((sqlite3_column_int64(q, 0) - kBase) / kFrame);
        sqlite3_finalize(q);
        sqlite3_close(db);
        return set;
    };
    {
        auto s = server();
        ASSERT_EQ(S_OK, createStorage(s, QStringLiteral("Ring"), &storage, kStorageSize));
        ASSERT_EQ(S_OK, createStream(s, storage, QStringLiteral("Cam"), &stream));
        CComPtr<IArchiveStream> obj;
        ASSERT_EQ(S_OK, s->OpenStream(stream, &obj));
        video = channel(obj, QStringLiteral("Video_H264"), 0);
        folder = storageFolder(root, storage);
        streamFolder = folder + QLatin1Char('/') + nyx::com::toString(stream).mid(1, 36).toUpper();
        const QString seg1 = streamFolder + QStringLiteral("/seg-00000001.dat");
        const QString kept = folder + QStringLiteral("/kept.dat");
        CComPtr<IArchiveWriter> writer;
        ASSERT_EQ(S_OK, s->CreateWriter(stream, &writer));
        ASSERT_EQ(S_OK, writer->Start(ULONGLONG(kBase)));
        const LONGLONG frames = 2 * kStorageSize / LONGLONG(kSize);
        for (LONGLONG i = 0; i < frames; ++i) {
            const LONGLONG t = kBase + i * kFrame;
            const auto bytes = payload(i, kSize);
            ASSERT_EQ(S_OK, writer->BeginSample(t, t, 0));
            ASSERT_EQ(S_OK, writer->Data(int(video), bytes.data(), DWORD(bytes.size())));
            ASSERT_EQ(S_OK, writer->EndSample());
            if (i == kSegment * 3 / 2 / LONGLONG(kSize)) {
                // The first segment is full: a second name keeps its bytes when the ring removes it.
                ASSERT_EQ(S_OK, writer->Stop());
                expected = framesOf(QStringLiteral("seg=1"));
                ASSERT_EQ(0,
                          ::link(QFile::encodeName(seg1).constData(), QFile::encodeName(kept).constData()));
                ASSERT_EQ(S_OK, writer->Start(ULONGLONG(t + kFrame)));
            }
        }
        ASSERT_EQ(S_OK, writer->Stop());
        const std::set<LONGLONG> files = segmentFiles(streamFolder);
        ASSERT_GE(files.size(), 5u);
        ASSERT_GT(*files.begin(), 2) << "the ring removed the oldest segments";
        // The old file back under its name, a gap after it; a copy of the oldest file left under the
        // number before it; a gap in the middle.
        ASSERT_EQ(0, ::rename(QFile::encodeName(kept).constData(), QFile::encodeName(seg1).constData()));
        const LONGLONG oldest = *files.begin(), middle = *std::next(files.begin(), 2);
        ASSERT_TRUE(QFile::copy(
            streamFolder + QStringLiteral("/seg-%1.dat").arg(oldest, 8, 10, QLatin1Char('0')),
            streamFolder + QStringLiteral("/seg-%1.dat").arg(oldest - 1, 8, 10, QLatin1Char('0'))));
        const std::set<LONGLONG> listed = framesOf(QStringLiteral("seg!=%1").arg(middle));
        expected.insert(listed.begin(), listed.end());
        ASSERT_TRUE(
            QFile::remove(streamFolder + QStringLiteral("/seg-%1.dat").arg(middle, 8, 10, QLatin1Char('0'))));
    }
    ASSERT_TRUE(QFile::remove(folder + QStringLiteral("/index.db")));
    auto s = server();
    auto reader = openReader(s, stream);
    std::set<LONGLONG> found;
    LONGLONG t = 0, at = 0, bad = 0, twice = 0;
    while (reader->FindFrameInRange(t, INT64_MAX, 1, &at, nullptr, 0) == S_OK) {
        const LONGLONG i = (at - kBase) / kFrame;
        twice += !found.insert(i).second;
        bad += !sameAsRecorded(reader, video, at);
        t = at + 1;
    }
    CRewindStorageStats stats{};
    ASSERT_EQ(S_OK, s->GetStorageStats(storage, &stats));
    EXPECT_EQ(expected, found);
    EXPECT_EQ(ULONGLONG(expected.size()), stats.totalFramesWritten) << "each frame listed once";
    EXPECT_EQ(0, bad);
    EXPECT_EQ(0, twice);
}
} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--reader") == 0)
        return readerProcess(QString::fromLocal8Bit(argv[2]), DWORD(std::strtoul(argv[3], nullptr, 10)));
    if (argc == 6 && std::strcmp(argv[1], "--killed-writer") == 0) {
        useRoot(QString::fromLocal8Bit(argv[2]));
        return writeUntilKilledAtUnlink(QString::fromLocal8Bit(argv[3]), std::atoll(argv[4]),
                                        DWORD(std::strtoul(argv[5], nullptr, 10)));
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
