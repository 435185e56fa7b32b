/*
 * Parses a JSON key map into a list of binding nodes and indexes them by key and by mouse button.
 * parseScript resets the loaded state, reads the required switch key, then the optional mouse-look
 * block and binding array. Only if all of that succeeds does it build the reverse hashes and mark
 * the map loaded. Some errors abort the whole load through fail, which records m_loadError: bad
 * JSON, a bad switch key or mouse-look block, or a binding that is not an object or lacks a type
 * string. A malformed or unknown binding goes through skip and is left out while the rest still
 * load. Lookups return references into the node list, or m_invalidNode when nothing is bound.
 */
#include "control/keymap.h"

#include <cmath>
#include <limits>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QMetaEnum>
#include <QtDebug>

namespace {

// Exact enumerator-name lookup. QMetaEnum::keyToValue would also take
// scoped names and, for flag types, "A|B" combinations, which a key map
// must not be able to bind.
bool enumValue(const QMetaEnum &meta, const QByteArray &name, int *value)
{
    // Compares exact bytes against each enumerator name: "Key_W" matches, while "Qt::Key_W" or
    // "LeftButton|RightButton" do not.
    for (int i = 0; i < meta.keyCount(); ++i) {
        if (name == meta.key(i)) {
            *value = meta.value(i);
            return true;
        }
    }
    return false;
}

bool isString(const QJsonObject &o, const char *member)
{
    return o.value(QLatin1String(member)).isString();
}

bool isNumber(const QJsonObject &o, const char *member)
{
    // Qt stores every JSON number as a double, so integers pass too; a numeric string such as "5"
    // does not.
    return o.value(QLatin1String(member)).isDouble();
}

bool isBool(const QJsonObject &o, const char *member)
{
    return o.value(QLatin1String(member)).isBool();
}

// A point object: an object with the numbers "x" and "y".
bool isPoint(const QJsonObject &o, const char *member)
{
    const QJsonValue v = o.value(QLatin1String(member));
    if (!v.isObject()) {
        return false;
    }
    const QJsonObject p = v.toObject();
    return p.value(QLatin1String("x")).isDouble() && p.value(QLatin1String("y")).isDouble();
}

QPointF point(const QJsonObject &o, const char *member)
{
    // Nothing is checked here: a missing member or coordinate reads as 0. Every caller tests
    // isPoint on the same member first.
    const QJsonObject p = o.value(QLatin1String(member)).toObject();
    return QPointF(p.value(QLatin1String("x")).toDouble(), p.value(QLatin1String("y")).toDouble());
}

QString text(const QJsonObject &o, const char *member)
{
    return o.value(QLatin1String(member)).toString();
}

// Integer members are truncated toward zero; values beyond the 32-bit range
// are held at its ends instead of overflowing.
int truncatedInt(double v)
{
    // NaN compares false against both bounds below, so it has to be caught first; it becomes 0.
    if (std::isnan(v)) {
        return 0;
    }
    if (v >= static_cast<double>(std::numeric_limits<int>::max())) {
        return std::numeric_limits<int>::max();
    }
    if (v <= static_cast<double>(std::numeric_limits<int>::min())) {
        return std::numeric_limits<int>::min();
    }
    // Examples: 3.9 gives 3, -3.9 gives -3, and 1e12 is held at INT_MAX.
    return static_cast<int>(std::trunc(v));
}

QString pointReason(const char *member)
{
    return QStringLiteral("\"%1\" is missing or not an object with the numbers \"x\" and \"y\"")
        .arg(QLatin1String(member));
}

QString missingReason(const char *member, const char *kind)
{
    return QStringLiteral("\"%1\" is missing or not a %2").arg(QLatin1String(member), QLatin1String(kind));
}

// Where a parse error sits, as a line number for people and an offset.
QString parsePlace(const QByteArray &utf8, int offset)
{
    const int line = utf8.left(offset).count('\n') + 1;
    return QStringLiteral("line %1 (offset %2)").arg(line).arg(offset);
}

} // namespace

KeyMap::KeyMap(QObject *parent)
    : QObject(parent)
{
    // This is the switch key before any script loads; parseScript does not reset it.
    m_switchKey.type = AT_KEY;
    m_switchKey.key = Qt::Key_QuoteLeft;
}

