// Key maps are user files: any text must load or fail cleanly, without a
// crash, an overflow or a runaway allocation, and what loads must hold
// together (every lookup answers with a node that really binds that key, no
// timed-tap list beyond its cap).
//
// Speed: the messages of a bad map go to a silent handler installed once,
// and nothing touches the disk. Qt's own JSON reader (5.15) keeps a few
// hundred bytes of some malformed documents for good (QJsonDocument::fromJson;
// the fast unwinder cannot see past Qt's own frames, so the suppression
// below names the library: memory that our code allocates and loses is still
// reported). Without it the first such input ended the run as a "leak".

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include "control/inputconvertgame.h"
#include "control/keymap.h"

namespace {

bool binds(const KeyMap::KeyItem &item, int key, bool button)
{
    return item.key == key && (item.type == KeyMap::AT_MOUSE) == button;
}

bool nodeBinds(const KeyMap::KeyMapNode &node, int key, bool button)
{
    switch (node.type) {
    case KeyMap::KMT_STEER_WHEEL:
        return binds(node.steerWheel.left, key, button) || binds(node.steerWheel.right, key, button)
            || binds(node.steerWheel.up, key, button) || binds(node.steerWheel.down, key, button);
    case KeyMap::KMT_CLICK:
    case KeyMap::KMT_CLICK_TWICE:
    case KeyMap::KMT_CLICK_MULTI:
    case KeyMap::KMT_DRAG:
    case KeyMap::KMT_ANDROID_KEY:
        return binds(node.click.keyNode, key, button);
    default:
        return false;
    }
}

void check(const KeyMap::KeyMapNode &found, int key, bool button)
{
    if (found.type != KeyMap::KMT_INVALID && !nodeBinds(found, key, button)) {
        std::abort();
    }
}

} // namespace

extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libQt5Core.so\n";
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Bad input is expected here; its warnings would only drown the fuzzer's output.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString script =
        QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<int>(qMin<size_t>(size, 1 << 20)));
    KeyMap map;
    map.parseScript(script);

    for (const KeyMap::KeyMapNode &node : map.nodes()) {
        if (node.click.keyNode.clickNodes.size() > KeyMap::MAX_CLICK_NODES) {
            std::abort();
        }
        const KeyMap::KeyItem *items[] = {&node.click.keyNode, &node.steerWheel.left, &node.steerWheel.right,
                                          &node.steerWheel.up, &node.steerWheel.down};
        for (const KeyMap::KeyItem *item : items) {
            if (item->type == KeyMap::AT_INVALID) {
                continue;
            }
            const bool button = item->type == KeyMap::AT_MOUSE;
            const KeyMap::KeyMapNode &found = button ? map.nodeForButton(item->key) : map.nodeForKey(item->key);
            check(found, item->key, button);
            // A loaded map reaches every key it binds; a failed one none.
            if ((found.type != KeyMap::KMT_INVALID) != map.isLoaded()) {
                std::abort();
            }
        }
        // Paths between any of the map's points stay bounded.
        if (node.type == KeyMap::KMT_DRAG || node.type == KeyMap::KMT_STEER_WHEEL) {
            QList<QPointF> points;
            QList<int> delays;
            const QPointF from = node.type == KeyMap::KMT_DRAG ? node.click.keyNode.pos : node.steerWheel.centerPos;
            const QPointF to = node.type == KeyMap::KMT_DRAG
                ? node.click.keyNode.extendPos
                : node.steerWheel.centerPos + QPointF(node.steerWheel.right.extendOffset, node.steerWheel.down.extendOffset);
            InputConvertGame::buildPath(from, to, 0.01, 0.002, 0, 2, &points, &delays);
            if (points.size() > InputConvertGame::MAX_PATH_POINTS || points.size() != delays.size()) {
                std::abort();
            }
        }
    }
    if (!map.isLoaded() && map.loadError().isEmpty()) {
        std::abort();
    }
    (void)map.switchKey();
    (void)map.mouseMoveNode();
    return 0;
}
