/*
 * Runs the launcher's programs as child processes and checks what they report or leave on disk.
 * Most tests start launcherprobe through runProbe, which sets arguments and environment on a
 * ProgramRunner, waits for it to end and turns its output lines of key=value into a map that the
 * test then compares key by key. The other tests start real programs from binDir() and follow them
 * from outside: they wait for the log file, look for the single-instance guard in /proc, then
 * interrupt or kill them. Tests that read or write a data directory first remove it with
 * removeDataDir, so leftovers from earlier runs cannot change their results.
 */
#include "programrunner.h"
#include "testenvironment.h"

#include <QtTest>

namespace {
// Directory of the QML files the probe is told to load, fixed at build time by the
// TUNDRA_LAUNCHER_TEST_QML macro.
const QString kTestQmlDir = QStringLiteral(TUNDRA_LAUNCHER_TEST_QML);

QString testDir()
{
    // The probe is expected beside the test executable, and qmlFileResolution places its file in
    // this directory's parent.
    return QCoreApplication::applicationDirPath();
}

QString probePath()
{
    return testDir() + QStringLiteral("/launcherprobe");
}

// Empty lines are dropped, and a line counts only if its '=' comes after at least one character,
// so "=x" and lines without '=' are skipped. The key ends at the first '=', so "a=b=c" gives a ->
// "b=c". A repeated key keeps its last value, because QMap::insert replaces.
QMap<QString, QString> parseReport(const QString &output)
{
    QMap<QString, QString> values;
    const QStringList lines = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq > 0)
            values.insert(line.left(eq), line.mid(eq + 1));
    }
    return values;
}

QString dataDir(const QString &applicationName)
{
    // Uses the same directory computation as the runner, so the paths checked here are the ones
    // the programs write to.
    return ProgramRunner::dataDirectory(applicationName);
}

void removeDataDir(const QString &applicationName)
{
    // Clears logging.ini and the Logs folder left under that application name, so each test starts
    // from nothing.
    QDir(dataDir(applicationName)).removeRecursively();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads as an empty array, so a content comparison fails instead
    // of stopping the test.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Whether the process holds its single-instance guard: the guard's segment is the only System V
// shared memory the programs map. The log file a program writes at its start comes before its
// guard, so only this tells that a first start is the instance a second one must find.
bool holdsGuard(qint64 pid)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    // Linux lists each attached System V segment in maps under a "/SYSV" name. A pid that has gone
    // away cannot be opened, so the result is false.
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/SYSV");
}

void writeFile(const QString &path, const QByteArray &data)
{
    // The parent folders are made first, because the callers have just removed the whole data
    // directory.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // On failure QVERIFY records it and returns from writeFile only; the calling test goes on.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(data);
}
} // namespace

