#ifndef DEVICESIM_ADBCOMMAND_H
#define DEVICESIM_ADBCOMMAND_H

// The adb command line: global options, device selection and every command the
// simulated phone answers. Returns the process exit code.

#include <QStringList>

namespace sim {

int runAdb(const QStringList &args);

// Splits a shell command line the way the phone's shell would: white space
// separates words, single and double quotes group, backslash escapes.
// Returns false on an unterminated quote.
bool splitShellWords(const QString &line, QStringList *words);

} // namespace sim

#endif
