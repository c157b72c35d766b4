/*
 * Runs one program's start-up and main loop. A single Launcher per process parses the command line
 * and settles the application name. It then sets up crash reporting, power and console handling,
 * creates the QApplication, and configures logging, translations, icon and scene renderer. Last,
 * it either runs QML tests or prepares a QML engine. The constructor's numbered steps keep a fixed
 * order because later steps read what earlier ones set. run() builds a Launcher and returns the
 * tests' result or the event loop's, exec() loads the main QML file before entering the loop, and
 * reload() redoes translations, engine and load.
 */
#include "launcher.h"

#include "crashreport.h"
#include "launchercontroller.h"
#include "launcherlogging.h"
#include "offscreenwindowcontentfactory.h"
#include "scenebackend.h"
#include "singleinstanceguard.h"

#include "logging/logging.h"
#include "luster/luster.h"
#include "multimedia/multimedia.h"
#include "win32/console.h"
#include "win32/power.h"
#include "win32/shellfolders.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlFileSelector>
#include <QSettings>
#include <QStyleHints>
#include <QThreadPool>
#include <QTimer>
#include <QTranslator>
#include <QWindow>
#include <QtQuickTest/quicktest.h>
#include <cstdlib>
#include <vector>

#ifndef TUNDRA_VERSION
// Used when the build defines no version; it becomes the application version in step 15.
#define TUNDRA_VERSION "0.0.0"
#endif
#ifndef TUNDRA_TRANSLATION_LANGUAGES
// With no languages defined by the build, translationLanguages() holds only en_US.
#define TUNDRA_TRANSLATION_LANGUAGES ""
#endif

namespace {
// Set by the constructor and cleared by the destructor; a second constructor call while it is set
// ends the process.
Launcher *g_instance = nullptr;

// Written to a new logging.ini and applied at once: only warning and critical messages pass.
const char kDefaultLoggingRules[] = "*.debug = false\n*.info = false\n*.warning = true\n*.critical = true\n";
// readLoggingRules appends a rule turning this category off whenever the rules text lacks this
// entry.
const char kBindingRemovalRule[] = "\nqt.qml.binding.removal.info";

// Runs on a thread of its own outside the event loop, so it only queues quit() to the application
// object. Returning FALSE for every event other than Ctrl+C leaves that event to the next handler.
BOOL WINAPI consoleCtrlHandler(DWORD ctrlType)
{
    if (ctrlType != CTRL_C_EVENT)
        return FALSE;
    QMetaObject::invokeMethod(QCoreApplication::instance(), "quit", Qt::QueuedConnection);
    return TRUE;
}

// Singleton factory for the "Launcher" QML module; called when an engine first uses the singleton,
// so each engine gets its own controller.
QObject *createLauncherController(QQmlEngine *, QJSEngine *)
{
    return new LauncherController;
}

// Hands QML the existing application object as the GuiApplication singleton instead of a new
// object.
QObject *createGuiApplication(QQmlEngine *engine, QJSEngine *)
{
    QObject *application = QCoreApplication::instance();
    // The application object stays the Launcher's; the engine must never delete it.
    engine->setObjectOwnership(application, QQmlEngine::CppOwnership);
    return qobject_cast<QGuiApplication *>(application);
}

// Takes the file name up to its first dot, for example "C:/bin/rec.server.exe" gives "rec". An
// empty path gives an empty string.
QString baseName(const char *path)
{
    return QFileInfo(QString::fromLocal8Bit(path)).fileName().section(QLatin1Char('.'), 0, 0);
}

// Qt's own plugins and QML modules are installed apart from the program here: keep them
// reachable beside <program dir>/plugins.
QStringList libraryPaths()
{
    // Installed before the application object exists, so the platform plugin is looked up there.
    return {QLibraryInfo::location(QLibraryInfo::PluginsPath)};
}

// The refusal is always logged; the message box only appears where a display platform runs.
void showRefusal()
{
    const QString text = QObject::tr("Can't run multiple instances of the application.");
    qCWarning(lcLauncher).noquote() << text;
    // Nobody can answer a box on a platform without a display.
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        return;
    // The box's title is the program path; the 15 s timer below closes the box, after which the
    // caller exits.
    QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationFilePath(), text, QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::NoButton);
    // An unattended station must not wait forever on a box nobody sees.
    QTimer::singleShot(15000, &box, &QMessageBox::accept);
    box.exec();
}
} // namespace