KeyMap::~KeyMap() = default;

void KeyMap::resolveKeyName(const QString &name, ActionType *type, int *key)
{
    const QByteArray latin = name.toLatin1();
    int value = 0;
    // Qt::Key is tried first, so a name found in both enums binds as a keyboard key. Examples:
    // "Key_Space" resolves to AT_KEY, and "RightButton" resolves to AT_MOUSE with value 2.
    if (name.size() == latin.size() && enumValue(QMetaEnum::fromType<Qt::Key>(), latin, &value)) {
        *type = AT_KEY;
        *key = value;
        return;
    }
    if (name.size() == latin.size() && enumValue(QMetaEnum::fromType<Qt::MouseButtons>(), latin, &value)) {
        *type = AT_MOUSE;
        *key = value;
        return;
    }
    *type = AT_INVALID;
    *key = Qt::Key_unknown;
}

void KeyMap::fail(const char *message, const QString &where, const QString &reason)
{
    // The fixed text first, then one line that names the member and the
    // reason, at a level the main window's log box always shows.
    qWarning("%s", message);
    // Each fail overwrites the previous error and parseScript clears it at the start. With no
    // place given only the reason is stored, as for a text that is not a JSON object.
    m_loadError = where.isEmpty() ? reason : where + QStringLiteral(": ") + reason;
    qCritical("key map not loaded: %s", qUtf8Printable(m_loadError));
}

void KeyMap::skip(const QString &message, const QString &where, const QString &reason)
{
    // Unlike fail, this leaves m_loadError and m_loaded alone, and loading goes on with the next
    // node.
    qWarning("%s", qUtf8Printable(message));
    qWarning("key map: %s skipped: %s", qUtf8Printable(where), qUtf8Printable(reason));
}

void KeyMap::parseScript(const QString &json)
{
    // Everything derived from the previous script is dropped first, so a failed load leaves no
    // bindings and m_loaded false. m_switchKey is the exception: it keeps its old value until a
    // valid "switchKey" is read.
    m_keyMapNodes.clear();
    m_keyHash.clear();
    m_buttonHash.clear();
    m_idxSteerWheel = -1;
    m_idxMouseMove = -1;
    m_loaded = false;
    m_loadError.clear();

    const QByteArray utf8 = json.toUtf8();
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(utf8, &parseError);
    // For a syntax error the place is the line and byte offset, and the reason is Qt's parse error
    // text.
    if (parseError.error != QJsonParseError::NoError) {
        const QString message = QStringLiteral("json error: %1").arg(parseError.errorString());
        fail(qUtf8Printable(message), parsePlace(utf8, parseError.offset), parseError.errorString());
        return;
    }
    // A top-level array or other non-object value ends here.
    if (!doc.isObject()) {
        fail("json error: no find switchKey", QString(), QStringLiteral("the text is not one JSON object"));
        return;
    }
    const QJsonObject root = doc.object();

    if (!isString(root, "switchKey")) {
        fail("json error: no find switchKey", QStringLiteral("\"switchKey\""),
             QStringLiteral("missing or not a string"));
        return;
    }
    {
        const QString name = text(root, "switchKey");
        ActionType type;
        int key;
        resolveKeyName(name, &type, &key);
        if (type == AT_INVALID) {
            fail("json error: switchKey invalid", QStringLiteral("\"switchKey\""),
                 QStringLiteral("\"%1\" names no key or mouse button").arg(name));
            return;
        }
        // The switch key is stored before the checks that follow, so it stays in effect even if
        // the mouse-look block or a node then fails the load.
        m_switchKey.type = type;
        m_switchKey.key = key;
    }

    const QJsonValue mouseMove = root.value(QLatin1String("mouseMoveMap"));
    // "mouseMoveMap" and "keyMapNodes" are optional. Absent, or of another JSON type, they are
    // ignored without a message; only a present object or array can fail the load.
    if (mouseMove.isObject() && !loadMouseMove(mouseMove.toObject())) {
        return;
    }

    const QJsonValue nodes = root.value(QLatin1String("keyMapNodes"));
    if (nodes.isArray() && !loadNodes(nodes)) {
        return;
    }

    // The hashes store node indices, so they are built only once every node is in the list.
    makeReverseMap();
    m_loaded = true;
    qInfo("Script updated, current keymap mode:normal, Press ~ key to switch keymap mode");
}

