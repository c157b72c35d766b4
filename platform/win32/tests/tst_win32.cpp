/*
 * Tests the Win32 layer's pieces against the real host: a replaceable tick-count source and its
 * 32-bit wraparound, FILETIME values against the system clock, debugger output captured as UTF-8,
 * console Ctrl+C handlers called on a thread of their own, and the local application data folder.
 * Each test that installs a tick source or an output sink puts back the default before it ends, so
 * later tests see the real ones.
 */
#include "win32/console.h"
#include "win32/debugoutput.h"
#include "win32/filetime.h"
#include "win32/shellfolders.h"
#include "win32/tickcount.h"

#include <QtTest>
#include <atomic>
#include <csignal>
#include <thread>

namespace {
// Atomic because countingHandler runs on a thread other than the test's, as the Ctrl+C test
// checks.
std::atomic<int> g_ctrlEvents{0};
std::atomic<std::thread::id> g_handlerThread;

// Counts only Ctrl+C events and records the thread it ran on; any other event type is refused with
// FALSE.
BOOL WINAPI countingHandler(DWORD type)
{
    if (type != CTRL_C_EVENT)
        return FALSE;
    g_handlerThread = std::this_thread::get_id();
    ++g_ctrlEvents;
    return TRUE;
}
} // namespace

class tst_Win32 : public QObject
{
    Q_OBJECT

private slots:
    void tickCountCanBeSubstitutedAndWraps()
    {
        // Starts 16 ticks below the 32-bit limit, so adding 0x20 wraps: 0xFFFFFFF0 + 0x20 gives
        // 0x10, and the unsigned difference after - before is still 0x20.
        DWORD fake = 0xFFFFFFF0u;
        nyx::win32::setTickCountSource([&fake] { return fake; });
        const DWORD before = GetTickCount();
        fake += 0x20; // wraps past zero
        const DWORD after = GetTickCount();
        QCOMPARE(after, 0x10u);
        QCOMPARE(static_cast<DWORD>(after - before), 0x20u);
        // An empty source brings back the real clock; 15 of the 20 slept milliseconds are
        // required, leaving room for timer granularity.
        nyx::win32::setTickCountSource({});
        const DWORD a = GetTickCount();
        QTest::qSleep(20);
        QVERIFY(static_cast<DWORD>(GetTickCount() - a) >= 15);
    }

    void fileTimeFollowsTheSystemClock()
    {
        FILETIME ft;
        GetSystemTimeAsFileTime(&ft);
        const std::uint64_t value = nyx::win32::toUInt64(ft);
        // FILETIME counts 100 ns units, so subtracting the Unix epoch in those units and dividing
        // by 10000 gives milliseconds, which must be within 5 s of Qt's clock.
        const qint64 msSinceEpoch = static_cast<qint64>((value - nyx::win32::kUnixEpochFileTime) / 10000);
        QVERIFY(qAbs(msSinceEpoch - QDateTime::currentMSecsSinceEpoch()) < 5000);
        // The round trip checks that all 64 bits survive the split into FILETIME's two 32-bit
        // halves.
        QCOMPARE(nyx::win32::toUInt64(nyx::win32::toFileTime(0x0123456789ABCDEFULL)), 0x0123456789ABCDEFULL);
    }

    void debugOutputGoesToTheSink()
    {
        std::string captured;
        nyx::win32::setDebugOutputSink([&captured](const std::string &text) { captured += text; });
        OutputDebugStringA("plain ");
        // The wide text is UTF-16 with a surrogate pair, which the sink must receive as UTF-8; the
        // null text after it must add nothing.
        OutputDebugStringW(u"Камера \U0001F3A5");
        OutputDebugStringA(nullptr);
        nyx::win32::setDebugOutputSink({});
        QCOMPARE(QString::fromStdString(captured), QStringLiteral("plain Камера \U0001F3A5"));
    }

    void ctrlCRunsTheHandlerOnItsOwnThread()
    {
        QVERIFY(SetConsoleCtrlHandler(countingHandler, TRUE));
        ::raise(SIGINT);
        // The handler runs asynchronously, so the count is polled for up to 10 s.
        QTRY_COMPARE_WITH_TIMEOUT(g_ctrlEvents.load(), 1, 10000);
        QVERIFY(g_handlerThread.load() != std::this_thread::get_id());

        // Ignoring Ctrl+C: the signal is dropped.
        QVERIFY(SetConsoleCtrlHandler(nullptr, TRUE));
        ::raise(SIGINT);
        // While Ctrl+C is ignored, 200 ms gives a wrongly delivered event time to arrive and show
        // in the count.
        QTest::qWait(200);
        QCOMPARE(g_ctrlEvents.load(), 1);
        QVERIFY(SetConsoleCtrlHandler(nullptr, FALSE));

        // An attached "console" gets the event by pid: here our own process.
        QVERIFY(AttachConsole(GetCurrentProcessId()));
        // Attaching a second time while already attached fails.
        QVERIFY(!AttachConsole(GetCurrentProcessId()));
        // Group 0 sends the event to the attached console, here this process; it is delivered
        // asynchronously, so it is still waited for after FreeConsole.
        QVERIFY(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
        QVERIFY(FreeConsole());
        QTRY_COMPARE_WITH_TIMEOUT(g_ctrlEvents.load(), 2, 10000);
        QVERIFY(!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
        QVERIFY(SetConsoleCtrlHandler(countingHandler, FALSE));
        // Removing a handler that is no longer installed fails.
        QVERIFY(!SetConsoleCtrlHandler(countingHandler, FALSE));
    }

    void applicationDataDirectoryIsCreated()
    {
        const QString dir = nyx::shell::applicationDataDirectory(QStringLiteral("TundraRecorder"));
        QVERIFY(QFileInfo(dir).isDir());
        QVERIFY(dir.endsWith(QStringLiteral("/Nyx/TundraRecorder")));
        QVERIFY(dir.startsWith(nyx::shell::localAppDataFolder()));
        WCHAR path[MAX_PATH];
        QCOMPARE(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path), S_OK);
        QCOMPARE(QString::fromUtf16(path), nyx::shell::localAppDataFolder());
        // A null output buffer is refused with E_POINTER.
        QCOMPARE(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, nullptr), E_POINTER);
    }
};

QTEST_GUILESS_MAIN(tst_Win32)
#include "tst_win32.moc"
