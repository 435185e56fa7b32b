#ifndef STARTUPTRACE_H
#define STARTUPTRACE_H

#include <QLoggingCategory>

// Marks along the way from opening a session to its first frame on the GUI
// thread (adb commands, connections, decoder, hand-off). Off by default: a
// disabled category costs one flag test per mark. Turn it on with the rule
// "orvex.startup.debug=true" (QT_LOGGING_RULES) to see where start-up time
// goes; each mark is one debug message "startup: <step>".
Q_DECLARE_LOGGING_CATEGORY(lcStartup)

#define ORVEX_STARTUP_MARK(step) qCDebug(lcStartup, "startup: %s", step)

#endif // STARTUPTRACE_H