bool KeyMap::loadMouseMove(const QJsonObject &mm)
{
    const QString where = QStringLiteral("\"mouseMoveMap\"");
    KeyMapNode node;
    node.type = KMT_MOUSE_MOVE;

    // A map that gives only the y ratio moves the view one screen pixel per
    // mouse pixel horizontally.
    float ratioX = 1.0f;
    float ratioY = 1.0f / 2.25f;
    bool anyRatio = false;
    // The ratios are read in order, each later one overriding. "speedRatio" 3 sets x to 3 and y to
    // 3 / 2.25, about 1.333, and a "speedRatioX" of 2 then makes x 2. With only "speedRatioX"
    // given, y keeps the default 1 / 2.25, about 0.444.
    if (isNumber(mm, "speedRatio")) {
        const float r = static_cast<float>(mm.value(QLatin1String("speedRatio")).toDouble());
        ratioX = r;
        ratioY = r / 2.25f;
        anyRatio = true;
    }
    if (isNumber(mm, "speedRatioX")) {
        ratioX = static_cast<float>(mm.value(QLatin1String("speedRatioX")).toDouble());
        anyRatio = true;
    }
    if (isNumber(mm, "speedRatioY")) {
        const float r = static_cast<float>(mm.value(QLatin1String("speedRatioY")).toDouble());
        // Vertical motion is divided by it: a zero would throw the view
        // finger off the screen. It counts as not given, the vertical ratio
        // keeps the value it has without it.
        if (r != 0.0f) {
            ratioY = r;
        }
        // A zero "speedRatioY" still counts as given. A map with only that member passes the check
        // below with x 1 and y 1 / 2.25.
        anyRatio = true;
    }
    if (!anyRatio) {
        fail("json error: speedRatio setting is missing in mouseMoveMap!", where,
             QStringLiteral("none of \"speedRatio\", \"speedRatioX\", \"speedRatioY\" is a number"));
        return false;
    }
    // A zero or negative x ratio fails here as well, as does 0.0005.
    if (ratioX < 0.001f) {
        fail("json error: Minimum speedRatio is 0.001", where,
             QStringLiteral("the x speed ratio %1 is below 0.001").arg(static_cast<double>(ratioX)));
        return false;
    }
    node.mouseMove.speedRatio = QPointF(static_cast<double>(ratioX), static_cast<double>(ratioY));

    const QJsonValue start = mm.value(QLatin1String("startPos"));
    if (!start.isObject()) {
        fail("json error: mouseMoveMap on find startPos", where, missingReason("startPos", "object"));
        return false;
    }
    // A coordinate the file leaves out puts the view finger mid-screen on that axis.
    const QJsonObject s = start.toObject();
    node.mouseMove.startPos = QPointF(s.value(QLatin1String("x")).toDouble(0.5),
                                      s.value(QLatin1String("y")).toDouble(0.5));

    const QJsonValue eyesValue = mm.value(QLatin1String("smallEyes"));
    if (eyesValue.isObject()) {
        const QJsonObject eyes = eyesValue.toObject();
        const QString eyesWhere = QStringLiteral("\"mouseMoveMap\".\"smallEyes\"");
        // Unlike a binding, a malformed "smallEyes" block fails the whole load.
        if (!isString(eyes, "type")) {
            fail("json error: smallEyes no find node type", eyesWhere, missingReason("type", "string"));
            return false;
        }
        if (text(eyes, "type") != QLatin1String("KMT_CLICK")) {
            fail("json error: smallEyes just support KMT_CLICK", eyesWhere,
                 QStringLiteral("\"type\" is \"%1\", only \"KMT_CLICK\" is allowed").arg(text(eyes, "type")));
            return false;
        }
        QString reason;
        if (!isString(eyes, "key")) {
            reason = missingReason("key", "string");
        } else if (!isPoint(eyes, "pos")) {
            reason = pointReason("pos");
        } else if (!isBool(eyes, "switchMap")) {
            reason = missingReason("switchMap", "boolean");
        }
        if (!reason.isEmpty()) {
            fail("json error: smallEyes node format error", eyesWhere, reason);
            return false;
        }
        ActionType type;
        int key;
        // The name resolves as it does for bindings, so the small-eyes trigger may be a keyboard
        // key or a mouse button.
        resolveKeyName(text(eyes, "key"), &type, &key);
        if (type == AT_INVALID) {
            const QString message = QStringLiteral("json error: keyMapNodes node invalid key: %1").arg(text(eyes, "key"));
            fail(qUtf8Printable(message), eyesWhere,
                 QStringLiteral("\"key\": \"%1\" names no key or mouse button").arg(text(eyes, "key")));
            return false;
        }
        node.mouseMove.smallEyes.type = type;
        node.mouseMove.smallEyes.key = key;
        node.mouseMove.smallEyes.pos = point(eyes, "pos");
    }

    // The node list was cleared and bindings load after this, so the mouse-look node always sits
    // at index 0. makeReverseMap never enters it in the key or button hashes.
    m_keyMapNodes.append(node);
    m_idxMouseMove = m_keyMapNodes.size() - 1;
    return true;
}

