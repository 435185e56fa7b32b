/*
 * Keeps per-phone settings, clipboard, display state and typed text as small files in the phone's
 * directory, read fresh on every call and never cached. Each writer holds a StateLock across the
 * whole read, change and write, so the new file is built from the latest contents. Readers take no
 * lock and rely on each file being replaced in one step by writeFileAtomic.
 */
#include "phonestate.h"

#include "simhome.h"

#include <QJsonDocument>

namespace sim {

namespace {

QJsonObject readObject(const QString &path)
{
    // Bytes that do not parse as a JSON object come back as an empty object, so every reader
    // starts from defaults instead of failing.
    return QJsonDocument::fromJson(readFile(path)).object();
}

bool writeObject(const QString &path, const QJsonObject &o)
{
    return writeFileAtomic(path, QJsonDocument(o).toJson());
}

QString settingsPath(const QString &primary) { return deviceDir(primary) + QStringLiteral("/settings.json"); }
QString clipboardPath(const QString &primary) { return deviceDir(primary) + QStringLiteral("/clipboard.json"); }
QString displayPath(const QString &primary) { return deviceDir(primary) + QStringLiteral("/display.json"); }

} // namespace

QString readSetting(const QString &primary, const QString &ns, const QString &key, bool *found)
{
    // The namespace table and the key are looked up in turn; a missing level or a non-string value
    // gives an empty string.
    const QJsonValue v = readObject(settingsPath(primary)).value(ns).toObject().value(key);
    // A stored empty string still counts as found, which an empty return alone cannot show.
    if (found) {
        *found = v.isString();
    }
    return v.toString();
}

bool writeSetting(const QString &primary, const QString &ns, const QString &key, const QString &value)
{
    StateLock lock;
    QJsonObject root = readObject(settingsPath(primary));
    QJsonObject table = root.value(ns).toObject();
    table.insert(key, value);
    // The table was copied out of root, so it has to be put back before the write.
    root.insert(ns, table);
    return writeObject(settingsPath(primary), root);
}

bool deleteSetting(const QString &primary, const QString &ns, const QString &key)
{
    StateLock lock;
    QJsonObject root = readObject(settingsPath(primary));
    QJsonObject table = root.value(ns).toObject();
    table.remove(key);
    root.insert(ns, table);
    return writeObject(settingsPath(primary), root);
}

Clipboard readClipboard(const QString &primary)
{
    const QJsonObject o = readObject(clipboardPath(primary));
    Clipboard c;
    c.text = o.value(QStringLiteral("text")).toString();
    c.seq = static_cast<qint64>(o.value(QStringLiteral("seq")).toDouble());
    return c;
}

qint64 writeClipboard(const QString &primary, const QString &text)
{
    StateLock lock;
    const Clipboard old = readClipboard(primary);
    // With no clipboard file the old seq reads as 0 and the first write stores 1, so a successful
    // write never returns 0. For example, a stored seq of 4 becomes 5.
    const qint64 seq = old.seq + 1;
    QJsonObject o;
    o.insert(QStringLiteral("text"), text);
    o.insert(QStringLiteral("seq"), static_cast<double>(seq));
    return writeObject(clipboardPath(primary), o) ? seq : 0;
}

QJsonObject readDisplay(const QString &primary)
{
    QJsonObject o = readObject(displayPath(primary));
    // Defaults are added only to the returned object; they reach the file once updateDisplay
    // writes it back.
    if (!o.contains(QStringLiteral("powerMode"))) {
        o.insert(QStringLiteral("powerMode"), 2);
    }
    if (!o.contains(QStringLiteral("orientation"))) {
        o.insert(QStringLiteral("orientation"), 0);
    }
    return o;
}

bool updateDisplay(const QString &primary, const QJsonObject &changes)
{
    StateLock lock;
    QJsonObject o = readDisplay(primary);
    // The merge is shallow: each top-level key in changes replaces the stored value whole.
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        o.insert(it.key(), it.value());
    }
    return writeObject(displayPath(primary), o);
}

bool appendTyped(const QString &primary, const QString &text)
{
    StateLock lock;
    const QString path = deviceDir(primary) + QStringLiteral("/typed.txt");
    // The whole file is read and rewritten with the new UTF-8 bytes at the end.
    QByteArray data = readFile(path);
    data.append(text.toUtf8());
    return writeFileAtomic(path, data);
}

} // namespace sim