// Never returns when another Launcher exists, on --cleaninstall, or when single-instance mode
// refuses the start; in these cases the process ends through std::exit without unwinding.
Launcher::Launcher(LauncherSettings &settings, int &argc, char **argv)
{
    // 1
    if (g_instance) {
        qCCritical(lcLauncher, "Can't create multiple Launcher instances");
        std::exit(-1);
    }
    g_instance = this;

    // 2
    declareOptions();
    // The arguments are copied before QApplication is built and may take its own options out of
    // argv, so the parser sees all of them. parse() rather than process() means unknown options or
    // --help do not end the program.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    m_parser.parse(withKeepOldLogsValue(arguments));

    // 3, 4
    chooseApplicationName(settings, argc > 0 ? argv[0] : "");
    // Copied after chooseApplicationName wrote the name back, so the caller's settings and
    // m_settings hold the same name.
    m_settings = settings;
    qCInfo(lcLauncher).noquote() << "process" << baseName(argc > 0 ? argv[0] : "") << "-->"
                                 << m_settings.applicationName;

    // 5
    if (m_settings.crashReport)
        CrashReport::init(CrashReportSettings{m_settings.crashRestart, m_settings.applicationName});

    // 6: the machine and the display stay awake while the program runs.
    SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED);

    // 7: the console code page switch of the Russian system locale is left out here: on this
    // platform the locale codec also encodes file names and arguments.

    // 8
    QThreadPool::globalInstance()->setExpiryTimeout(-1);

    // 9, 10, 11
    setEnvironment();
    // Installed after setEnvironment; the handler's queued quit needs the application object
    // created below before Ctrl+C has any effect.
    SetConsoleCtrlHandler(consoleCtrlHandler, TRUE);
    // Gives multimedia the factory for offscreen window content; the probe's "offscreenFactory"
    // report checks this.
    initMultimedia(&createOffscreenWindowContent);

    // 12, 13, 14
    m_testingMode = m_parser.isSet(QStringLiteral("testing"));
    // Replaces the default library paths before QApplication reads them; the program's own plugins
    // folder is appended right after.
    QCoreApplication::setLibraryPaths(libraryPaths());
    // argc is passed by reference because QApplication keeps it and may shrink it when it removes
    // its own options.
    m_application = std::make_unique<QApplication>(argc, argv);
    QCoreApplication::addLibraryPath(QCoreApplication::applicationDirPath() + QStringLiteral("/plugins"));

    // 15
    QCoreApplication::setOrganizationName(QStringLiteral("Nyx"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("nyx-media.example"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TUNDRA_VERSION));
    QCoreApplication::setApplicationName(m_settings.applicationName);
    // The press-and-hold interval comes from the settings, 1000 ms unless the program sets
    // another.
    QGuiApplication::styleHints()->setMousePressAndHoldInterval(m_settings.mousePressAndHoldInterval);

    // 16, 17, 18
    initLogging(QCoreApplication::applicationFilePath());
    if (m_settings.installTranslations)
        installTranslations();
    setWindowIcon();
    // Runs before any QML window exists because the scene backend must be chosen first. Testing
    // keeps the default renderer.
    if (m_settings.softwareSceneWithoutGraphicsCard && !m_testingMode)
        useSoftwareSceneWhereOpenGlIsSoftware();

    // 19
    if (m_parser.isSet(QStringLiteral("cleaninstall"))) {
        // Runs before the single-instance check, so a clean install works even while another
        // instance is running.
        clearSettings();
        std::exit(0);
    }

    // 20
    if (m_settings.singleInstance && !m_testingMode) {
        // Kept as a member so the shared segment stays held for the process's life; the destructor
        // releases it.
        m_singleInstanceGuard = std::make_unique<SingleInstanceGuard>();
        if (!m_singleInstanceGuard->tryToRun()) {
            showRefusal();
            std::exit(0);
        }
    }

    // 21
    Luster::init();

    // 22
    if (m_testingMode) {
        // Tests run inside the constructor; run() then returns their result without entering the
        // event loop.
        m_testResult = runTests();
        m_testingRan = true;
    } else {
        // Only prepares the engine; nothing is loaded until exec() or load().
        initEngine();
    }
}