bool KeyMap::loadNodes(const QJsonValue &nodesValue)
{
    const QJsonArray nodes = nodesValue.toArray();
    const QMetaEnum typeEnum = QMetaEnum::fromType<KeyMapType>();

    // A node that is not an object, or has no string "type", aborts the whole load; any later
    // problem only skips that node.
    for (int i = 0; i < nodes.size(); ++i) {
        QString where = QStringLiteral("\"keyMapNodes\"[%1]").arg(i);
        if (!nodes.at(i).isObject()) {
            fail("json error: keyMapNodes node must be json object", where, QStringLiteral("not an object"));
            return false;
        }
        const QJsonObject o = nodes.at(i).toObject();
        if (!isString(o, "type")) {
            fail("json error: keyMapNodes no find node type", where, missingReason("type", "string"));
            return false;
        }
        const QString typeName = text(o, "type");
        where += QStringLiteral(" (%1)").arg(typeName);
        int typeValue = KMT_INVALID;
        // An unknown type name falls back to KMT_INVALID. It reaches the default branch below, as
        // do known names such as KMT_MOUSE_MOVE that are not binding types.
        if (!enumValue(typeEnum, typeName.toUtf8(), &typeValue)) {
            typeValue = KMT_INVALID;
        }
        const auto type = static_cast<KeyMapType>(typeValue);

        // Required members.
        QString reason;
        // Only the presence and JSON type of each member are checked here, and only the first
        // failure per node is kept; values are read further down.
        switch (type) {
        case KMT_CLICK:
            if (!isString(o, "key")) {
                reason = missingReason("key", "string");
            } else if (!isPoint(o, "pos")) {
                reason = pointReason("pos");
            } else if (!isBool(o, "switchMap")) {
                reason = missingReason("switchMap", "boolean");
            }
            break;
        // Unlike KMT_CLICK, "switchMap" is optional here and reads as false when absent.
        case KMT_CLICK_TWICE:
            if (!isString(o, "key")) {
                reason = missingReason("key", "string");
            } else if (!isPoint(o, "pos")) {
                reason = pointReason("pos");
            }
            break;
        case KMT_CLICK_MULTI: {
            const QJsonValue clicks = o.value(QLatin1String("clickNodes"));
            if (!clicks.isArray()) {
                qWarning("json error: no find clickNodes");
                reason = missingReason("clickNodes", "array");
            } else if (clicks.toArray().isEmpty()) {
                qWarning("json error: clickNodes is empty");
                reason = QStringLiteral("\"clickNodes\" is empty");
            } else {
                const QJsonArray list = clicks.toArray();
                // The scan stops at the first bad click node. For [{"delay": 10, "pos": {...}}, 5]
                // the reason is that "clickNodes"[1] is not an object.
                for (int c = 0; c < list.size() && reason.isEmpty(); ++c) {
                    if (!list.at(c).isObject()) {
                        qWarning("json error: clickNodes node must be json object");
                        reason = QStringLiteral("\"clickNodes\"[%1] is not an object").arg(c);
                    } else if (!isNumber(list.at(c).toObject(), "delay")) {
                        reason = QStringLiteral("\"clickNodes\"[%1]: ").arg(c) + missingReason("delay", "number");
                    } else if (!isPoint(list.at(c).toObject(), "pos")) {
                        reason = QStringLiteral("\"clickNodes\"[%1]: ").arg(c) + pointReason("pos");
                    }
                }
            }
            if (reason.isEmpty() && !isString(o, "key")) {
                reason = missingReason("key", "string");
            }
            break;
        }
        case KMT_STEER_WHEEL:
            // The isEmpty guard keeps only the first problem: a node lacking both "upKey" and
            // "leftOffset" is reported for "upKey" alone.
            for (const char *m : {"leftKey", "rightKey", "upKey", "downKey"}) {
                if (reason.isEmpty() && !isString(o, m)) {
                    reason = missingReason(m, "string");
                }
            }
            for (const char *m : {"leftOffset", "rightOffset", "upOffset", "downOffset"}) {
                if (reason.isEmpty() && !isNumber(o, m)) {
                    reason = missingReason(m, "number");
                }
            }
            if (reason.isEmpty() && !isPoint(o, "centerPos")) {
                reason = pointReason("centerPos");
            }
            break;
        case KMT_DRAG:
            if (!isString(o, "key")) {
                reason = missingReason("key", "string");
            } else if (!isPoint(o, "startPos")) {
                reason = pointReason("startPos");
            } else if (!isPoint(o, "endPos")) {
                reason = pointReason("endPos");
            }
            break;
        case KMT_ANDROID_KEY:
            if (!isString(o, "key")) {
                reason = missingReason("key", "string");
            } else if (!isNumber(o, "androidKey")) {
                reason = missingReason("androidKey", "number");
            }
            break;
        default:
            skip(QStringLiteral("json error: keyMapNodes invalid node type: %1").arg(typeName), where,
                 QStringLiteral("\"type\" is not a binding type"));
            continue;
        }
        if (!reason.isEmpty()) {
            skip(QStringLiteral("json error: keyMapNodes node format error"), where, reason);
            continue;
        }

        // Key names.
        auto resolve = [&](const char *member, KeyItem *item) {
            resolveKeyName(text(o, member), &item->type, &item->key);
            if (item->type == AT_INVALID) {
                skip(QStringLiteral("json error: keyMapNodes node invalid key: %1").arg(text(o, member)), where,
                     QStringLiteral("\"%1\": \"%2\" names no key or mouse button")
                         .arg(QLatin1String(member), text(o, member)));
                return false;
            }
            return true;
        };

        KeyMapNode node;
        node.type = type;
        if (type == KMT_STEER_WHEEL) {
            // Every bad name is reported, not only the first.
            bool ok = resolve("leftKey", &node.steerWheel.left);
            // resolve runs before the && ok, so a bad earlier name does not short-circuit the
            // later calls.
            ok = resolve("rightKey", &node.steerWheel.right) && ok;
            ok = resolve("upKey", &node.steerWheel.up) && ok;
            ok = resolve("downKey", &node.steerWheel.down) && ok;
            if (!ok) {
                continue;
            }
            node.steerWheel.centerPos = point(o, "centerPos");
            node.steerWheel.left.extendOffset = o.value(QLatin1String("leftOffset")).toDouble();
            node.steerWheel.right.extendOffset = o.value(QLatin1String("rightOffset")).toDouble();
            node.steerWheel.up.extendOffset = o.value(QLatin1String("upOffset")).toDouble();
            node.steerWheel.down.extendOffset = o.value(QLatin1String("downOffset")).toDouble();
            m_keyMapNodes.append(node);
            // A later steer-wheel node replaces this index. The earlier node stays in the list,
            // and its keys stay in the hashes unless later nodes bind them.
            m_idxSteerWheel = m_keyMapNodes.size() - 1;
            continue;
        }

        // Every other binding type keeps its one trigger key in click.keyNode.
        KeyItem &item = node.click.keyNode;
        if (!resolve("key", &item)) {
            continue;
        }
        switch (type) {
        case KMT_CLICK:
        case KMT_CLICK_TWICE:
            item.pos = point(o, "pos");
            // "androidKey" is optional for clicks and reads as 0 when absent or not a number.
            item.androidKey = isNumber(o, "androidKey") ? truncatedInt(o.value(QLatin1String("androidKey")).toDouble()) : 0;
            node.click.switchMap = isBool(o, "switchMap") && o.value(QLatin1String("switchMap")).toBool();
            break;
        case KMT_CLICK_MULTI: {
            const QJsonArray list = o.value(QLatin1String("clickNodes")).toArray();
            // At most MAX_CLICK_NODES click nodes are kept; the rest are dropped with a note, and
            // the binding still loads.
            const int count = qMin(list.size(), MAX_CLICK_NODES);
            if (list.size() > MAX_CLICK_NODES) {
                qInfo("clickNodes too much, up to %d", MAX_CLICK_NODES);
            }
            item.clickNodes.reserve(count);
            for (int c = 0; c < count; ++c) {
                const QJsonObject n = list.at(c).toObject();
                ClickNode click;
                // Delays are truncated, so 12.7 becomes 12.
                click.delay = truncatedInt(n.value(QLatin1String("delay")).toDouble());
                click.pos = point(n, "pos");
                item.clickNodes.append(click);
            }
            break;
        }
        case KMT_DRAG:
            item.pos = point(o, "startPos");
            item.extendPos = point(o, "endPos");
            break;
        case KMT_ANDROID_KEY:
            item.androidKey = truncatedInt(o.value(QLatin1String("androidKey")).toDouble());
            break;
        default:
            break;
        }
        m_keyMapNodes.append(node);
    }
    // Reaching the end means success even if some nodes were skipped; only the two checks at the
    // top of the loop return false.
    return true;
}

