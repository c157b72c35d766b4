#pragma once
// The Logging library: file logging of Qt messages for one program.

#include <QDir>
#include <QString>
#include <cstdint>

namespace nyx::logging {
struct LoggingSettings
{
    QDir directory;   // the application data directory; log files go to its "Logs" folder
    QString baseName; // the program's base name; each log file starts with it
    bool removeOldLogs = true;
    // Debugger output (OutputDebugString) goes where a debugger would show it: into the log file,
    // and to stderr as well only when this is set.
    bool debugOutputToTerminal = false;
};

// Starts writing every Qt message that passes the category filter to
// <directory>/Logs/<baseName>_<yyyyMMdd_hhmmss>_<pid>.txt, and on to the previous handler, and
// every debugger output text to the same file (category "debugger").
// Returns 0 on success, a non-zero status when the log file cannot be opened.
std::int32_t initializeLogging(const LoggingSettings &settings);
// Flushes and closes the log file and restores the previous message handler; debugger output
// goes to stderr again.
void uninitializeLogging();
// The folder that holds the log files ("*.txt").
QDir getLogDirectory();
} // namespace nyx::logging