// QtTest runs each private slot as a test, once for every row its _data slot adds.
class tst_Launcher : public QObject
{
    Q_OBJECT

private:
    // Returns an empty map if the probe fails to start or has not ended within 60000 ms, so every
    // value lookup then gives an empty string. exitCode and errors are written only after the
    // probe has ended; a caller's initial -1 stays otherwise.
    QMap<QString, QString> runProbe(const QStringList &arguments, const QMap<QString, QString> &env = {},
                                    int *exitCode = nullptr, QString *errors = nullptr)
    {
        ProgramRunner probe(probePath());
        // Row entries are added to the runner's environment, and one with the same name replaces
        // the inherited value.
        for (auto it = env.begin(); it != env.end(); ++it)
            probe.environment().insert(it.key(), it.value());
        if (!probe.start(arguments))
            return {};
        if (!probe.finish(60000))
            return {};
        if (exitCode)
            *exitCode = probe.exitCode();
        if (errors)
            *errors = probe.errors();
        return parseReport(probe.output());
    }

private slots:
    // Under an X server whose OpenGL is Mesa's software one (as Xvfb's is), a program that asks for
    // it draws its screen with Qt Quick's software renderer; one that does not, and one told a
    // renderer by QT_QUICK_BACKEND, keep theirs.
    void sceneBackendWhereOpenGlIsSoftware_data()
    {
        QTest::addColumn<bool>("asked");
        QTest::addColumn<QString>("named");
        QTest::addColumn<QString>("expected");
        QTest::newRow("asked") << true << QString() << "software";
        QTest::newRow("not asked") << false << QString() << QString();
        // Qt takes the named one when it makes its first window: the launcher sets none.
        QTest::newRow("asked, the environment names one") << true << "openvg" << QString();
    }
    // The probe runs through the TUNDRA_WITH_DISPLAY wrapper with its own path as the argument, so
    // it gets an X display even where the test has none.
    void sceneBackendWhereOpenGlIsSoftware()
    {
        QFETCH(bool, asked);
        QFETCH(QString, named);
        QFETCH(QString, expected);
        // Skips only when there is no X server and no xvfb-run to provide one.
        if (qEnvironmentVariableIsEmpty("DISPLAY") && QStandardPaths::findExecutable("xvfb-run").isEmpty())
            QSKIP("no X server and no xvfb-run");
        ProgramRunner probe(QStringLiteral(TUNDRA_WITH_DISPLAY));
        // Removed so an inherited platform choice cannot keep the probe off the X server.
        probe.environment().remove(QStringLiteral("QT_QPA_PLATFORM"));
        // Removed so that only the row's own value, if any, reaches the probe.
        probe.environment().remove(QStringLiteral("QT_QUICK_BACKEND"));
        if (!named.isEmpty())
            probe.environment().insert(QStringLiteral("QT_QUICK_BACKEND"), named);
        if (asked)
            probe.environment().insert(QStringLiteral("PROBE_SOFTWARE_SCENE"), QStringLiteral("1"));
        // The probe starts llvmpipe's threads, among which LeakSanitizer's exit-time tracer now and
        // then crashes (the GL tests leave the leak check to the others, as this one does).
        probe.environment().insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        QVERIFY(probe.start({probePath()}));
        QVERIFY(probe.finish(60000));
        QCOMPARE(probe.exitCode(), 0);
        QCOMPARE(parseReport(probe.output()).value(QStringLiteral("sceneBackend")), expected);
    }

