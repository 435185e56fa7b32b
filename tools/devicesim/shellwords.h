#ifndef DEVICESIM_SHELLWORDS_H
#define DEVICESIM_SHELLWORDS_H

#include <QString>
#include <QStringList>

namespace sim {

// Splits a shell command line the way the phone's shell would: white space
// separates words, single and double quotes group, backslash escapes.
// Returns false on an unterminated quote.
bool splitShellWords(const QString &line, QStringList *words);

} // namespace sim

#endif
