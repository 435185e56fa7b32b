#ifndef DEVICESIM_DAEMONCLIENT_H
#define DEVICESIM_DAEMONCLIENT_H

// Talking to the long-lived helper of a state directory (the stand-in for the
// adb server): one request line, answered by data lines starting with "| " and
// a final "OK ..." or "FAIL ..." line.

#include <QString>
#include <QStringList>

class QLocalSocket;

namespace sim {

// Starts the helper when it is not running and waits until it answers.
bool ensureDaemon(QString *error);
bool daemonRunning();

// Sends `request` and collects the answer. Returns true for "OK"; `detail`
// receives the text after OK/FAIL, `lines` the data lines.
bool daemonRequest(const QString &request, QString *detail, QStringList *lines = nullptr,
                   bool startIfNeeded = true);

// Opens a connection for a long registration (e.g. a running device-side
// server); the helper keeps it counted as busy while it is open. Null on failure.
QLocalSocket *daemonRegister(const QString &request, QString *error);

} // namespace sim

#endif
