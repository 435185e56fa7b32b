#ifndef DEVICESIM_PHONESTATE_H
#define DEVICESIM_PHONESTATE_H

// Small pieces of a phone's own state that outlive one command: settings,
// clipboard, display power and orientation, typed text. Each lives in a file
// of the phone's directory (see README), changed under the state lock.

#include <QJsonObject>
#include <QString>

namespace sim {

QString readSetting(const QString &primary, const QString &ns, const QString &key, bool *found = nullptr);
bool writeSetting(const QString &primary, const QString &ns, const QString &key, const QString &value);
bool deleteSetting(const QString &primary, const QString &ns, const QString &key);

struct Clipboard
{
    QString text;
    qint64 seq = 0; // bumped on every change
};
Clipboard readClipboard(const QString &primary);
// Stores `text` and returns the new sequence number (0 on failure).
qint64 writeClipboard(const QString &primary, const QString &text);

QJsonObject readDisplay(const QString &primary);
bool updateDisplay(const QString &primary, const QJsonObject &changes);

bool appendTyped(const QString &primary, const QString &text);

} // namespace sim

#endif