// The engine goes first so that QML objects are destroyed while the translators and the
// application object still exist. The application object goes last.
Launcher::~Launcher()
{
    m_engine.reset();
    g_instance = nullptr;
    for (const auto &translator : qAsConst(m_translators))
        QCoreApplication::removeTranslator(translator.data());
    m_translators.clear();
    m_translationLanguage.clear();
    m_singleInstanceGuard.reset();
    m_application.reset();
}

// The Launcher lives on this stack frame, so its destructor runs after the event loop or the tests
// have finished.
int Launcher::run(LauncherSettings &settings, int &argc, char **argv)
{
    Launcher launcher(settings, argc, argv);
    if (launcher.m_testingRan)
        return launcher.m_testResult;
    return launcher.exec();
}

Launcher *Launcher::instance()
{
    return g_instance;
}

int Launcher::exec()
{
    load();
    return QApplication::exec();
}

void Launcher::declareOptions()
{
    m_parser.addOption({QStringLiteral("application_name"), QStringLiteral("Application Name"),
                        QStringLiteral("application_name"), QString()});
    m_parser.addOption(
        {QStringLiteral("vendor"), QStringLiteral("Vendor Name"), QStringLiteral("vendor_name"), QString()});
    m_parser.addOption(
        {QStringLiteral("qml_file"), QStringLiteral("QML file name"), QStringLiteral("qml_file"), QString()});
    m_parser.addOption({QStringLiteral("cleaninstall"), QStringLiteral("Set clean install mode.")});
    m_parser.addOption(
        {QStringLiteral("locale"), QStringLiteral("Locale"), QStringLiteral("locale"), QString()});
    // Only the option's presence counts, whatever its value (see withKeepOldLogsValue).
    m_parser.addOption({QStringLiteral("keep_old_logs"),
                        QStringLiteral("Keep log files from previous launches"),
                        QStringLiteral("keep_old_logs"), QStringLiteral("0")});
    m_parser.addOption(
        {QStringLiteral("testing"), QStringLiteral("Testing"), QStringLiteral("testing"), QString()});
    m_parser.addOption({QStringLiteral("testing_name"), QStringLiteral("Testing Name"),
                        QStringLiteral("testing_name"), QString()});
    // A supervised child gets its supervisor's program path after this option. Declared so that
    // the path is taken as the option's value, not as a positional argument (which testing
    // mode would run as a test function name).
    QCommandLineOption parent(QStringLiteral("application_parent"), QStringLiteral("Parent Application"),
                              QStringLiteral("application_parent"));
    parent.setFlags(QCommandLineOption::HiddenFromHelp);
    m_parser.addOption(parent);
    m_parser.addHelpOption();
}

// Starts at index 1 to skip the program path. For example,
// ["prog","--keep_old_logs","--testing","t.qml"] becomes
// ["prog","--keep_old_logs=","--testing","t.qml"], so --testing keeps its meaning. In
// ["prog","--keep_old_logs","1"] the "1" is stepped over as the value. "--keep_old_logs=0" never
// equals the bare form and is left as it is.
QStringList Launcher::withKeepOldLogsValue(QStringList arguments)
{
    // "--keep_old_logs" takes a value ("--keep_old_logs 1", "--keep_old_logs=0"), so that the
    // value never stays behind as a positional argument. Written bare, at the end or before
    // another option, it gets an empty value here instead of taking that option as its value.
    const QString bare = QStringLiteral("--keep_old_logs");
    for (int i = 1; i < arguments.size(); ++i) {
        if (arguments.at(i) != bare)
            continue;
        if (i + 1 == arguments.size() || arguments.at(i + 1).startsWith(QLatin1Char('-')))
            arguments[i] = bare + QLatin1Char('=');
        else
            ++i; // its value
    }
    return arguments;
}

