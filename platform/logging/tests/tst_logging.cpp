/*
 * Exercises the logging module end to end: initializeLogging is given a root directory, a base
 * name and a flag, and it writes under root/Logs. Messages then arrive through Qt logging
 * categories and through the OutputDebugStringA/W calls, after which uninitializeLogging is
 * called. Each test works in its own directory from tundra::test::freshDir and reads the log file
 * back only after uninitializeLogging. A helper swaps the process's stderr descriptor for a file,
 * so the test can see what reaches the terminal. initializeLogging returns 0 on success and
 * nonzero when the Logs directory cannot be made.
 */
#include "logging/logging.h"
#include "testenvironment.h"
#include "win32/debugoutput.h"

#include <QtTest>
#include <cstdio>
#include <unistd.h>

namespace {
// The first test turns this category's debug level off and expects its warnings in the file tagged
// "[probe]".
Q_LOGGING_CATEGORY(lcProbe, "probe")

QStringList logFiles(const QDir &dir)
{
    // Only .txt files are listed, sorted by name, so the file counts in the tests ignore any other
    // file in Logs.
    return dir.entryList({QStringLiteral("*.txt")}, QDir::Files, QDir::Name);
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    // A missing or unreadable file reads as empty, which makes the contains() checks that use it
    // fail.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What the process writes to stderr while `run` runs.
template <typename Run> QByteArray stderrOf(const QString &file, Run run)
{
    // Flushing first keeps output that was buffered before the capture on the real stderr.
    std::fflush(stderr);
    // The duplicate of the original descriptor is what restores stderr afterwards.
    const int saved = dup(STDERR_FILENO);
    FILE *capture = std::fopen(qPrintable(file), "w");
    // dup2 replaces descriptor 2 itself, so stdio writes and raw writes to STDERR_FILENO both land
    // in the file.
    dup2(fileno(capture), STDERR_FILENO);
    run();
    // Whatever run() left in stdio's buffer must be flushed before the restore, or it would go to
    // the real terminal.
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::fclose(capture);
    // The file is read only after fclose, when everything written has reached it.
    return readAll(file);
}
} // namespace

class tst_Logging : public QObject
{
    Q_OBJECT

private slots:
    void writesFilteredMessagesToItsFile()
    {
        const QString root = tundra::test::freshDir(QStringLiteral("logs1"));
        QDir(root).mkpath(QStringLiteral("Logs"));
        // An empty log with the same base name already sits in Logs, and the third setting (true)
        // must remove it.
        QFile old(root + QStringLiteral("/Logs/station_20000101_000000_1.txt"));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.close();

        QCOMPARE(nyx::logging::initializeLogging({QDir(root), QStringLiteral("station"), true}), 0);
        QCOMPARE(nyx::logging::getLogDirectory().absolutePath(),
                 QDir(root + QStringLiteral("/Logs")).absolutePath());
        const QStringList files = logFiles(nyx::logging::getLogDirectory());
        QCOMPARE(files.size(), 1); // the old one was removed
        QVERIFY(files.first().startsWith(QStringLiteral("station_")));
        // The name ends in the process id, e.g. "station_..._1234.txt" when the pid is 1234.
        QVERIFY(files.first().endsWith(QStringLiteral("_%1.txt").arg(QCoreApplication::applicationPid())));

        // With probe.debug off, the qCDebug line below must not reach the file, so the check shows
        // that the log honours category filters.
        QLoggingCategory::setFilterRules(QStringLiteral("probe.debug=false"));
        qCWarning(lcProbe) << "Камера пропала";
        qCDebug(lcProbe) << "filtered out";
        nyx::logging::uninitializeLogging();

        const QByteArray text = readAll(nyx::logging::getLogDirectory().absoluteFilePath(files.first()));
        QVERIFY2(text.contains("[probe]"), text.constData());
        // The Cyrillic text is compared as UTF-8 bytes, so the file has to be written in UTF-8.
        QVERIFY(text.contains(QStringLiteral("Камера пропала").toUtf8()));
        QVERIFY(!text.contains("filtered out"));

        // After the shutdown nothing more reaches the file.
        qCWarning(lcProbe) << "after shutdown";
        // A warning sent after uninitializeLogging must not be appended, so the module's message
        // handler has to be detached at shutdown.
        QVERIFY(!readAll(nyx::logging::getLogDirectory().absoluteFilePath(files.first()))
                     .contains("after shutdown"));
    }

