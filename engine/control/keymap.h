#ifndef KEYMAP_H
#define KEYMAP_H

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPointF>
#include <QString>
#include <QVector>

// A game key map: binds PC keys and mouse buttons to touches on the phone
// screen. Positions are fractions of the screen (0 = left/top, 1 =
// right/bottom). The map is parsed once from its JSON text and then only read.
//
// Thread: owned by one InputConvertGame on the GUI thread.
class KeyMap : public QObject
{
    Q_OBJECT
public:
    // The file names these by their enumerator names.
    enum KeyMapType {
        KMT_INVALID = -1,
        KMT_CLICK = 0,
        KMT_CLICK_TWICE,
        KMT_CLICK_MULTI,
        KMT_STEER_WHEEL,
        KMT_DRAG,
        KMT_MOUSE_MOVE,
        KMT_ANDROID_KEY
    };
    Q_ENUM(KeyMapType)

    enum ActionType {
        AT_INVALID = -1,
        AT_KEY = 0,
        AT_MOUSE = 1
    };
    Q_ENUM(ActionType)

    // A click-multi node keeps at most this many taps.
    static constexpr int MAX_CLICK_NODES = 50;

    // One tap of a timed sequence.
    struct ClickNode
    {
        int delay = 0; // milliseconds after the previous tap's lift
        QPointF pos;
    };

    // One bound key or mouse button and the data attached to it.
    struct KeyItem
    {
        ActionType type = AT_INVALID;
        int key = Qt::Key_unknown; // Qt::Key value, or Qt::MouseButton value for AT_MOUSE
        QPointF pos;
        QPointF extendPos;       // the end of a drag
        double extendOffset = 0; // a steering-wheel offset
        QVector<ClickNode> clickNodes;
        int androidKey = 0; // 0 for none
    };

    struct KeyMapNode
    {
        KeyMapType type = KMT_INVALID;
        // KMT_CLICK, KMT_CLICK_TWICE, KMT_CLICK_MULTI, KMT_DRAG, KMT_ANDROID_KEY
        struct
        {
            KeyItem keyNode;
            bool switchMap = false;
        } click;
        struct
        {
            QPointF centerPos;
            KeyItem left;
            KeyItem right;
            KeyItem up;
            KeyItem down;
        } steerWheel;
        struct
        {
            QPointF startPos;
            QPointF speedRatio; // x ratio, y ratio
            KeyItem smallEyes;  // type AT_INVALID when there is none
        } mouseMove;
    };

    explicit KeyMap(QObject *parent = nullptr);
    ~KeyMap() override;

    // Fills the map from the JSON text. Failures are logged (a fatal one ends
    // the load and leaves no key bound; a bad node is skipped).
    void parseScript(const QString &json);

    const KeyMapNode &nodeForKey(int key) const;
    const KeyMapNode &nodeForButton(int button) const;
    bool switchKeyIsKeyboard() const;
    int switchKey() const;
    bool hasMouseMove() const;
    const KeyMapNode &mouseMoveNode() const;

    // Every node in file order (the mouse-move node, if any, first).
    const QVector<KeyMapNode> &nodes() const { return m_keyMapNodes; }
    int steerWheelIndex() const { return m_idxSteerWheel; }
    // False when the last load failed (no key or button reaches a node then).
    bool isLoaded() const { return m_loaded; }
    // Why the last load failed, naming the member; empty when it did not.
    QString loadError() const { return m_loadError; }

    // Resolves a key or button name: a Qt::Key enumerator name first, then a
    // Qt::MouseButtons one. type is AT_INVALID when neither matches.
    static void resolveKeyName(const QString &name, ActionType *type, int *key);

private:
    bool loadMouseMove(const QJsonObject &mouseMoveMap);
    bool loadNodes(const QJsonValue &nodes);
    void makeReverseMap();
    void fail(const char *text, const QString &where, const QString &reason);
    void skip(const QString &text, const QString &where, const QString &reason);

    QVector<KeyMapNode> m_keyMapNodes;
    KeyItem m_switchKey;
    KeyMapNode m_invalidNode;
    int m_idxSteerWheel = -1;
    int m_idxMouseMove = -1;
    // Key or button value -> index in m_keyMapNodes; the last entry wins.
    QHash<int, int> m_keyHash;
    QHash<int, int> m_buttonHash;
    bool m_loaded = false;
    QString m_loadError;
};

#endif // KEYMAP_H