// Order of precedence: a name set by the program, then --application_name, then the executable's
// base name (unless ignoreExecutableName is set), then a fixed default. For example, an empty name
// run as "C:/x/Recorder.exe" gives "Recorder".
void Launcher::chooseApplicationName(LauncherSettings &settings, const char *argv0)
{
    QString name = settings.applicationName;
    if (name.isEmpty() && m_parser.isSet(QStringLiteral("application_name")))
        name = m_parser.value(QStringLiteral("application_name"));
    if (name.isEmpty() && !settings.ignoreExecutableName)
        name = baseName(argv0);
    if (name.isEmpty())
        name = QStringLiteral("TundraRecorder");
    settings.applicationName = name;
}

// Called before the application object exists, so Qt reads these variables during its own
// start-up.
void Launcher::setEnvironment()
{
    qputenv("QT_D3DCREATE_MULTITHREADED", "1");
    qputenv("QT_OPENGL", "angle");
    qputenv("QT_ANGLE_PLATFORM", "d3d11");
    qputenv("QML_DISABLE_DISK_CACHE", "1");
    qputenv("QML_FORCE_DISK_CACHE", "0");
    // The GL readers and the hidden-window updater need the scene graph on the GUI thread.
    if (qEnvironmentVariableIsEmpty("QSG_RENDER_LOOP"))
        qputenv("QSG_RENDER_LOOP", "basic");
}

// Depends on the application name, so it is only meaningful after setApplicationName.
QString Launcher::appDataDirectory()
{
    return nyx::shell::applicationDataDirectory(QCoreApplication::applicationName());
}

// An existing logging.ini is used as it stands. When the file is missing, it is created with the
// defaults, which are also applied at once. When it can be neither read nor created, only the
// appended binding-removal rule remains.
QString Launcher::readLoggingRules()
{
    const QString fileName = appDataDirectory() + QStringLiteral("/logging.ini");
    QString rules;
    QFile file(fileName);
    if (file.open(QIODevice::ReadOnly)) {
        rules = QString::fromUtf8(file.readAll());
    } else if (file.open(QIODevice::ReadWrite)) {
        rules = QString::fromLatin1(kDefaultLoggingRules);
        QLoggingCategory::setFilterRules(rules);
        // The file gets a [Rules] section header; the returned text does not carry one.
        file.write(QByteArray("[Rules]\n") + kDefaultLoggingRules);
    } else {
        qCWarning(lcLauncher) << "Failed to create logging configuration file" << fileName;
    }
    if (!rules.contains(QLatin1String(kBindingRemovalRule)))
        rules += QStringLiteral("\nqt.qml.binding.removal.info=false\n");
    return rules;
}

void Launcher::initLogging(const QString &applicationFilePath)
{
    // Applied before logging starts, so the first log lines already follow these rules.
    QLoggingCategory::setFilterRules(readLoggingRules());

    nyx::logging::LoggingSettings logging;
    logging.directory = QDir(appDataDirectory());
    logging.baseName = QFileInfo(applicationFilePath).completeBaseName();
    // Only the option's presence counts, so "--keep_old_logs=0" also keeps old logs.
    logging.removeOldLogs = !m_parser.isSet(QStringLiteral("keep_old_logs"));
    // The debugger dumps go to the log file; NYX_DEBUG_OUTPUT=terminal shows them on stderr too.
    logging.debugOutputToTerminal = qEnvironmentVariable("NYX_DEBUG_OUTPUT") == QLatin1String("terminal");
    nyx::logging::initializeLogging(logging);
    // Post routines run when the application object is destroyed, which ends logging with it.
    qAddPostRoutine(nyx::logging::uninitializeLogging);

    // The crash report collects every .txt file in the log directory.
    CrashReport::addFilePattern(
        QDir::toNativeSeparators(nyx::logging::getLogDirectory().absolutePath() + QStringLiteral("/*.txt")));
    // Logging ends before the report copies the log files.
    CrashReport::setCrashCallback([](void *) { nyx::logging::uninitializeLogging(); });
}

