#ifndef INPUTCONVERTGAME_H
#define INPUTCONVERTGAME_H

#include <QHash>
#include <QList>
#include <QPointF>
#include <QPointer>
#include <QSet>
#include <QSize>

#include "control/inputconvertnormal.h"
#include "control/keymap.h"

class QTimer;

// Key-mapped input: keys and mouse buttons become multi-finger touches at the
// positions the key map names (taps, double taps, timed taps, a steering
// wheel, drags, Android keys and mouse-look). The switch key toggles between
// this custom mode and plain input; in normal mode everything goes to
// InputConvertNormal.
//
// Thread: GUI thread only; event handlers, the converter's timers and its
// single-shot callbacks all run there.
class InputConvertGame : public InputConvertNormal
{
    Q_OBJECT
public:
    // Fingers have pointer ids 0..9.
    static constexpr int MAX_TOUCH = 10;
    // Slot owner of the mouse-look finger.
    static constexpr int VIEW_OWNER = 0x4000000;

    explicit InputConvertGame(Controller *controller);
    // Lifts every finger still down, so that a new map or a closing session
    // leaves nothing pressed on the phone.
    ~InputConvertGame() override;

    void loadScript(const QString &script);
    const KeyMap &keyMap() const { return m_keyMap; }

    void handleMouseEvent(const QMouseEvent *from, const QSize &frameSize, const QSize &showSize) override;
    void handleWheelEvent(const QWheelEvent *from, const QSize &frameSize, const QSize &showSize) override;
    void handleKeyEvent(const QKeyEvent *from, const QSize &frameSize, const QSize &showSize) override;
    bool isCustomKeyMapActive() override;
    // Everything held on the phone, in either mode, is let go of and the
    // cursor is given back (free and shown).
    void releaseHeldInput() override;
    bool isModeSwitch(const QKeyEvent *from) const override;
    bool isModeSwitch(const QMouseEvent *from) const override;

    // Sends an up for every finger that is down, stops the steering, drag and
    // view timers, drops the pending timed taps and small-eyes steps, and
    // forgets held keys.
    void releaseAllTouches();

    // Builds a path from start toward end: one point per step along the
    // longer axis (the end itself excluded), each jittered by up to ±jitter,
    // with delays in [minDelay, maxDelay). Very long distances are covered
    // in at most MAX_PATH_POINTS points.
    static void buildPath(const QPointF &start, const QPointF &end, double step, double jitter, int minDelay,
                          int maxDelay, QList<QPointF> *points, QList<int> *delays);
    static constexpr int MAX_PATH_POINTS = 1000;

public slots:
    void onSteerWheelTimer();
    void onDragTimer();

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    // Touch slots.
    int attachTouchID(int owner);
    int getTouchID(int owner) const;
    void detachTouchID(int owner);
    void sendTouch(int id, const QPointF &pos, int action);
    void sendTouchDown(int id, const QPointF &pos) { sendTouch(id, pos, 0); }
    void sendTouchMove(int id, const QPointF &pos) { sendTouch(id, pos, 2); }
    void sendTouchUp(int id, const QPointF &pos) { sendTouch(id, pos, 1); }

    void updateSize(const QSize &frameSize, const QSize &showSize);
    void toggleCustomMap();
    // Lets go of whatever either mode holds on the phone: on a mode switch a
    // release would reach the other mode, which never saw its press.
    void letGoOfHeldInput();
    void hideCursor();
    void showCursor();

    void processType(const QKeyEvent *from, const KeyMap::KeyMapNode &node);
    void processClick(const KeyMap::KeyMapNode &node, const QKeyEvent *from, bool switchMap, bool clickTwice);
    void processAndroidKey(int androidKey, const QKeyEvent *from);
    void processClickMulti(const KeyMap::KeyMapNode &node, const QKeyEvent *from);
    void processSteerWheel(const KeyMap::KeyMapNode &node, const QKeyEvent *from);
    void processDrag(const KeyMap::KeyMapNode &node, const QKeyEvent *from);
    void stopDrag();

    bool processMouseMove(const QMouseEvent *from);
    bool processMouseClick(const QMouseEvent *from);
    void processSmallEyes(const QKeyEvent *from);
    void startMouseMoveTimer();
    void stopMouseMoveTimer();
    void mouseMoveStartTouch();
    void mouseMoveStopTouch();

    // Runs fn after ms milliseconds unless the fingers are let go of first
    // (releaseAllTouches): a step scheduled in one mode must not put a
    // finger down in the next.
    template <typename Fn> void schedule(int ms, Fn fn);

    KeyMap m_keyMap;
    // How often the fingers were let go of; a scheduled step that finds it
    // changed since it was scheduled is dropped.
    quint32 m_releaseCount = 0;
    QSize m_frameSize;
    QSize m_showSize;
    bool m_gameMap = false;
    bool m_cursorReleased = false;
    // The blank override cursor is ours on the application's cursor stack.
    bool m_cursorHidden = false;
    // The cursor grab was asked for and not yet given back.
    bool m_cursorGrabbed = false;

    // Keys and buttons the user holds down now (the switch key aside), and
    // those of them whose press a mode switch has already ended on the phone:
    // their repeats and releases belong to the mode that is gone.
    QSet<int> m_keysHeld;
    QSet<int> m_keysLetGo;
    Qt::MouseButtons m_buttonsHeld;
    Qt::MouseButtons m_buttonsLetGo;
    // Android key codes sent down by a key-map key and not yet up, per Qt key.
    QHash<int, int> m_androidKeysDown;

    int m_multiTouchID[MAX_TOUCH] = {};
    // Where each finger was last sent, to lift it where it is.
    QPointF m_touchPos[MAX_TOUCH];
    // Repeated moves to the pixel last sent are dropped. Kept per converter:
    // another phone sending the same point must not swallow this one's move.
    QPoint m_lastPoint;
    bool m_hasLastPoint = false;

    struct
    {
        bool touching = false;
        QPointF lastConvertPos;
        QPointF lastPos; // local widget coordinates; (0, 0) means none
        bool ready = true;
        int skipCount = 0;
        int timer = 0;
        bool smallEyes = false;
    } m_ctrlMouseMove;

    struct
    {
        int touchKey = Qt::Key_unknown;
        bool pressedUp = false;
        bool pressedDown = false;
        bool pressedLeft = false;
        bool pressedRight = false;
        QPointF lastConvertPos;
        int pressedNum = 0;
        QList<QPointF> queuePos;
        QList<int> queueTimer;
        QTimer *timer = nullptr;
    } m_ctrlSteerWheel;

    struct
    {
        int touchKey = 0;
        QPointF lastConvertPos;
        QList<QPointF> queuePos;
        QList<int> queueTimer;
        QPointer<QTimer> timer;
    } m_dragDelayData;
};

#endif // INPUTCONVERTGAME_H
