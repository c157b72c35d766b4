// archivectl: manages the storages and streams of an archive root from the command line.

#include "archive/archiveserver.h"
#include "com/com.h"
#include "win32/filetime.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QStringList>
#include <QThread>

#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

namespace {
// Command-line front end that opens the archive server through COM, waits until it reports ready,
// and runs one command against its storages and streams. The arguments are split into options and
// positional words, and every option and name is checked before the server is created, so bad
// usage exits with 2 without touching the archive. Ctl wraps the server handle with the
// count-then-fetch listing calls, lookups by name or braced identifier, and the creation of
// storages and streams from zeroed records. Each command is chosen by its name together with its
// exact number of positional words; any other combination falls through to the usage text.
const char *const kUsage =
    "Usage: archivectl [--root DIR] COMMAND [ARGS]\n"
    "The archive root is DIR, else $TUNDRA_ARCHIVE_ROOT, else <data dir of TundraRecorder>/Archive.\n"
    "Commands:\n"
    "  drives                                    list the drives\n"
    "  list                                      list storages and their streams\n"
    "  create-storage NAME [--drive N] [--size BYTES]\n"
    "  delete-storage STORAGE\n"
    "  create-stream STORAGE NAME [--type N]     type 3 (default) or 7 (H.264 of another recorder)\n"
    "  delete-stream STORAGE STREAM\n"
    "  ensure STORAGE STREAM[,STREAM...] [--drive N] [--size BYTES] [--type N]\n"
    "                                            create what is missing; prints the identifiers\n"
    "  info STORAGE                              storage size, bytes on disk (kept within the size as a\n"
    "                                            ring: the oldest recordings make room), frames, bytes,\n"
    "                                            bytes locked (recording or read), bytes readers hold\n"
    "                                            (the storage may exceed its size by them)\n"
    "  info STORAGE STREAM                       stream info and sequences\n"
    "  dump STORAGE STREAM [--from FILETIME] [--to FILETIME] [--limit N]\n"
    "                                            frames with their records\n"
    "STORAGE and STREAM are names or braced identifiers; names hold no control characters and more\n"
    "than spaces. dump: --limit N >= 0 (default 100), --from not after --to.\n"
    "--root DIR must exist unless the command creates something (create-storage, ensure).\n"
    "Exit code 0 on success, 1 on failure (also when dump met damaged frames), 2 on bad usage.\n";

// Default --size for new storages: 1 GiB, 1073741824 bytes.
constexpr long long kDefaultSize = 1024LL * 1024 * 1024;
constexpr HRESULT kNotFound = HRESULT_FROM_WIN32(1168);    // ERROR_NOT_FOUND
constexpr HRESULT kFileCorrupt = HRESULT_FROM_WIN32(1392); // ERROR_FILE_CORRUPT
constexpr HRESULT kReadFault = HRESULT_FROM_WIN32(30);     // ERROR_READ_FAULT: the segment is missing

// Shared failure exit: names the step and the HRESULT in hex on stderr and returns exit code 1.
int fail(const char *what, HRESULT hr)
{
    std::fprintf(stderr, "archivectl: %s failed (0x%08X)\n", what, static_cast<unsigned>(hr));
    return 1;
}

// Stops at the first NUL or after kNameUnits units, so a field filled to capacity with no
// terminator is still read within its bounds.
QString fromField(const WCHAR *field)
{
    int n = 0;
    while (n < nyx::archive::kNameUnits && field[n])
        ++n;
    return QString::fromUtf16(field, n);
}

// Length is counted in UTF-16 units, the same units the fixed name fields hold.
bool validName(const QString &name)
{
    // A name of blanks only cannot be told apart in any list.
    if (name.trimmed().isEmpty() || name.size() > nyx::archive::kMaxNameUnits)
        return false;
    for (const QChar c : name) {
        if (c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

// Rejects invalid names before writing anything; on success the whole field is zeroed first, so
// the units after the name are NUL padding.
bool toField(const QString &name, WCHAR *field)
{
    if (!validName(name))
        return false;
    std::memset(field, 0, nyx::archive::kNameUnits * sizeof(WCHAR));
    std::memcpy(field, name.utf16(), static_cast<std::size_t>(name.size()) * sizeof(WCHAR));
    return true;
}

// FILETIME counts 100 ns ticks; subtracting kUnixEpochFileTime and dividing by 10000 gives
// milliseconds since 1970. For example, kUnixEpochFileTime + 10000000 prints as
// 1970-01-01T00:00:01.000Z. Zero means no time and prints "-".
QString timeText(ULONGLONG ft)
{
    if (!ft)
        return QStringLiteral("-");
    const qint64 ms = static_cast<qint64>((ft - nyx::win32::kUnixEpochFileTime) / 10000);
    return QStringLiteral("%1 (%2)").arg(ft).arg(
        QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs));
}

// Holds the only server reference; every helper below calls through it, so it must be created and
// ready before any of them is used.
struct Ctl
{
    CComPtr<IRewindServer> server;

    // Asks for the count, then fetches into a buffer of that size and trims to the number actually
    // returned; any failure yields an empty list rather than an error.
    std::vector<ArchiveStorageRecord> storages()
    {
        DWORD count = 0;
        std::vector<ArchiveStorageRecord> list;
        if (FAILED(server->GetStorageCount(&count)))
            return list;
        list.resize(count);
        DWORD n = 0;
        if (FAILED(server->GetStorages(list.data(), count, &n)))
            n = 0;
        list.resize(n);
        return list;
    }

    // Same count-then-fetch pattern as storages(), restricted to one storage.
    std::vector<ArchiveStreamHead> streams(const GUID &storage)
    {
        DWORD count = 0;
        std::vector<ArchiveStreamHead> list;
        if (FAILED(server->GetStreamCount(storage, &count)))
            return list;
        list.resize(count);
        DWORD n = 0;
        if (FAILED(server->GetStreams(storage, list.data(), count, &n)))
            n = 0;
        list.resize(n);
        return list;
    }

    // A key that parses as a GUID matches by identifier, and any key also matches by name; the
    // first match in the server's order wins, so duplicate names resolve to the earliest listed
    // storage.
    bool findStorage(const QString &key, GUID *id)
    {
        GUID parsed{};
        const bool isGuid = nyx::com::parseGuid(key, &parsed);
        for (const auto &s : storages()) {
            if ((isGuid && s.storageId == parsed) || fromField(s.name) == key) {
                *id = s.storageId;
                return true;
            }
        }
        return false;
    }

    // Same matching rule as findStorage, over the streams of one storage only.
    bool findStream(const GUID &storage, const QString &key, GUID *id)
    {
        GUID parsed{};
        const bool isGuid = nyx::com::parseGuid(key, &parsed);
        for (const auto &s : streams(storage)) {
            if ((isGuid && s.streamId == parsed) || fromField(s.name) == key) {
                *id = s.streamId;
                return true;
            }
        }
        return false;
    }

    // The block is zeroed so every field not set here is 0 and the name is NUL-padded. The
    // attribute area is bound to a fresh attribute store before the server sees it. On success the
    // new identifier is read back from the block.
    HRESULT createStorage(const QString &name, int drive, long long size, GUID *id)
    {
        auto block = std::make_unique<CreateStorageBlock>();
        std::memset(block.get(), 0, sizeof *block);
        if (!toField(name, block->name))
            return E_INVALIDARG;
        block->version = 1;
        block->driveIndex = static_cast<DWORD>(drive);
        block->size = size;
        CComPtr<IAttributeStore> store;
        HRESULT hr = store.CoCreateInstance(CLSID_AttributeStore);
        if (FAILED(hr))
            return hr;
        hr = store->Bind(block->attributes, sizeof block->attributes, TRUE);
        if (FAILED(hr))
            return hr;
        CComPtr<IUnknown> created;
        hr = server->CreateStorage(block.get(), &created);
        if (SUCCEEDED(hr))
            *id = block->storageId;
        return hr;
    }

    // Mirrors createStorage: zeroed record, owning storage and type set, attributes bound, and the
    // stream identifier read back from the record head on success.
    HRESULT createStream(const GUID &storage, const QString &name, DWORD type, GUID *id)
    {
        auto record = std::make_unique<ArchiveStreamRecord>();
        std::memset(record.get(), 0, sizeof *record);
        record->head.storageId = storage;
        if (!toField(name, record->head.name))
            return E_INVALIDARG;
        record->head.streamType = type;
        CComPtr<IAttributeStore> store;
        HRESULT hr = store.CoCreateInstance(CLSID_AttributeStore);
        if (FAILED(hr))
            return hr;
        hr = store->Bind(record->attributes, sizeof record->attributes, TRUE);
        if (FAILED(hr))
            return hr;
        CComPtr<IUnknown> created;
        hr = server->CreateStream(record.get(), &created);
        if (SUCCEEDED(hr))
            *id = record->head.streamId;
        return hr;
    }
};

// At least 1 GiB prints in GB with one decimal, anything smaller in whole MB. For example,
// 1610612736 bytes gives "1.5 GB" and 536870912 gives "512 MB".
QString sizeText(long long bytes)
{
    const double gb = double(bytes) / (1024.0 * 1024 * 1024);
    return gb >= 1 ? QStringLiteral("%1 GB").arg(gb, 0, 'f', 1)
                   : QStringLiteral("%1 MB").arg(double(bytes) / (1024.0 * 1024), 0, 'f', 0);
}

// A storage is a ring within its size: one larger than its drive's free space plus what it already
// holds fills the drive before its oldest recordings make room. Said on stderr; nothing refused.
void warnIfLargerThanDrive(Ctl &ctl, const GUID &storage, const QString &name)
{
    ULONGLONG mask = 0;
    if (FAILED(ctl.server->GetDriveMask(&mask)))
        return;
    // Checks only drives present in the mask on which this storage has a part of positive size.
    // Example: a part of 10 GB with 4 GB free and 3 GB already recorded gives 10 > 7, so it warns.
    for (int i = 0; i < 64; ++i) {
        LONGLONG size = 0, total = 0, freeSize = 0, used = 0;
        CComBSTR part, drive;
        if (!(mask & (1ULL << i)) || FAILED(ctl.server->GetStoragePart(storage, i, &size, &part)) ||
            size <= 0 || FAILED(ctl.server->GetDriveInfo(i, &total, &freeSize, &used, &drive)))
            continue;
        CRewindStorageStats stats{};
        const long long held = SUCCEEDED(ctl.server->GetStorageStats(storage, &stats))
                                   ? static_cast<long long>(stats.dataSizeOnDisk)
                                   : 0;
        if (size > freeSize + held)
            std::fprintf(stderr,
                         "archivectl: the storage %s is %s, but its drive %s holds only %s more (%s free, %s "
                         "recorded in it): the drive fills up before the storage's oldest recordings make "
                         "room. Make the storage smaller (--size) or free the drive.\n",
                         qPrintable(name), qPrintable(sizeText(size)), qPrintable(drive.toQString()),
                         qPrintable(sizeText(freeSize + held)), qPrintable(sizeText(freeSize)),
                         qPrintable(sizeText(held)));
    }
}

// Bad usage prints the help on stderr and exits with 2; the explicit help flag prints it on stdout
// and exits with 0.
int usage()
{
    std::fputs(kUsage, stderr);
    return 2;
}
} // namespace

int main(int argc, char **argv)
{
    // The application name is the one the usage text names for the data directory of the default
    // root.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("TundraRecorder"));
    QStringList args = app.arguments().mid(1);
    std::map<QString, QString> options;
    QStringList positional;
    // -h or --help anywhere wins over everything else. Any word starting with "--" consumes the
    // next word as its value, even one that itself starts with "--". A trailing option without a
    // value is bad usage.
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        if (a == QLatin1String("-h") || a == QLatin1String("--help")) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a.startsWith(QLatin1String("--"))) {
            if (i + 1 >= args.size())
                return usage();
            // Map assignment: a repeated option keeps its last value, so "--size 10 --size 20"
            // gives 20.
            options[a.mid(2)] = args[++i];
        } else {
            positional << a;
        }
    }
    // Unknown option names are refused only after the whole command line has been read.
    for (const auto &o : options) {
        static const QStringList known = {"root", "drive", "size", "type", "from", "to", "limit"};
        if (!known.contains(o.first))
            return usage();
    }
    if (positional.isEmpty())
        return usage();
    if (options.count(QStringLiteral("root")))
        qputenv(nyx::archive::kRootVariable, options[QStringLiteral("root")].toLocal8Bit());
    bool ok = true;
    // Parses an option as a 64-bit integer, or returns the fallback when it is absent. A value
    // that does not parse clears ok for good and yields 0.
    auto number = [&](const char *key, long long fallback) {
        auto it = options.find(QLatin1String(key));
        if (it == options.end())
            return fallback;
        bool good = false;
        const long long v = it->second.toLongLong(&good);
        ok = ok && good;
        return v;
    };
    const int drive = static_cast<int>(number("drive", 0));
    const long long size = number("size", kDefaultSize);
    const long long type = number("type", 3);
    const long long from = number("from", 0);
    // INT64_MAX as the default upper time leaves dump without an upper bound.
    const long long to = number("to", INT64_MAX);
    const long long limit = number("limit", 100);
    // --type is checked for every command, even those that never use it.
    if (!ok || (type != 3 && type != 7))
        return usage();
    if (limit < 0) {
        std::fprintf(stderr, "archivectl: --limit must be 0 or more (it is %lld)\n", limit);
        return 2;
    }
    if (from < 0 || from > to) {
        std::fprintf(stderr, "archivectl: --from (%lld) must be 0 or more and not after --to (%lld)\n", from,
                     to);
        return 2;
    }
    const QString command = positional.first();
    // Only create-storage and ensure may name a root that does not exist yet, and the check runs
    // only when --root was given.
    const bool creating = command == QLatin1String("create-storage") || command == QLatin1String("ensure");
    if (options.count(QStringLiteral("root")) && !creating &&
        !QDir(options[QStringLiteral("root")]).exists()) {
        std::fprintf(stderr, "archivectl: the archive root %s does not exist\n",
                     qPrintable(options[QStringLiteral("root")]));
        return 1;
    }
    // Every positional word after the command is split at commas and checked before the archive is
    // opened. Empty parts are skipped here, so "a,,b" passes, and a wholly empty word reaches
    // creation, where toField refuses it with E_INVALIDARG.
    for (int i = 1; i < positional.size(); ++i) {
        for (const QString &name : positional[i].split(QLatin1Char(','))) {
            if (!name.isEmpty() && !validName(name)) {
                std::fprintf(stderr,
                             "archivectl: a name must be 1 to %d characters, not only spaces, without "
                             "control characters\n",
                             nyx::archive::kMaxNameUnits);
                return fail("checking the names", E_INVALIDARG);
            }
        }
    }

