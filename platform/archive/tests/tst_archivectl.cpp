// archivectl: the seeding form is idempotent, and what it makes is what the server lists.

#include "archivetesthelpers.h"
#include "testenvironment.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

using namespace archivetest;

namespace {
struct CtlResult
{
    int code;
    QString out;
    QString err;
};

CtlResult archivectl(const QStringList &args)
{
    QProcess p;
    p.start(tundra::test::binDir() + QStringLiteral("/archivectl"), args);
    if (!p.waitForFinished(60000))
        return {-1, QString(), QString()};
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

TEST(Archivectl, EnsureCreatesOnceAndTheServerListsIt)
{
    const QString root = tundra::test::freshDir(QStringLiteral("archivectl"));
    const QStringList base = {QStringLiteral("--root"), root};
    // The first run creates storage Main with streams Cam1 and Cam2; the second asks for Cam2
    // again plus a new Cam3 of type 7, so Main and Cam2 must be reused rather than made twice.
    const CtlResult first = archivectl(base + QStringList{"ensure", "Main", "Cam1,Cam2"});
    ASSERT_EQ(0, first.code);
    const CtlResult second = archivectl(base + QStringList{"ensure", "Main", "Cam2,Cam3", "--type", "7"});
    ASSERT_EQ(0, second.code);
    // The storage and Cam2 keep their identifiers.
    EXPECT_EQ(first.out.split('\n').value(0), second.out.split('\n').value(0));
    EXPECT_EQ(first.out.split('\n').value(2), second.out.split('\n').value(1));

    useRoot(root);
    auto s = server();
    DWORD n = 0;
    // Each array has one slot more than the count expected (2 for 1 storage, 4 for 3 streams), so
    // a duplicate created by the second ensure would show up in n instead of being cut off.
    ArchiveStorageRecord storages[2] = {};
    ASSERT_EQ(S_OK, s->GetStorages(storages, 2, &n));
    ASSERT_EQ(1u, n);
    EXPECT_EQ(QStringLiteral("Main"), name(storages[0].name));
    ArchiveStreamHead heads[4] = {};
    ASSERT_EQ(S_OK, s->GetStreams(storages[0].storageId, heads, 4, &n));
    ASSERT_EQ(3u, n);
    EXPECT_EQ(QStringLiteral("Cam1"), name(heads[0].name));
    EXPECT_EQ(QStringLiteral("Cam3"), name(heads[2].name));
    // Cam1 was made without --type and is expected to get type 3; Cam3 keeps the 7 it was asked
    // for.
    EXPECT_EQ(3u, heads[0].streamType);
    EXPECT_EQ(7u, heads[2].streamType);
    // The attribute block of a created stream is a formatted, empty store.
    CComPtr<IArchiveStream> obj;
    ASSERT_EQ(S_OK, s->OpenStream(heads[0].streamId, &obj));
    ArchiveStreamRecord record{};
    ASSERT_EQ(S_OK, obj->ReadRecord(&record));
    CComPtr<IAttributeStore> store;
    ASSERT_EQ(S_OK, store.CoCreateInstance(CLSID_AttributeStore));
    // The 4096-byte attribute block must bind to a fresh attribute store and start with the
    // store's four-byte tag.
    ASSERT_EQ(S_OK, store->Bind(record.attributes, 4096, FALSE));
    EXPECT_EQ(0, std::memcmp(record.attributes, "NYXA", 4));

    const CtlResult list = archivectl(base + QStringList{"list"});
    ASSERT_EQ(0, list.code);
    EXPECT_TRUE(list.out.contains(QStringLiteral("Cam3 type=7")));
    EXPECT_EQ(0, archivectl(base + QStringList{"info", "Main", "Cam1"}).code);
    EXPECT_EQ(0, archivectl(base + QStringList{"dump", "Main", "Cam1"}).code);
    EXPECT_EQ(0, archivectl(base + QStringList{"delete-stream", "Main", "Cam2"}).code);
    // Deleting a stream that is already gone fails with exit code 1 instead of succeeding quietly.
    EXPECT_EQ(1, archivectl(base + QStringList{"delete-stream", "Main", "Cam2"}).code);
    // The server opened earlier in this process sees the other process's deletion, so the count
    // drops from 3 to 2.
    ASSERT_EQ(S_OK, s->GetStreams(storages[0].storageId, heads, 4, &n));
    EXPECT_EQ(2u, n);
    EXPECT_EQ(1, archivectl(base + QStringList{"create-stream", "Main", QString(256, 'x')}).code);
    // Exit code 2 answers a command line the tool rejects, here an unknown command; 1 answers a
    // request it refused, such as the 256-character name above.
    EXPECT_EQ(2, archivectl(base + QStringList{"frobnicate"}).code);
    EXPECT_EQ(0, archivectl(base + QStringList{"delete-storage", "Main"}).code);
    // Deleting Main takes its remaining streams with it, leaving no storage at all.
    ASSERT_EQ(S_OK, s->GetStorageCount(&n));
    EXPECT_EQ(0u, n);
}
// What the operator gets wrong is answered as such: the exit code and the error the tool prints.
TEST(Archivectl, RefusesWhatIsWrongWithTheRightAnswer)
{
    const QString root = tundra::test::freshDir(QStringLiteral("archivectl-refusals"));
    const QString missing = root + QStringLiteral("/no-such-root");
    // Main with one stream Cam is the only state every case below runs against; none of the cases
    // may change it.
    ASSERT_EQ(0, archivectl({"--root", root, "ensure", "Main", "Cam"}).code);
    struct Case
    {
        QStringList args;
        int code;
        const char *error; // printed on stderr; empty: not checked
    };
    // Unknown names fail with 1 and the same HRESULT; invalid option values fail with 2; names
    // holding control characters fail with 1 and a second HRESULT; names of nothing but spaces
    // (including a no-break space, or one empty part of a comma list) fail with 1 and a message of
    // their own.
    const Case cases[] = {
        {{"--root", root, "info", "Nope", "Cam"}, 1, "0x80070490"},
        {{"--root", root, "info", "Main", "Nope"}, 1, "0x80070490"},
        {{"--root", root, "delete-storage", "Nope"}, 1, "0x80070490"},
        {{"--root", root, "delete-stream", "Main", "Nope"}, 1, "0x80070490"},
        {{"--root", root, "dump", "Nope", "Cam"}, 1, "0x80070490"},
        {{"--root", root, "create-stream", "Main", "X", "--type", "5"}, 2, ""},
        {{"--root", root, "ensure", "Main", "Y", "--type", "0"}, 2, ""},
        {{"--root", root, "create-stream", "Main", "Two\nLines"}, 1, "0x80070057"},
        {{"--root", root, "create-storage", "Tab\tName"}, 1, "0x80070057"},
        {{"--root", root, "ensure", "Main", "A,B\tC"}, 1, "0x80070057"},
        {{"--root", root, "create-storage", "   "}, 1, "not only spaces"},
        {{"--root", root, "create-stream", "Main", " \u00a0 "}, 1, "not only spaces"},
        {{"--root", root, "ensure", "Main", "Z,  "}, 1, "not only spaces"},
        {{"--root", root, "dump", "Main", "Cam", "--limit", "-1"}, 2, "--limit must be 0 or more"},
        {{"--root", root, "dump", "Main", "Cam", "--from", "5", "--to", "1"}, 2, "not after --to"},
        {{"--root", root, "dump", "Main", "Cam", "--from", "-5"}, 2, "must be 0 or more"},
        {{"--root", missing, "list"}, 1, "does not exist"},
        {{"--root", missing, "info", "Main", "Cam"}, 1, "does not exist"},
    };
    for (const Case &c : cases) {
        const CtlResult r = archivectl(c.args);
        EXPECT_EQ(c.code, r.code) << qPrintable(c.args.join(' '));
        // An empty error text is contained in any output, so the cases with "" check only the exit
        // code.
        EXPECT_TRUE(r.err.contains(QLatin1String(c.error)))
            << qPrintable(c.args.join(' ')) << ": " << qPrintable(r.err);
    }
    EXPECT_FALSE(QDir(missing).exists()) << "a root is created only by a creating command";
    const CtlResult list = archivectl({"--root", root, "list"});
    // None of the refused names was partly created: X, Tab and Z are absent, and the listing keeps
    // its two lines.
    EXPECT_FALSE(list.out.contains(QLatin1Char('X'))) << qPrintable(list.out);
    EXPECT_FALSE(list.out.contains(QStringLiteral("Tab"))) << qPrintable(list.out);
    EXPECT_FALSE(list.out.contains(QLatin1Char('Z'))) << qPrintable(list.out);
    EXPECT_EQ(2, list.out.count(QLatin1Char('\n'))) << "only Main and Cam: " << qPrintable(list.out);
    // A creating command makes a missing root, unlike list and info above.
    EXPECT_EQ(0, archivectl({"--root", missing, "create-storage", "New"}).code);
    EXPECT_TRUE(QDir(missing).exists());
}

// dump fails on damaged frames and reports each one once.
TEST(Archivectl, DumpFailsOnDamagedFramesAndReportsEachOnce)
{
    const QString root = tundra::test::freshDir(QStringLiteral("archivectl-damage"));
    // useRoot points this process's server at the fresh root before any storage is made.
    useRoot(root);
    {
        auto s = server();
        GUID storage{}, stream{};
        ASSERT_EQ(S_OK, createStorage(s, QStringLiteral("Main"), &storage));
        ASSERT_EQ(S_OK, createStream(s, storage, QStringLiteral("Cam"), &stream));
        CComPtr<IArchiveStream> obj;
        ASSERT_EQ(S_OK, s->OpenStream(stream, &obj));
        const DWORD video = channel(obj, QStringLiteral("Video_H264"), 0);
        CComPtr<IArchiveWriter> writer;
        ASSERT_EQ(S_OK, s->CreateWriter(stream, &writer));
        ASSERT_EQ(S_OK, writer->Start(ULONGLONG(kBase)));
        // Ten frames at kBase plus i times kFrame, each with a 1000-byte payload on the video
        // channel and nothing else, so every frame takes the same space in the segment.
        for (int i = 0; i < 10; ++i) {
            const auto bytes = payload(i, 1000);
            const LONGLONG t = kBase + i * kFrame;
            ASSERT_EQ(S_OK, writer->BeginSample(t, t, 0));
            ASSERT_EQ(S_OK, writer->Data(int(video), bytes.data(), DWORD(bytes.size())));
            ASSERT_EQ(S_OK, writer->EndSample());
        }
        ASSERT_EQ(S_OK, writer->Stop());
    }
    EXPECT_EQ(0, archivectl({"--root", root, "dump", "Main", "Cam"}).code);
    // Damage frames 2 and 7 (each frame: 32-byte header, 12-byte record head, 1000 bytes).
    QDirIterator it(root, {QStringLiteral("seg-*.dat")}, QDir::Files, QDirIterator::Subdirectories);
    ASSERT_TRUE(it.hasNext());
    QFile segment(it.next());
    ASSERT_TRUE(segment.open(QIODevice::ReadWrite));
    for (int frame : {2, 7}) {
        // 1044 is 32 + 12 + 1000 bytes per frame; frame 2 starts at 2088 and its payload at 2132,
        // so byte 2588 lies inside it, and for frame 7 byte 7808 lies inside the payload running
        // from 7352 to 8352.
        segment.seek(frame * 1044 + 500);
        segment.write("\x01\x02\x03", 3);
    }
    segment.close();
    const CtlResult dump = archivectl({"--root", root, "dump", "Main", "Cam"});
    EXPECT_EQ(1, dump.code);
    // All ten frames are still printed and the two damaged ones are marked; the exit code 1
    // reports the damage as a whole.
    EXPECT_EQ(10, dump.out.count(QStringLiteral("frame ")));
    EXPECT_EQ(2, dump.out.count(QStringLiteral("damaged")));
    EXPECT_EQ(2, dump.err.count(QStringLiteral("Damaged frame"))) << qPrintable(dump.err);

    // A segment file gone: every frame it held is missing, and dump says so in its exit code.
    ASSERT_TRUE(QFile::remove(segment.fileName()));
    const CtlResult gone = archivectl({"--root", root, "dump", "Main", "Cam"});
    EXPECT_EQ(1, gone.code) << qPrintable(gone.err);
    // With the segment deleted, each of the ten frames the index still holds is reported missing,
    // and stderr gives their total.
    EXPECT_EQ(10, gone.out.count(QStringLiteral("missing")));
    EXPECT_TRUE(gone.err.contains(QStringLiteral("10 damaged or missing"))) << qPrintable(gone.err);
}
} // namespace

// A storage larger than its drive can hold is made as asked, and archivectl says so, each time the
// station's set-up ensures it; one that fits is made without a word.
TEST(Archivectl, SaysWhenAStorageIsLargerThanItsDrive)
{
    const QString root = tundra::test::freshDir(QStringLiteral("archivectl-toolarge"));
    // 2 to the power 50 bytes divided by 2 to the power 30 is 1048576, the GB figure the warning
    // must print.
    const QString petabyte = QString::number(1LL << 50);
    // The warning comes when create-storage asks for the size, again on a later ensure of that
    // same storage with no size given, and when ensure creates a storage with the size.
    for (const QStringList &args :
         {QStringList{"create-storage", "Huge", "--size", petabyte}, QStringList{"ensure", "Huge", "Cam"},
          QStringList{"ensure", "Other", "Cam", "--size", petabyte}}) {
        const CtlResult r = archivectl(QStringList{"--root", root} + args);
        // The warning does not fail the command: the storage is made as asked and the exit code
        // stays 0.
        EXPECT_EQ(0, r.code) << qPrintable(args.join(' '));
        EXPECT_TRUE(r.err.contains(QStringLiteral("is 1048576.0 GB, but its drive"))) << qPrintable(r.err);
        EXPECT_TRUE(r.err.contains(QStringLiteral("Make the storage smaller"))) << qPrintable(r.err);
    }
    // 67108864 bytes is 64 MB, expected to fit on the test drive, so stderr must stay empty.
    const CtlResult fits = archivectl({"--root", root, "ensure", "Small", "Cam", "--size", "67108864"});
    EXPECT_EQ(0, fits.code);
    EXPECT_TRUE(fits.err.isEmpty()) << qPrintable(fits.err);
}
