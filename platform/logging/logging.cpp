/*
 * Routes Qt messages and debugger output into one spdlog file per run. initializeLogging creates
 * <directory>/Logs, can delete earlier logs of the same base name, opens a new file there and
 * installs messageHandler, keeping the handler it replaced; then it points debugger output at
 * logDebugOutput. g_mutex guards every global; both handlers copy what they need under it and do
 * the slower forwarding outside it. uninitializeLogging clears the debugger sink first, then
 * restores the previous handler and closes the file.
 */
#include "logging/logging.h"

#include "win32/debugoutput.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QMutex>
#include <QMutexLocker>
#include <cstdio>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

namespace nyx::logging {
namespace {
// Guards g_logger, g_previous, g_logDirectory and g_installed.
QMutex g_mutex;
std::shared_ptr<spdlog::logger> g_logger;
QtMessageHandler g_previous = nullptr;
QDir g_logDirectory;
// Stops a second initializeLogging from installing messageHandler over itself, which would make
// g_previous point at messageHandler and forward each message back into it without end.
bool g_installed = false;

spdlog::level::level_enum levelOf(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return spdlog::level::debug;
    case QtInfoMsg:
        return spdlog::level::info;
    case QtWarningMsg:
        return spdlog::level::warn;
    case QtCriticalMsg:
        return spdlog::level::err;
    case QtFatalMsg:
        return spdlog::level::critical;
    }
    // Reached only for a message type outside the five listed; such messages log at info.
    return spdlog::level::info;
}

void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // The previous handler is copied under the lock and called after it is released, so a previous
    // handler that logs again cannot block on g_mutex.
    QtMessageHandler previous;
    {
        QMutexLocker lock(&g_mutex);
        previous = g_previous;
        if (g_logger) {
            const QByteArray category = context.category ? QByteArray(context.category) : QByteArray();
            const QByteArray text = message.toUtf8();
            g_logger->log(levelOf(type), "[{}] {}", category.constData(), text.constData());
            // Warnings and worse are flushed at once so they reach the file even if the program
            // stops right after, as it does after a fatal message.
            if (type >= QtWarningMsg)
                g_logger->flush();
        }
    }
    // With no previous handler the message still reaches stderr, in Qt's own format.
    if (previous)
        previous(type, context, message);
    else
        fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}
// A debugger output text as one line of the log: the dumps frame their texts with blank lines.
void logDebugOutput(const std::string &text, bool toTerminal)
{
    // The shared_ptr copy keeps the logger alive while this thread writes, even if
    // uninitializeLogging resets g_logger meanwhile.
    std::shared_ptr<spdlog::logger> logger;
    {
        QMutexLocker lock(&g_mutex);
        logger = g_logger;
    }
    const QByteArray trimmed = QByteArray::fromStdString(text).trimmed();
    // A blank text writes no line; stderr still gets the text untrimmed.
    if (logger && !trimmed.isEmpty())
        logger->debug("[debugger] {}", trimmed.constData());
    if (toTerminal || !logger) {
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
    }
}
} // namespace

std::int32_t initializeLogging(const LoggingSettings &settings)
{
    QMutexLocker lock(&g_mutex);
    QDir dir = settings.directory;
    // mkpath also creates missing parents; a failure here returns 1, and a file that cannot be
    // opened returns 2.
    if (!dir.mkpath(QStringLiteral("Logs")))
        return 1;
    dir.cd(QStringLiteral("Logs"));
    g_logDirectory = dir;

    if (settings.removeOldLogs) {
        const QStringList old =
            dir.entryList({settings.baseName + QStringLiteral("_*.txt")}, QDir::Files | QDir::NoDotAndDotDot);
        for (const QString &name : old)
            dir.remove(name);
    }

    const QString fileName = dir.absoluteFilePath(
        QStringLiteral("%1_%2_%3.txt")
            .arg(settings.baseName, QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_hhmmss")))
            .arg(QCoreApplication::applicationPid()));
    try {
        // The sink appends rather than truncates, so a second start with the same base name,
        // second and process id adds to the existing file.
        auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(fileName.toStdString(), false);
        g_logger = std::make_shared<spdlog::logger>(settings.baseName.toStdString(), sink);
        g_logger->set_pattern("%Y-%m-%d %H:%M:%S.%e %t %l %v");
        g_logger->set_level(spdlog::level::trace);
    } catch (const spdlog::spdlog_ex &) {
        // g_logger stays null after a failure, so messageHandler writes nothing to the file;
        // g_logDirectory is already set to Logs.
        g_logger.reset();
        return 2;
    }
    if (!g_installed) {
        g_previous = qInstallMessageHandler(messageHandler);
        g_installed = true;
    }
    lock.unlock();
    // Outside the lock: the sink takes it while the debugger output's own lock is held.
    const bool toTerminal = settings.debugOutputToTerminal;
    nyx::win32::setDebugOutputSink(
        [toTerminal](const std::string &text) { logDebugOutput(text, toTerminal); });
    return 0;
}

void uninitializeLogging()
{
    // The debugger sink is cleared before g_mutex is taken, the same lock order initializeLogging
    // keeps.
    nyx::win32::setDebugOutputSink({});
    QMutexLocker lock(&g_mutex);
    if (g_installed) {
        qInstallMessageHandler(g_previous);
        g_previous = nullptr;
        g_installed = false;
    }
    if (g_logger) {
        // Flushed before the last reference here is dropped, so buffered lines reach the file.
        g_logger->flush();
        g_logger.reset();
    }
}

QDir getLogDirectory()
{
    QMutexLocker lock(&g_mutex);
    return g_logDirectory;
}
} // namespace nyx::logging