// After the lookup chain, the result is normalised through QLocale. For example, "de" becomes
// "de_DE", and a language missing from translationLanguages(), such as "de_DE" under a build
// listing only "ru", falls back to en_US.
QString Launcher::chooseTranslationLanguage() const
{
    // The operator's own choice (this run's, else the stored one) comes first: the programs'
    // built-in default would otherwise hide it for good.
    QString language = m_translationLanguage;
    if (language.isEmpty())
        language = QSettings().value(QStringLiteral("Launcher/translationLanguage")).toString();
    if (language.isEmpty())
        language = m_parser.value(QStringLiteral("locale"));
    if (language.isEmpty())
        language = m_settings.defaultLanguage;
    if (language.isEmpty())
        language = QLocale().name();
    language = QLocale(language).name();
    if (!translationLanguages().contains(language))
        language = QStringLiteral("en_US");
    return language;
}

// Gives one path per file-name prefix before the first underscore. For example, "app_en_US.qm" and
// "app_ru_RU.qm" give the single base ".../translation/app", in name order.
QStringList Launcher::translationFiles()
{
    const QDir dir(QCoreApplication::applicationDirPath() + QStringLiteral("/translation"));
    QStringList bases;
    const QStringList files = dir.entryList({QStringLiteral("*.qm")}, QDir::Files, QDir::Name);
    for (const QString &file : files) {
        const QString base = dir.path() + QLatin1Char('/') + file.section(QLatin1Char('_'), 0, 0);
        if (!bases.contains(base))
            bases << base;
    }
    return bases;
}

// Sets the default locale and replaces every installed translator, so calling it again on reload
// does not stack translators.
void Launcher::installTranslations()
{
    const QString language = chooseTranslationLanguage();
    QLocale::setDefault(QLocale(language));
    m_translationLanguage = language;

    for (const auto &translator : qAsConst(m_translators))
        QCoreApplication::removeTranslator(translator.data());
    m_translators.clear();

    const QStringList bases = translationFiles();
    for (const QString &base : bases) {
        // Qt's fallback applies: x_ru_RU.qm, then x_ru.qm, then x.qm.
        auto translator = QSharedPointer<QTranslator>::create();
        // Bases with no file for this language are skipped and not kept.
        if (translator->load(base + QLatin1Char('_') + language + QStringLiteral(".qm"))) {
            QCoreApplication::installTranslator(translator.data());
            // The shared pointers keep each installed translator alive until it is removed.
            m_translators << translator;
        }
    }
    qCInfo(lcLauncher).noquote() << "translation language" << language << "," << m_translators.size()
                                 << "translation files";
}

QString Launcher::translationLanguage() const
{
    return m_translationLanguage;
}

// Only records and stores the choice; it takes effect at the next installTranslations(), for
// example through reload(). An empty language is ignored.
void Launcher::setTranslationLanguage(const QString &language)
{
    if (language.isEmpty())
        return;
    m_translationLanguage = language;
    QSettings settings;
    settings.setValue(QStringLiteral("Launcher/translationLanguage"), language);
    settings.sync();
}

// Built once per process. For example, languages "ru de" give en_US, ru_RU, de_DE: en_US is put
// first whenever the build does not list "en" itself.
QStringList Launcher::translationLanguages()
{
    static const QStringList languages = [] {
        QStringList list;
        const QStringList codes =
            QStringLiteral(TUNDRA_TRANSLATION_LANGUAGES).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (!codes.contains(QStringLiteral("en")))
            list << QLocale(QStringLiteral("en")).name();
        for (const QString &code : codes)
            list << QLocale(code).name();
        return list;
    }();
    return languages;
}

// The icon is set only when the resource loaded with at least one size; otherwise the platform
// default stays.
void Launcher::setWindowIcon()
{
    QIcon icon(QStringLiteral(":/icons/tundrarecorder.png"));
    if (!icon.isNull() && !icon.availableSizes().isEmpty())
        QGuiApplication::setWindowIcon(icon);
}

// Clears the settings stored under the fixed organization and application names, whatever name
// this run chose.
void Launcher::clearSettings()
{
    QSettings settings(QStringLiteral("Nyx"), QStringLiteral("TundraRecorder"));
    settings.clear();
    settings.sync();
}

