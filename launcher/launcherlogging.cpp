#include "launcherlogging.h"

// Its information (which program runs as which application) is said before the logging rules
// are read: off unless the rules turn it on, as the rules' defaults have it.
Q_LOGGING_CATEGORY(lcLauncher, "launcher", QtWarningMsg)
Q_LOGGING_CATEGORY(lcProcessManager, "ProcessManager")
Q_LOGGING_CATEGORY(lcCrashReport, "CrashReport")