    void applicationName_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("recordName");
        QTest::addColumn<bool>("ignoreExecutable");
        QTest::addColumn<QString>("expected");
        // Order of precedence: the PROBE_APPLICATION_NAME record, then --application_name, then
        // the executable name. With the executable ignored, the fallback is TundraRecorder
        // instead.
        QTest::newRow("executable name") << QStringList() << QString() << false << "launcherprobe";
        QTest::newRow("option") << QStringList{"--application_name=Other"} << QString() << false << "Other";
        QTest::newRow("option, separate value")
            << QStringList{"--application_name", "Other"} << QString() << false << "Other";
        QTest::newRow("record beats option")
            << QStringList{"--application_name=Other"} << "Fixed" << false << "Fixed";
        // An empty value counts as no option at all, so the name falls back to the executable's,
        // launcherprobe.
        QTest::newRow("empty option falls through")
            << QStringList{"--application_name="} << QString() << false << "launcherprobe";
        QTest::newRow("executable ignored") << QStringList() << QString() << true << "TundraRecorder";
        QTest::newRow("executable ignored, option")
            << QStringList{"--application_name=Other"} << QString() << true << "Other";
        // Unknown options such as --bogus and -z, and --application_parent with its value, do not
        // stop parsing, so the later --application_name Kid still wins.
        QTest::newRow("unknown options pass") << QStringList{"--application_parent",
                                                             "/x/TundraRecorder",
                                                             "--bogus",
                                                             "-z",
                                                             "--application_name",
                                                             "Kid"}
                                              << QString() << false << "Kid";
        // A bare keep_old_logs never takes the option after it as its value; a value is its own.
        QTest::newRow("bare keep_old_logs before an option")
            << QStringList{"--keep_old_logs", "--application_name=Next"} << QString() << false << "Next";
        QTest::newRow("keep_old_logs with a value")
            << QStringList{"--keep_old_logs", "1", "--application_name=Next"} << QString() << false << "Next";
    }
    void applicationName()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, recordName);
        QFETCH(bool, ignoreExecutable);
        QFETCH(QString, expected);
        // Only the variables a row sets are passed, so the other cases keep the probe's defaults.
        QMap<QString, QString> env;
        if (!recordName.isEmpty())
            env.insert(QStringLiteral("PROBE_APPLICATION_NAME"), recordName);
        if (ignoreExecutable)
            env.insert(QStringLiteral("PROBE_IGNORE_EXECUTABLE_NAME"), QStringLiteral("1"));
        int exitCode = -1;
        const auto report = runProbe(arguments, env, &exitCode);
        QCOMPARE(exitCode, 0);
        QCOMPARE(report.value(QStringLiteral("applicationName")), expected);
        // The chosen name is written back into the entry point's record.
        QCOMPARE(report.value(QStringLiteral("settingsName")), expected);
    }

    // With no logging.ini present, the probe writes the default rules. The rules it reports are
    // that file plus a blank line and the binding-removal rule.
    void loggingIniIsCreatedWithTheDefaultRules()
    {
        removeDataDir(QStringLiteral("LogA"));
        const auto report = runProbe({QStringLiteral("--application_name=LogA")});
        QCOMPARE(
            readFile(dataDir(QStringLiteral("LogA")) + QStringLiteral("/logging.ini")),
            QByteArray("[Rules]\n*.debug = false\n*.info = false\n*.warning = true\n*.critical = true\n"));
        // The probe reports the rules percent-encoded, so their newlines fit on one report line;
        // decoding them gives back the text.
        const QString rules = QString::fromUtf8(
            QByteArray::fromPercentEncoding(report.value(QStringLiteral("loggingRules")).toUtf8()));
        QCOMPARE(rules, QStringLiteral("[Rules]\n*.debug = false\n*.info = false\n*.warning = true\n"
                                       "*.critical = true\n\nqt.qml.binding.removal.info=false\n"));
        // A log file for the program was written beside it.
        QVERIFY(!QDir(dataDir(QStringLiteral("LogA")) + QStringLiteral("/Logs"))
                     .entryList({QStringLiteral("launcherprobe_*.txt")})
                     .isEmpty());
    }

    void bindingRemovalRule_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("appended");
        // The rule counts only when it starts a line after a newline and matches case exactly. On
        // the first line, or written "Qt.", the rule is appended anyway.
        QTest::newRow("first line") << QByteArray("qt.qml.binding.removal.info=true\n*.debug=false\n")
                                    << true;
        QTest::newRow("later line") << QByteArray("[Rules]\nqt.qml.binding.removal.info=true\n") << false;
        QTest::newRow("absent") << QByteArray("[Rules]\n*.debug=true") << true;
        QTest::newRow("other case") << QByteArray("[Rules]\nQt.qml.binding.removal.info=true\n") << true;
    }
    void bindingRemovalRule()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, appended);
        removeDataDir(QStringLiteral("LogB"));
        const QString ini = dataDir(QStringLiteral("LogB")) + QStringLiteral("/logging.ini");
        writeFile(ini, content);
        const auto report = runProbe({QStringLiteral("--application_name=LogB")});
        const QString rules = QString::fromUtf8(
            QByteArray::fromPercentEncoding(report.value(QStringLiteral("loggingRules")).toUtf8()));
        QString expected = QString::fromUtf8(content);
        // The separator is added even without a trailing newline: "[Rules]\n*.debug=true" becomes
        // "[Rules]\n*.debug=true\nqt.qml.binding.removal.info=false\n".
        if (appended)
            expected += QStringLiteral("\nqt.qml.binding.removal.info=false\n");
        QCOMPARE(rules, expected);
        QCOMPARE(readFile(ini), content); // the file itself is left alone
    }

    // The first run passes --keep_old_logs=0 and the old log survives, so the option keeps logs
    // whatever its value. The second run removes only files that carry the program's prefix.
    void oldLogsAreRemovedUnlessKept()
    {
        removeDataDir(QStringLiteral("LogC"));
        const QString logs = dataDir(QStringLiteral("LogC")) + QStringLiteral("/Logs");
        writeFile(logs + QStringLiteral("/launcherprobe_20000101_000000_1.txt"), "old");
        writeFile(logs + QStringLiteral("/other_20000101_000000_1.txt"), "not ours");
        runProbe({QStringLiteral("--application_name=LogC"), QStringLiteral("--keep_old_logs=0")});
        QVERIFY(QFile::exists(logs + QStringLiteral("/launcherprobe_20000101_000000_1.txt")));
        runProbe({QStringLiteral("--application_name=LogC")});
        QVERIFY(!QFile::exists(logs + QStringLiteral("/launcherprobe_20000101_000000_1.txt")));
        QVERIFY(QFile::exists(logs + QStringLiteral("/other_20000101_000000_1.txt")));
    }

    void showRule_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("isWindow");
        QTest::addColumn<QString>("visible");
        // Each row is a QML file whose root the probe reports. visible is expected empty for a
        // non-window root, because the report has no such key and value() gives an empty string.
        QTest::newRow("window is shown") << "window.qml"
                                         << "1"
                                         << "1";
        QTest::newRow("nyxHide window is left hidden") << "hidden.qml"
                                                       << "1"
                                                       << "0";
        QTest::newRow("visible window is left alone") << "visible.qml"
                                                      << "1"
                                                      << "1";
        QTest::newRow("item is not a window") << "item.qml"
                                              << "0" << QString();
    }
    void showRule()
    {
        QFETCH(QString, file);
        QFETCH(QString, isWindow);
        QFETCH(QString, visible);
        const auto report = runProbe({QStringLiteral("--qml_file=") + kTestQmlDir + QLatin1Char('/') + file});
        QCOMPARE(report.value(QStringLiteral("roots")), QStringLiteral("1"));
        QCOMPARE(report.value(QStringLiteral("isWindow")), isWindow);
        QCOMPARE(report.value(QStringLiteral("visible")), visible);
    }

    // PROBE_QML_FILE is resolved against the parent of the program directory: here
    // testDir()/../probe-relative/qml/main.qml.
    void qmlFileResolution()
    {
        // A relative main QML file of the entry point lies in the parent of the program directory.
        // (A file of our own there: the programs' main files need the plugins beside the programs.)
        const QString relative = QStringLiteral("probe-relative/qml/main.qml");
        const QString mainFile = QDir(testDir() + QStringLiteral("/../") + relative).absolutePath();
        QVERIFY(QDir().mkpath(QFileInfo(mainFile).absolutePath()));
        // Removed first because QFile::copy does not overwrite an existing target.
        QFile::remove(mainFile);
        QVERIFY(QFile::copy(kTestQmlDir + QStringLiteral("/item.qml"), mainFile));
        auto report = runProbe({}, {{QStringLiteral("PROBE_QML_FILE"), relative}});
        QCOMPARE(report.value(QStringLiteral("qmlUrl")), QUrl::fromLocalFile(mainFile).toString());

        // A relative --qml_file is taken against the current directory.
        const QString work = tundra::test::freshDir(QStringLiteral("cwd"));
        QVERIFY(QFile::copy(kTestQmlDir + QStringLiteral("/item.qml"), work + QStringLiteral("/x.qml")));
        ProgramRunner probe(probePath());
        // The probe runs in a fresh directory, so "x.qml" can only resolve to the copy made there.
        probe.setWorkingDirectory(work);
        QVERIFY(probe.start({QStringLiteral("--qml_file=x.qml")}));
        QVERIFY(probe.finish());
        report = parseReport(probe.output());
        QCOMPARE(report.value(QStringLiteral("qmlUrl")),
                 QUrl::fromLocalFile(work + QStringLiteral("/x.qml")).toString());
    }

    void singletonsAreRegistered()
    {
        QString errors;
        const auto report =
            runProbe({QStringLiteral("--qml_file=") + kTestQmlDir + QStringLiteral("/singletons.qml")}, {},
                     nullptr, &errors);
        QCOMPARE(report.value(QStringLiteral("roots")), QStringLiteral("1"));
        // The probe writes the singleton check into its errors text, not into the key=value
        // report.
        QVERIFY2(errors.contains(QStringLiteral("singletons:Nyx|Nyx|en_US,ru_RU")), qPrintable(errors));
    }

    void mediaLibraryGetsTheOffscreenContentFactory()
    {
        const auto report = runProbe({});
        // Set to 1 by the probe when the media library holds the offscreen content factory.
        QCOMPARE(report.value(QStringLiteral("offscreenFactory")), QStringLiteral("1"));
    }

    void badMainQmlIsReportedWithoutHanging_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("message");
        // Two ways a main QML file can fail to load: the file cannot be read, or the module it
        // imports is missing.
        QTest::newRow("missing file") << kTestQmlDir + "/nonexistent.qml"
                                      << "Main QML file cannot be read";
        QTest::newRow("missing plugin") << kTestQmlDir + "/missingplugin.qml"
                                        << "module \"NoSuchPlugin\" is not installed";
    }
    void badMainQmlIsReportedWithoutHanging()
    {
        QFETCH(QString, file);
        QFETCH(QString, message);
        QString errors;
        int exitCode = -1;
        const auto report = runProbe({QStringLiteral("--qml_file=") + file}, {}, &exitCode, &errors);
        // A hang would run into runProbe's 60 s limit and leave exitCode at -1. A bad file still
        // ends with 0 and zero roots, after logging both the cause and "did not load".
        QCOMPARE(exitCode, 0);
        QCOMPARE(report.value(QStringLiteral("roots")), QStringLiteral("0"));
        QVERIFY2(errors.contains(message), qPrintable(errors));
        QVERIFY2(errors.contains(QStringLiteral("Main QML file did not load")), qPrintable(errors));
    }

    void secondLauncherEndsTheProcess()
    {
        int exitCode = 0;
        QString errors;
        // PROBE_MODE=twice makes the probe create a second launcher in the same process.
        runProbe({}, {{QStringLiteral("PROBE_MODE"), QStringLiteral("twice")}}, &exitCode, &errors);
        // An exit code of -1 is seen by the parent as its low 8 bits, 255.
        QCOMPARE(exitCode, 255); // -1
        QVERIFY2(errors.contains(QStringLiteral("Can't create multiple Launcher instances")),
                 qPrintable(errors));
    }

    void ctrlCEndsAProgramWithZero()
    {
        // Clearing the store makes the awaited log file come from this start and not from an
        // earlier one.
        removeDataDir(QStringLiteral("TundraRecorder"));
        ProgramRunner server(tundra::test::binDir() + QStringLiteral("/TundraRecorderServer"));
        QVERIFY(server.start());
        QVERIFY(ProgramRunner::waitForLogFile(QStringLiteral("TundraRecorder"),
                                              QStringLiteral("TundraRecorderServer"), server.pid()));
        // interrupt comes only after the log file exists, so the signal reaches a program that has
        // finished starting.
        QVERIFY(server.interrupt());
        QVERIFY(server.finish());
        QCOMPARE(server.exitStatus(), QProcess::NormalExit);
        QCOMPARE(server.exitCode(), 0);
    }

    void secondInstanceIsRefusedAndCleanInstallStillWorks()
    {
        const QString server = tundra::test::binDir() + QStringLiteral("/TundraRecorderServer");
        ProgramRunner first(server);
        QVERIFY(first.start());
        QVERIFY(ProgramRunner::waitForLogFile(QStringLiteral("TundraRecorder"),
                                              QStringLiteral("TundraRecorderServer"), first.pid()));
        // Its log file comes before its guard: a second start before the guard would be the instance.
        QTRY_VERIFY_WITH_TIMEOUT(holdsGuard(first.pid()), 30000);

        // Same executable path, other application name: still one instance.
        ProgramRunner second(server);
        // Refused even under another name, because the guard goes by the executable path. The
        // refusal still exits with 0.
        QVERIFY(second.start({QStringLiteral("--application_name=Elsewhere")}));
        QVERIFY2(second.finish(), qPrintable(second.errors()));
        QCOMPARE(second.exitCode(), 0);
        // The server's default language is Russian: the refusal is translated, on the console and
        // in the log file.
        const QString refusalRu = QStringLiteral("Невозможно запустить несколько экземпляров приложения.");
        QVERIFY2(second.errors().contains(refusalRu), qPrintable(second.errors()));
        const QDir logs(dataDir(QStringLiteral("Elsewhere")) + QStringLiteral("/Logs"));
        const QStringList logFiles =
            logs.entryList({QStringLiteral("TundraRecorderServer_*.txt")}, QDir::Files);
        // The refused start still wrote a log file, under the application name it was given.
        QCOMPARE(logFiles.size(), 1);
        QVERIFY(QString::fromUtf8(readFile(logs.filePath(logFiles.first()))).contains(refusalRu));
        // The locale option beats the default language.
        ProgramRunner english(server);
        QVERIFY(english.start({QStringLiteral("--locale"), QStringLiteral("en")}));
        QVERIFY(english.finish());
        QCOMPARE(english.exitCode(), 0);
        QVERIFY2(
            english.errors().contains(QStringLiteral("Can't run multiple instances of the application.")),
            qPrintable(english.errors()));
        // Refused starts leave the running instance alone.
        QVERIFY(first.isRunning());

        // --cleaninstall clears the TundraRecorder store before the guard, whatever the program.
        const QString conf = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                             QStringLiteral("/Nyx/TundraRecorder.conf");
        {
            // Writing a key creates the conf file. The scope ends the QSettings object so the
            // value is on disk before the check.
            QSettings settings(QStringLiteral("Nyx"), QStringLiteral("TundraRecorder"));
            settings.setValue(QStringLiteral("Windows/main/x"), 10);
            settings.sync();
        }
        QVERIFY(QFile::exists(conf));
        ProgramRunner clean(server);
        // Runs while the first instance holds the guard: the store is still cleared, because that
        // happens before the guard's refusal.
        QVERIFY(clean.start({QStringLiteral("--cleaninstall")}));
        QVERIFY(clean.finish());
        QCOMPARE(clean.exitCode(), 0);
        {
            QSettings settings(QStringLiteral("Nyx"), QStringLiteral("TundraRecorder"));
            // A new QSettings object reads the store as --cleaninstall left it.
            QVERIFY(settings.allKeys().isEmpty());
        }
        QVERIFY(first.isRunning());

        // A killed instance does not lock the program out.
        QVERIFY(first.kill());
        ProgramRunner third(server);
        QVERIFY(third.start());
        // Ends the wait early if the third instance exits, so the next check can show its errors
        // instead of timing out.
        QTRY_VERIFY_WITH_TIMEOUT(holdsGuard(third.pid()) || !third.isRunning(), 30000);
        QVERIFY2(third.isRunning(), qPrintable(third.errors()));
        QVERIFY(third.interrupt());
        QVERIFY(third.finish());
        QCOMPARE(third.exitCode(), 0);
    }

    void lockstepStartsWithItsWindow_data()
    {
        QTest::addColumn<QStringList>("arguments");
        // Without arguments, Lockstep loads its main QML file from disk.
        QTest::newRow("from disk") << QStringList();
        // The copy carried as resources, test session component included.
        QTest::newRow("from resources") << QStringList{"--qml_file=qrc:/lockstep/qml/main.qml"};
    }
    void lockstepStartsWithItsWindow()
    {
        QFETCH(QStringList, arguments);
        ProgramRunner lockstep(tundra::test::binDir() + QStringLiteral("/Lockstep"));
        QVERIFY(lockstep.start(arguments));
        QVERIFY(ProgramRunner::waitForLogFile(QStringLiteral("Lockstep"), QStringLiteral("Lockstep"),
                                              lockstep.pid()));
        // After startup the program is given a second to load its QML, so any load errors show up
        // before the checks.
        QTest::qWait(1000);
        QVERIFY2(lockstep.isRunning(), qPrintable(lockstep.errors()));
        QVERIFY(lockstep.interrupt());
        QVERIFY(lockstep.finish());
        QCOMPARE(lockstep.exitCode(), 0);
        // Load failures show in the errors text even though the program keeps running, so they are
        // checked separately.
        QVERIFY2(!lockstep.errors().contains(QStringLiteral("did not load")), qPrintable(lockstep.errors()));
        QVERIFY2(!lockstep.errors().contains(QStringLiteral("is not installed")),
                 qPrintable(lockstep.errors()));
    }
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication; any windows belong to the child
// programs.
QTEST_GUILESS_MAIN(tst_Launcher)
#include "tst_launcher.moc"