// --qml_file overrides the settings and is resolved against the current directory, while a
// relative URL from the settings is resolved against the program directory. With no file at all,
// no engine is made and load() does nothing.
void Launcher::initEngine()
{
    const QString qmlOption = m_parser.value(QStringLiteral("qml_file"));
    if (!qmlOption.isEmpty())
        m_settings.qmlFile = QUrl::fromUserInput(qmlOption, QDir::currentPath(), QUrl::AssumeLocalFile);
    if (m_settings.qmlFile.isEmpty())
        return;
    m_settings.qmlFile = resolveQmlUrl(m_settings.qmlFile);

    qmlRegisterSingletonType<LauncherController>("Launcher", 1, 0, "Launcher", createLauncherController);
    qmlRegisterSingletonType<QGuiApplication>("GuiApplication", 1, 0, "GuiApplication", createGuiApplication);

    // The old engine is destroyed before the new one is built, so the two never exist together.
    m_engine.reset();
    m_engine = std::make_unique<QQmlApplicationEngine>();
    m_engine->setImportPathList({QCoreApplication::applicationDirPath() + QStringLiteral("/plugins"),
                                 QLibraryInfo::location(QLibraryInfo::Qml2ImportsPath)});
    QString vendor = m_parser.value(QStringLiteral("vendor"));
    if (vendor.isEmpty())
        vendor = QStringLiteral("Nyx");
    // Parented to the engine, so it is deleted with it. The vendor from --vendor, or the default,
    // selects "+vendor" variants of QML files.
    auto *selector = new QQmlFileSelector(m_engine.get(), m_engine.get());
    selector->setExtraSelectors({vendor});
}

QUrl Launcher::resolveQmlUrl(const QUrl &url) const
{
    if (url.isEmpty() || !url.isRelative())
        return url;
    const QUrl base = QUrl::fromLocalFile(QDir(QCoreApplication::applicationDirPath()).absolutePath());
    return base.resolved(url);
}

void Launcher::load()
{
    if (!m_engine)
        return;
    m_engine->rootContext()->setContextProperty(QStringLiteral("DEVELOPMENT_VERSION"), true);
    m_engine->rootContext()->setContextProperty(QStringLiteral("DEBUG_MODE"), false);

    const QUrl url = m_settings.qmlFile;
    // An unreadable file is only logged; loading is still attempted so the engine reports its own
    // errors.
    if (url.isLocalFile() && !QFileInfo(url.toLocalFile()).isReadable())
        qCCritical(lcLauncher).noquote() << "Main QML file cannot be read:" << url.toLocalFile();
    m_engine->load(url);

    const QList<QObject *> roots = m_engine->rootObjects();
    if (roots.isEmpty()) {
        qCCritical(lcLauncher).noquote() << "Main QML file did not load:" << url.toString();
        return;
    }
    // Only the first root object is considered.
    QObject *root = roots.first();
    if (!root->isWindowType())
        return;
    auto *window = static_cast<QWindow *>(root);
    // Shows a window the QML left hidden, unless the root sets a true nyxHide property.
    if (!window->isVisible() && !root->property("nyxHide").toBool())
        window->show();
}

// Translations come first so the new engine's QML is translated in the new language.
void Launcher::reload()
{
    installTranslations();
    m_engine.reset();
    initEngine();
    load();
}

// quick_test_main receives an empty program name, "-import" with the plugins folder, "-input" with
// the --testing file, and optionally the first positional argument as a test function name. The
// name from --testing_name labels the run.
int Launcher::runTests()
{
    // Sends logging to the console so test output appears there and not in the log file.
    qputenv("QT_LOGGING_TO_CONSOLE", "1");

    std::vector<QByteArray> arguments{
        QByteArray(),
        QByteArrayLiteral("-import"),
        (QCoreApplication::applicationDirPath() + QStringLiteral("/plugins")).toLocal8Bit(),
        QByteArrayLiteral("-input"),
        m_parser.value(QStringLiteral("testing")).toLocal8Bit(),
    };
    const QStringList positional = m_parser.positionalArguments();
    if (!positional.isEmpty() && !positional.first().isEmpty())
        arguments.push_back(positional.first().toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &argument : arguments)
        argv.push_back(argument.data());
    // The argv array ends with a null pointer, as C's argv does; the byte arrays it points into
    // live in arguments until the call returns.
    argv.push_back(nullptr);

    const QByteArray name = m_parser.value(QStringLiteral("testing_name")).toLocal8Bit();
    return quick_test_main(static_cast<int>(arguments.size()), argv.data(), name.constData(), nullptr);
}