    nyx::archive::registerArchiveServer();
    Ctl ctl;
    HRESULT hr = ctl.server.CoCreateInstance(CLSID_RewindServer);
    if (FAILED(hr) || !ctl.server)
        return fail("opening the archive", hr);
    // Polls every 20 ms for as long as the server answers E_PENDING; any other failure ends the
    // run.
    while ((hr = ctl.server->IsReady()) == E_PENDING)
        QThread::msleep(20);
    if (FAILED(hr))
        return fail("opening the archive", hr);

    // From here on, positional holds only the command's arguments, and each branch checks their
    // exact count.
    positional.removeFirst();
    if (command == QLatin1String("drives") && positional.isEmpty()) {
        ULONGLONG mask = 0;
        if (FAILED(hr = ctl.server->GetDriveMask(&mask)))
            return fail("drive mask", hr);
        // Each bit set in the 64-bit mask is a drive index. A drive whose info cannot be read is
        // left out without an error.
        for (int i = 0; i < 64; ++i) {
            if (!(mask & (1ULL << i)))
                continue;
            LONGLONG total = 0, freeSize = 0, used = 0;
            CComBSTR name;
            if (SUCCEEDED(ctl.server->GetDriveInfo(i, &total, &freeSize, &used, &name)))
                std::printf("%d %s size=%lld free=%lld used=%lld\n", i, qPrintable(name.toQString()),
                            static_cast<long long>(total), static_cast<long long>(freeSize),
                            static_cast<long long>(used));
        }
        return 0;
    }
    if (command == QLatin1String("list") && positional.isEmpty()) {
        for (const auto &s : ctl.storages()) {
            std::printf("%s %s\n", qPrintable(nyx::com::toString(s.storageId)),
                        qPrintable(fromField(s.name)));
            for (const auto &h : ctl.streams(s.storageId))
                std::printf("  %s %s type=%u\n", qPrintable(nyx::com::toString(h.streamId)),
                            qPrintable(fromField(h.name)), h.streamType);
        }
        return 0;
    }
    // The identifier is printed before the size warning, so stdout carries only the identifier.
    if (command == QLatin1String("create-storage") && positional.size() == 1) {
        GUID id{};
        if (FAILED(hr = ctl.createStorage(positional[0], drive, size, &id)))
            return fail("create-storage", hr);
        std::printf("%s\n", qPrintable(nyx::com::toString(id)));
        warnIfLargerThanDrive(ctl, id, positional[0]);
        return 0;
    }
    if (command == QLatin1String("delete-storage") && positional.size() == 1) {
        GUID id{};
        // Deletion goes by identifier, so a name is resolved first; an unknown key reports not
        // found with exit code 1.
        if (!ctl.findStorage(positional[0], &id))
            return fail("finding the storage", kNotFound);
        if (FAILED(hr = ctl.server->DeleteStorage(id)))
            return fail("delete-storage", hr);
        return 0;
    }
    if (command == QLatin1String("create-stream") && positional.size() == 2) {
        GUID storage{}, id{};
        if (!ctl.findStorage(positional[0], &storage))
            return fail("finding the storage", kNotFound);
        if (FAILED(hr = ctl.createStream(storage, positional[1], static_cast<DWORD>(type), &id)))
            return fail("create-stream", hr);
        std::printf("%s\n", qPrintable(nyx::com::toString(id)));
        return 0;
    }
    if (command == QLatin1String("delete-stream") && positional.size() == 2) {
        GUID storage{}, id{};
        if (!ctl.findStorage(positional[0], &storage) || !ctl.findStream(storage, positional[1], &id))
            return fail("finding the stream", kNotFound);
        if (FAILED(hr = ctl.server->DeleteStream(id)))
            return fail("delete-stream", hr);
        return 0;
    }
    // Each object is found, otherwise created, otherwise looked up again; running ensure twice
    // prints the same identifiers. Streams are created with --type, and --drive and --size apply
    // only when the storage is new.
    if (command == QLatin1String("ensure") && positional.size() == 2) {
        GUID storage{};
        if (!ctl.findStorage(positional[0], &storage) &&
            FAILED(hr = ctl.createStorage(positional[0], drive, size, &storage)) &&
            !ctl.findStorage(positional[0], &storage)) // another process may have made it meanwhile
            return fail("creating the storage", hr);
        std::printf("%s %s\n", qPrintable(nyx::com::toString(storage)), qPrintable(positional[0]));
        warnIfLargerThanDrive(ctl, storage, positional[0]);
        // Empty names between commas are skipped, so "a,,b" ensures just a and b.
        for (const QString &name : positional[1].split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            GUID id{};
            if (!ctl.findStream(storage, name, &id) &&
                FAILED(hr = ctl.createStream(storage, name, static_cast<DWORD>(type), &id)) &&
                !ctl.findStream(storage, name, &id))
                return fail("creating a stream", hr);
            std::printf("  %s %s\n", qPrintable(nyx::com::toString(id)), qPrintable(name));
        }
        return 0;
    }
    if (command == QLatin1String("info") && positional.size() == 1) {
        GUID storage{};
        if (!ctl.findStorage(positional[0], &storage))
            return fail("finding the storage", kNotFound);
        LONGLONG storageSize = 0;
        ULONGLONG mask = 0;
        if (FAILED(hr = ctl.server->GetDriveMask(&mask)))
            return fail("drive mask", hr);
        // Takes the size of the first drive in the mask whose part reports a nonzero size; it
        // stays 0 when there is none.
        for (int i = 0; i < 64 && !storageSize; ++i) {
            CComBSTR drive;
            if ((mask & (1ULL << i)) &&
                SUCCEEDED(ctl.server->GetStoragePart(storage, i, &storageSize, &drive)))
                continue;
        }
        CRewindStorageStats stats{};
        if (FAILED(hr = ctl.server->GetStorageStats(storage, &stats)))
            return fail("storage stats", hr);
        ULONGLONG held = 0;
        if (FAILED(hr = nyx::archive::storageHeldBytes(ctl.server, storage, &held)))
            return fail("held bytes", hr);
        // locked: what the ring cannot remove now (recording, and held by readers); held: by readers,
        // by which the storage may exceed its size.
        std::printf(
            "storage %s %s\nsize %lld\non-disk %llu\nframes %llu\nbytes %llu\nlocked %llu\nheld %llu\n",
            qPrintable(nyx::com::toString(storage)), qPrintable(positional[0]),
            static_cast<long long>(storageSize), static_cast<unsigned long long>(stats.dataSizeOnDisk),
            static_cast<unsigned long long>(stats.totalFramesWritten),
            static_cast<unsigned long long>(stats.totalBytesWritten),
            static_cast<unsigned long long>(stats.lockedDataSizeOnDisk),
            static_cast<unsigned long long>(held));
        return 0;
    }
    // info and dump with two arguments share the lookup of both storage and stream.
    if ((command == QLatin1String("info") || command == QLatin1String("dump")) && positional.size() == 2) {
        GUID storage{}, id{};
        if (!ctl.findStorage(positional[0], &storage) || !ctl.findStream(storage, positional[1], &id))
            return fail("finding the stream", kNotFound);
        if (command == QLatin1String("info")) {
            ArchiveStreamInfo info{};
            if (FAILED(hr = ctl.server->GetStreamInfo(id, &info)))
                return fail("stream info", hr);
            std::printf("stream %s type=%u\n", qPrintable(nyx::com::toString(id)), info.streamType);
            std::printf("start %s\nend %s\nframes %llu\nbytes %llu\nchanges %llu\nwriting %u\n",
                        qPrintable(timeText(info.startTime)), qPrintable(timeText(info.endTime)),
                        static_cast<unsigned long long>(info.frameCount),
                        static_cast<unsigned long long>(info.dataSize),
                        static_cast<unsigned long long>(info.sequenceChangeCounter), info.writing);
            CComPtr<IArchiveStream> stream;
            DWORD count = 0;
            if (FAILED(hr = ctl.server->OpenStream(id, &stream)) ||
                FAILED(hr = stream->GetSequenceCount(&count)))
                return fail("sequences", hr);
            std::vector<ArchiveSequenceRecord> seqs(count);
            DWORD n = 0;
            // GetSequences is not called when the count is zero, and only the n records it returns
            // are printed.
            if (count && FAILED(hr = stream->GetSequences(seqs.data(), count, &n)))
                return fail("sequences", hr);
            for (DWORD i = 0; i < n; ++i)
                std::printf("sequence %u: start %s first %s last %s frames %llu subsequences %llu\n", i,
                            qPrintable(timeText(seqs[i].startTime)),
                            qPrintable(timeText(seqs[i].firstFrameTime)),
                            qPrintable(timeText(seqs[i].lastFrameTime)),
                            static_cast<unsigned long long>(seqs[i].frameCount),
                            static_cast<unsigned long long>(seqs[i].subsequenceCount));
            return 0;
        }
        CComPtr<IArchiveStream> stream;
        if (FAILED(hr = ctl.server->OpenStream(id, &stream)))
            return fail("opening the stream", hr);
        // Maps the channel numbers of the known names that this stream defines; any other channel
        // is printed by its number.
        std::map<DWORD, QString> names;
        for (const char *known : {"KeyFrame", "Video_H264", "Video_MediaType", "Audio_RAW", "Audio_MediaType",
                                  "Video_1", "Audio_1", "FieldOrder"}) {
            CComBSTR name(QString::fromLatin1(known));
            BYTE flag = 0;
            DWORD channel = 0;
            if (SUCCEEDED(stream->FindChannel(name, &flag, &channel)))
                names[channel] = QString::fromLatin1(known);
        }
        CComPtr<IUnknown> unknown;
        CComPtr<IArchiveReader> reader;
        if (FAILED(hr = ctl.server->CreateReader(&unknown)) || FAILED(hr = unknown.QueryInterface(&reader)) ||
            FAILED(hr = reader->Open(id, nyx::archive::ReaderModeShared)))
            return fail("opening a reader", hr);
        // The search starts at --from and, after each frame, resumes just past that frame's time.
        // Any result other than S_OK ends the dump, as does reaching --limit; --limit 0 prints no
        // frames.
        LONGLONG t = from;
        long long damaged = 0;
        for (long long shown = 0; shown < limit; ++shown) {
            LONGLONG frameTime = 0, frameNumber = 0;
            if (reader->FindFrameInRange(t, to, 1, &frameTime, &frameNumber, 0) != S_OK)
                break;
            std::printf("frame %lld time %s\n", static_cast<long long>(frameNumber),
                        qPrintable(timeText(static_cast<ULONGLONG>(frameTime))));
            // Probes channels 1 to 64 for each frame. Data and blob are read separately, and a
            // failure of either is silent, except corruption or a missing segment, which marks the
            // frame and stops its channel loop.
            for (DWORD channel = 1; channel <= 64; ++channel) {
                const BYTE *bytes = nullptr;
                DWORD length = 0;
                const QString label = names.count(channel) ? names[channel] : QString::number(channel);
                const HRESULT read = reader->ReadChannelData(channel, &bytes, &length);
                if (read == kFileCorrupt || read == kReadFault) {
                    // A listed frame whose segment is gone is as lost as a damaged one.
                    std::printf(read == kReadFault ? "  missing\n" : "  damaged\n");
                    // Counts frames, not channels, since the channel loop stops at the first bad
                    // read.
                    ++damaged;
                    break;
                }
                if (SUCCEEDED(read))
                    std::printf("  %s data %u bytes\n", qPrintable(label), length);
                if (SUCCEEDED(reader->ReadChannelBlob(channel, &bytes, &length)))
                    std::printf("  %s blob %u bytes\n", qPrintable(label), length);
            }
            // The frame is released whether or not it was damaged, before the search moves on.
            reader->ReleaseFrame();
            t = frameTime + 1;
        }
        // Damaged or missing frames turn the exit code into 1 even though every frame found was
        // printed.
        if (damaged) {
            std::fprintf(stderr, "archivectl: %lld damaged or missing frame(s)\n", damaged);
            return 1;
        }
        return 0;
    }
    // Unknown commands and commands with the wrong number of arguments end here with exit code 2.
    return usage();
}
