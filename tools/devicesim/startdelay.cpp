/*
 * Makes server start-up delays that are random in spread but can be repeated. simSeed fixes one
 * seed per state directory, nextStartIndex counts the starts of each phone in a file, and
 * drawStartDelay hashes seed, serial and start index into a delay. The same seed therefore gives
 * each phone the same sequence of delays on every run. Both counters read and write their files
 * under StateLock, so concurrent processes never share an index.
 */
#include "startdelay.h"

#include "simhome.h"

#include <QDir>
#include <QRandomGenerator>

namespace sim {

namespace {

// Spreads every input bit over the result with an add, two xor-shift-multiply rounds and a final
// xor-shift; drawStartDelay chains calls to hash its inputs.
quint64 mix(quint64 x)
{
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

// Surrounding white space is allowed; empty or non-numeric text sets *ok false.
quint64 parseSeed(const QByteArray &text, bool *ok)
{
    return text.trimmed().toULongLong(ok);
}

} // namespace

// Later calls return the same seed once it is stored.
quint64 simSeed()
{
    bool ok = false;
    // The environment overrides the stored seed without replacing it.
    const quint64 fromEnv = parseSeed(qgetenv("DEVICESIM_SEED"), &ok);
    if (ok) {
        return fromEnv;
    }
    // Resolved through homeDir at call time.
    const QString path = homeDir() + QStringLiteral("/seed");
    // Held across read and write, so two processes starting at the same moment agree on one seed.
    StateLock lock;
    // A missing or unreadable seed file gives ok false, and a new seed is drawn.
    const quint64 kept = parseSeed(readFile(path, &ok), &ok);
    if (ok) {
        return kept;
    }
    // Reduced below 1000000000, so a stored seed has at most nine digits.
    const quint64 seed = QRandomGenerator::system()->generate() % 1000000000ull;
    writeFileAtomic(path, QByteArray::number(seed) + '\n');
    return seed;
}

// Read-increment-write under the state lock; a missing or unreadable count starts at 0.
quint64 nextStartIndex(const QString &primarySerial)
{
    const QString path = deviceDir(primarySerial) + QStringLiteral("/starts");
    StateLock lock;
    bool ok = false;
    // Reads the count of earlier starts.
    const quint64 index = readFile(path, &ok).trimmed().toULongLong(&ok);
    const quint64 current = ok ? index : 0;
    QDir().mkpath(deviceDir(primarySerial));
    // Stores current + 1 and returns current: the first call gives 0 and leaves 1 in the file.
    writeFileAtomic(path, QByteArray::number(current + 1) + '\n');
    return current;
}

// Example: with minMs 200 and maxMs 600 the hash is taken mod 401, giving 200 to 600 inclusive.
int drawStartDelay(quint64 seed, const QString &serial, quint64 startIndex, int minMs, int maxMs)
{
    // An empty or inverted range gives minMs itself, with negative values clamped to 0.
    if (maxMs <= minMs) {
        return qMax(0, minMs);
    }
    // Each UTF-16 unit of the serial is mixed in order, so serials of different order or length
    // draw different delays.
    quint64 h = mix(seed);
    for (const QChar c : serial) {
        h = mix(h ^ c.unicode());
    }
    h = mix(h ^ startIndex);
    // The remainder is always below the range size, so minMs + remainder never exceeds maxMs.
    return minMs + static_cast<int>(h % static_cast<quint64>(maxMs - minMs + 1));
}

} // namespace sim
