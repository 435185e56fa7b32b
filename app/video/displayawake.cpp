#include "video/displayawake.h"

#include <QMetaObject>
#include <QObject>

#include <unordered_map>

namespace DisplayAwake {

namespace {
// Each holder with the connection that releases it when it is destroyed.
std::unordered_map<const QObject *, QMetaObject::Connection> &holders()
{
    static std::unordered_map<const QObject *, QMetaObject::Connection> map;
    return map;
}

void drop(const QObject *holder)
{
    auto &map = holders();
    const auto it = map.find(holder);
    if (it == map.end()) {
        return;
    }
    QObject::disconnect(it->second);
    map.erase(it);
    if (map.empty()) {
        setSystemRequest(false);
    }
}
} // namespace

void hold(QObject *holder)
{
    if (!holder || isHeldBy(holder)) {
        return;
    }
    auto &map = holders();
    const bool first = map.empty();
    // The pointer is only a key here: by the time destroyed is emitted the
    // object is no longer what it was.
    const QObject *key = holder;
    map.emplace(key, QObject::connect(holder, &QObject::destroyed, [key]() { drop(key); }));
    if (first) {
        setSystemRequest(true);
    }
}

void release(QObject *holder)
{
    drop(holder);
}

bool isHeldBy(const QObject *holder)
{
    return holders().count(holder) != 0;
}

int holderCount()
{
    return int(holders().size());
}

} // namespace DisplayAwake