    void keepsOldLogsWhenAsked()
    {
        const QString root = tundra::test::freshDir(QStringLiteral("logs2"));
        QDir(root).mkpath(QStringLiteral("Logs"));
        QFile old(root + QStringLiteral("/Logs/station_20000101_000000_1.txt"));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.close();
        QCOMPARE(nyx::logging::initializeLogging({QDir(root), QStringLiteral("station"), false}), 0);
        nyx::logging::uninitializeLogging();
        // With false nothing is removed, which leaves the old file plus the one this run created.
        QCOMPARE(logFiles(QDir(root + QStringLiteral("/Logs"))).size(), 2);
    }

    // The debugger dumps go where a debugger would show them: into the log file, one entry each,
    // and on the terminal only when asked; without logging, to stderr as before.
    void debuggerOutputGoesToTheLogFile_data()
    {
        QTest::addColumn<bool>("toTerminal");
        QTest::newRow("log file only") << false;
        QTest::newRow("log file and terminal") << true;
    }
    void debuggerOutputGoesToTheLogFile()
    {
        QFETCH(bool, toTerminal);
        const QString root = tundra::test::freshDir(QStringLiteral("logs-debugger"));
        nyx::logging::LoggingSettings settings{QDir(root), QStringLiteral("station"), true};
        settings.debugOutputToTerminal = toTerminal;
        QCOMPARE(nyx::logging::initializeLogging(settings), 0);
        // stderr is captured only around the two debug-output calls.
        const QByteArray terminal = stderrOf(root + QStringLiteral("/stderr.txt"), [] {
            // The surrounding blank lines must not survive: the file is expected to hold the text
            // as one "[debugger] " line ending in a single newline.
            OutputDebugStringA("\n\nRewindSource::create ERROR #2 - EMPTY TIMES\n\n");
            // The wide-character variant is expected in the file as UTF-8.
            OutputDebugStringW(u"Камера 1\n");
        });
        nyx::logging::uninitializeLogging();
        const QString file = logFiles(nyx::logging::getLogDirectory()).value(0);
        const QByteArray text = readAll(nyx::logging::getLogDirectory().absoluteFilePath(file));
        QVERIFY2(text.contains("[debugger] RewindSource::create ERROR #2 - EMPTY TIMES\n"), text.constData());
        QVERIFY(text.contains(QStringLiteral("[debugger] Камера 1\n").toUtf8()));
        // The terminal copy appears exactly when debugOutputToTerminal is set.
        QCOMPARE(terminal.contains("EMPTY TIMES"), toTerminal);
        QCOMPARE(terminal.contains(QStringLiteral("Камера 1").toUtf8()), toTerminal);
        // Logging ended: stderr again.
        QVERIFY(stderrOf(root + QStringLiteral("/after.txt"), [] { OutputDebugStringA("after\n"); }) ==
                "after\n");
    }

    void unwritableDirectoryIsReported()
    {
        const QString root = tundra::test::freshDir(QStringLiteral("logs3"));
        QFile blocker(root + QStringLiteral("/Logs"));
        // A plain file named Logs makes creating the Logs directory impossible.
        QVERIFY(blocker.open(QIODevice::WriteOnly)); // a file where the folder should be
        blocker.close();
        QVERIFY(nyx::logging::initializeLogging({QDir(root), QStringLiteral("station"), true}) != 0);
        // uninitializeLogging is still called after a failed initialize, so it must cope with a
        // module that never started.
        nyx::logging::uninitializeLogging();
    }
};

QTEST_GUILESS_MAIN(tst_Logging)
#include "tst_logging.moc"