void KeyMap::makeReverseMap()
{
    m_keyHash.clear();
    m_buttonHash.clear();
    // Buttons and keyboard keys go into separate hashes, each keyed by its Qt value. insert
    // replaces an existing entry, so when two nodes bind the same key or button, the one later in
    // the array wins.
    auto enter = [this](const KeyItem &item, int index) {
        if (item.type == AT_MOUSE) {
            m_buttonHash.insert(item.key, index);
        } else {
            m_keyHash.insert(item.key, index);
        }
    };
    for (int i = 0; i < m_keyMapNodes.size(); ++i) {
        const KeyMapNode &node = m_keyMapNodes.at(i);
        // The mouse-look node falls to the default branch; it is reached through m_idxMouseMove
        // instead.
        switch (node.type) {
        case KMT_CLICK:
        case KMT_CLICK_TWICE:
        case KMT_CLICK_MULTI:
        case KMT_DRAG:
        case KMT_ANDROID_KEY:
            enter(node.click.keyNode, i);
            break;
        case KMT_STEER_WHEEL:
            enter(node.steerWheel.left, i);
            enter(node.steerWheel.right, i);
            enter(node.steerWheel.up, i);
            enter(node.steerWheel.down, i);
            break;
        default:
            break;
        }
    }
}

const KeyMap::KeyMapNode &KeyMap::nodeForKey(int key) const
{
    const auto it = m_keyHash.constFind(key);
    // An unbound key gets m_invalidNode. Any other result is a reference into the node list, which
    // the next parseScript clears.
    return it == m_keyHash.constEnd() ? m_invalidNode : m_keyMapNodes.at(it.value());
}

const KeyMap::KeyMapNode &KeyMap::nodeForButton(int button) const
{
    const auto it = m_buttonHash.constFind(button);
    return it == m_buttonHash.constEnd() ? m_invalidNode : m_keyMapNodes.at(it.value());
}

bool KeyMap::switchKeyIsKeyboard() const
{
    return m_switchKey.type == AT_KEY;
}

int KeyMap::switchKey() const
{
    return m_switchKey.key;
}

bool KeyMap::hasMouseMove() const
{
    return m_idxMouseMove != -1;
}

const KeyMap::KeyMapNode &KeyMap::mouseMoveNode() const
{
    // Without a mouse-look block this is m_invalidNode; hasMouseMove tells the two cases apart.
    return m_idxMouseMove == -1 ? m_invalidNode : m_keyMapNodes.at(m_idxMouseMove);
}
