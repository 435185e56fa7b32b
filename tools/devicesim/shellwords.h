#ifndef DEVICESIM_SHELLWORDS_H
#define DEVICESIM_SHELLWORDS_H

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

namespace sim {

// Splits a shell command line the way the phone's shell would: white space
// separates words, single and double quotes group, backslash escapes.
// Returns false on an unterminated quote. Nothing else is interpreted.
bool splitShellWords(const QString &line, QStringList *words);

// One simple command of a shell line and how it joins the one before it.
struct ShellCommand
{
    QString joinedBy; // "" (first), ";", "&&" or "||"
    QStringList words;
};

// Reads a line the way the phone's shell does, so that a value passed to
// "adb shell" without quoting comes out changed, as on a phone:
// - quotes and backslash as splitShellWords;
// - "$NAME" and "${NAME}" outside single quotes expand from `variables`
//   (unknown names expand to nothing; "$" before anything else stays);
// - "#" at the start of a word begins a comment;
// - ";", "&&" and "||" separate commands;
// - "|", "&", ">", "<" (pipes, background jobs, redirection) are refused
//   with an error naming them: the simulated phone runs none of them;
// - "*", "?" and "[" stay as they are (no file on the phone matches).
// Returns false with *error set on a syntax error or a refused operator.
bool parseShellLine(const QString &line, const QMap<QString, QString> &variables, QList<ShellCommand> *commands,
                    QString *error);

} // namespace sim

#endif
