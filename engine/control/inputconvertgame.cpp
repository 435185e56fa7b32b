/*
 * Turns keyboard and mouse input into phone touches and key codes by the loaded key map while
 * custom mode is on, and hands events to InputConvertNormal otherwise. Each pressed key or mouse
 * button owns a touch slot in m_multiTouchID, whose index is the touch id, and sendTouch turns
 * relative positions into frame pixels. Steering wheels and drags replay jittered point paths from
 * single-shot timers. Click sequences and mouse-look retouches go through schedule, which
 * releaseAllTouches cancels by raising m_releaseCount. Mode switches lift everything held and
 * swallow the later releases.
 */
#include "control/inputconvertgame.h"

#include <cmath>
#include <limits>

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QRandomGenerator>
#include <QTimer>
#include <QTimerEvent>
#include <QWheelEvent>
#include <QtDebug>

#include "control/controller.h"
#include "control/controlmsg.h"
#include "control/keycodes.h"

namespace {

// Mouse-look keeps the cursor this far from the shown area's border.
constexpr int EDGE_MARGIN = 50;
// The view finger lifts after this long without mouse motion.
constexpr int VIEW_IDLE_MS = 500;
// The view finger is lifted once it leaves this band of the screen.
constexpr double VIEW_MIN = 0.05;
constexpr double VIEW_MAX = 0.95;
// Moves ignored after the view finger was lifted at the border.
constexpr int VIEW_SKIP_MOVES = 5;
// A tap of a timed sequence stays down this long.
constexpr int TAP_MS = 20;
constexpr float PATH_STEP = 0.01f;
constexpr float PATH_JITTER = 0.002f;

// Frame pixel for a relative coordinate; held inside the 32-bit range the
// wire carries, whatever the key map's values.
int framePixel(int frameExtent, double relative)
{
    // For example, a frame width of 1080 and a relative x of 0.5 give 540; infinities land on the
    // int limits below.
    const double v = std::round(static_cast<double>(frameExtent) * relative);
    // Casting a NaN to int is undefined, so a NaN from the map becomes 0.
    if (std::isnan(v)) {
        return 0;
    }
    if (v >= static_cast<double>(std::numeric_limits<int>::max())) {
        return std::numeric_limits<int>::max();
    }
    if (v <= static_cast<double>(std::numeric_limits<int>::min())) {
        return std::numeric_limits<int>::min();
    }
    return static_cast<int>(v);
}

// Where a bound mouse button touches: every bound button acts as a plain
// click at the node's own position.
QPointF buttonNodePos(const KeyMap::KeyMapNode &node)
{
    switch (node.type) {
    case KeyMap::KMT_STEER_WHEEL:
        return node.steerWheel.centerPos;
    case KeyMap::KMT_CLICK_MULTI:
        return node.click.keyNode.clickNodes.isEmpty() ? QPointF() : node.click.keyNode.clickNodes.first().pos;
    default:
        return node.click.keyNode.pos;
    }
}

int clampMs(qint64 ms)
{
    // Negative delays become 0 and sums past the int range become its maximum, since the timers
    // take an int interval.
    return static_cast<int>(qBound<qint64>(0, ms, std::numeric_limits<int>::max()));
}

} // namespace

InputConvertGame::InputConvertGame(Controller *controller)
    : InputConvertNormal(controller)
{
    m_ctrlSteerWheel.timer = new QTimer(this);
    m_ctrlSteerWheel.timer->setSingleShot(true);
    connect(m_ctrlSteerWheel.timer, &QTimer::timeout, this, &InputConvertGame::onSteerWheelTimer);
}

InputConvertGame::~InputConvertGame()
{
    // Lifts every finger and key still down and undoes the cursor override and grab before the
    // converter goes.
    releaseHeldInput();
}

void InputConvertGame::releaseHeldInput()
{
    letGoOfHeldInput();
    showCursor();
    if (m_cursorGrabbed) {
        m_cursorGrabbed = false;
        emit grabCursor(false);
    }
}

void InputConvertGame::letGoOfHeldInput()
{
    releaseAllTouches();
    // Each Android key still down gets its UP, so the phone is not left with a pressed key.
    for (auto it = m_androidKeysDown.cbegin(); it != m_androidKeysDown.cend(); ++it) {
        auto *msg = new ControlMsg(ControlMsg::CM_KEYCODE);
        msg->setKeycode(AKEY_EVENT_ACTION_UP, it.value(), 0, AMETA_NONE);
        sendControlMsg(msg);
    }
    m_androidKeysDown.clear();
    InputConvertNormal::releaseHeldInput();
    // Keys and buttons held right now are marked let-go, so their coming releases, and a key's
    // auto-repeats, are swallowed instead of reaching a mode that never saw the press.
    m_keysLetGo = m_keysHeld;
    m_buttonsLetGo = m_buttonsHeld;
}

void InputConvertGame::loadScript(const QString &script)
{
    m_keyMap.parseScript(script);
}

bool InputConvertGame::isCustomKeyMapActive()
{
    return m_gameMap;
}

bool InputConvertGame::isModeSwitch(const QKeyEvent *from) const
{
    return from && m_keyMap.switchKeyIsKeyboard() && from->key() == m_keyMap.switchKey();
}

bool InputConvertGame::isModeSwitch(const QMouseEvent *from) const
{
    return from && !m_keyMap.switchKeyIsKeyboard() && static_cast<int>(from->button()) == m_keyMap.switchKey();
}

// ---------------------------------------------------------------- touch slots

int InputConvertGame::attachTouchID(int owner)
{
    // The slot index is the touch id sent to the phone and 0 marks a free slot; the first free one
    // is taken, and -1 comes back when all MAX_TOUCH are in use.
    for (int i = 0; i < MAX_TOUCH; ++i) {
        if (m_multiTouchID[i] == 0) {
            m_multiTouchID[i] = owner;
            return i;
        }
    }
    return -1;
}

int InputConvertGame::getTouchID(int owner) const
{
    // An owner with no slot, such as a release whose press found none, gives -1, and sendTouch
    // ignores that id.
    for (int i = 0; i < MAX_TOUCH; ++i) {
        if (m_multiTouchID[i] == owner) {
            return i;
        }
    }
    return -1;
}

void InputConvertGame::detachTouchID(int owner)
{
    for (int i = 0; i < MAX_TOUCH; ++i) {
        if (m_multiTouchID[i] == owner) {
            m_multiTouchID[i] = 0;
            return;
        }
    }
}

void InputConvertGame::sendTouch(int id, const QPointF &pos, int action)
{
    if (id < 0 || id >= MAX_TOUCH) {
        return;
    }
    const QPoint p(framePixel(m_frameSize.width(), pos.x()), framePixel(m_frameSize.height(), pos.y()));
    // The position is kept even when the message below is skipped, so releaseAllTouches lifts each
    // finger where it last was.
    m_touchPos[id] = pos;
    // m_lastPoint is shared by all fingers: a move is dropped only when its pixel equals that of
    // the last touch message sent for any finger.
    if (action == AMOTION_EVENT_ACTION_MOVE && m_hasLastPoint && p == m_lastPoint) {
        return;
    }
    m_lastPoint = p;
    m_hasLastPoint = true;

    auto *msg = new ControlMsg(ControlMsg::CM_TOUCH);
    msg->setTouch(static_cast<quint64>(id), action, 0, 0, QRect(p, m_frameSize),
                  action == AMOTION_EVENT_ACTION_DOWN ? 1.0f : 0.0f);
    sendControlMsg(msg);
}

template <typename Fn> void InputConvertGame::schedule(int ms, Fn fn)
{
    // The callback keeps the m_releaseCount of its scheduling and runs only if it is unchanged: a
    // click sequence scheduled at count 3 is dropped once releaseAllTouches raises it to 4.
    QTimer::singleShot(ms, this, [this, fn, count = m_releaseCount]() {
        if (count == m_releaseCount) {
            fn();
        }
    });
}

void InputConvertGame::releaseAllTouches()
{
    ++m_releaseCount;
    m_ctrlSteerWheel.timer->stop();
    m_ctrlSteerWheel.queuePos.clear();
    m_ctrlSteerWheel.queueTimer.clear();
    m_ctrlSteerWheel.pressedUp = m_ctrlSteerWheel.pressedDown = false;
    m_ctrlSteerWheel.pressedLeft = m_ctrlSteerWheel.pressedRight = false;
    m_ctrlSteerWheel.pressedNum = 0;
    m_ctrlSteerWheel.touchKey = Qt::Key_unknown;

    if (m_dragDelayData.timer) {
        m_dragDelayData.timer->stop();
        m_dragDelayData.timer->deleteLater();
        m_dragDelayData.timer = nullptr;
    }
    m_dragDelayData.queuePos.clear();
    m_dragDelayData.queueTimer.clear();
    m_dragDelayData.touchKey = 0;
    m_dragDelayData.lastConvertPos = QPointF();

    stopMouseMoveTimer();
    m_ctrlMouseMove.touching = false;
    m_ctrlMouseMove.smallEyes = false;
    // The scheduled call that would set ready back after a retouch was just cancelled, so it is
    // set here or mouse-look would stay ignored.
    m_ctrlMouseMove.ready = true;

    // Every finger still held is lifted at its last position and its slot freed.
    for (int i = 0; i < MAX_TOUCH; ++i) {
        if (m_multiTouchID[i] != 0) {
            sendTouchUp(i, m_touchPos[i]);
            m_multiTouchID[i] = 0;
        }
    }
}

// ---------------------------------------------------------------- modes

void InputConvertGame::updateSize(const QSize &frameSize, const QSize &showSize)
{
    // In custom mode with mouse-look, any change of the shown size grabs the cursor again; a
    // replaying converter never grabs.
    if (m_showSize != showSize && m_gameMap && m_keyMap.hasMouseMove() && !m_replaying) {
        m_cursorGrabbed = true;
        emit grabCursor(true);
    }
    m_frameSize = frameSize;
    m_showSize = showSize;
}

void InputConvertGame::hideCursor()
{
    // Only mouse-look hides the cursor; a map without it never needs to.
    if (m_cursorHidden || !m_keyMap.hasMouseMove() || !qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        return;
    }
    QGuiApplication::setOverrideCursor(QCursor(Qt::BlankCursor));
    m_cursorHidden = true;
}

void InputConvertGame::showCursor()
{
    if (!m_cursorHidden) {
        return;
    }
    QGuiApplication::restoreOverrideCursor();
    m_cursorHidden = false;
}

void InputConvertGame::toggleCustomMap()
{
    m_gameMap = !m_gameMap;
    qInfo("current keymap mode: %s", m_gameMap ? "custom" : "normal");

    // Only a map with mouse-look grabs and hides the cursor; leaving custom mode then also stops
    // the idle timer and lifts the view finger.
    if (m_keyMap.hasMouseMove()) {
        m_cursorGrabbed = m_gameMap;
        emit grabCursor(m_gameMap);
        if (m_gameMap) {
            hideCursor();
        } else {
            showCursor();
            stopMouseMoveTimer();
            mouseMoveStopTouch();
        }
    }
    // A key or button held across the switch would have its release handled
    // by the other mode, which never saw its press: what either mode holds
    // down ends here, and those releases are dropped when they come.
    letGoOfHeldInput();
}

// ---------------------------------------------------------------- keys

void InputConvertGame::handleKeyEvent(const QKeyEvent *from, const QSize &frameSize, const QSize &showSize)
{
    if (!from) {
        return;
    }
    if (!m_replaying && isModeSwitch(from)) {
        // Holding the switch key must not flip the mode back and forth.
        if (from->type() == QEvent::KeyPress && !from->isAutoRepeat()) {
            toggleCustomMap();
            if (!m_gameMap) {
                // Back in normal mode the released-cursor toggle is cleared, so the next entry
                // into custom mode starts with the cursor taken.
                m_cursorReleased = false;
            }
        }
        return;
    }

    const int key = from->key();
    const bool repeat = from->isAutoRepeat();
    // A fresh press clears the let-go mark; while a key is marked, its auto-repeats and release
    // are swallowed, and the release clears both sets, so W held across a switch sends nothing
    // more.
    if (from->type() == QEvent::KeyPress && !repeat) {
        m_keysLetGo.remove(key);
        m_keysHeld.insert(key);
    } else if (m_keysLetGo.contains(key)) {
        if (from->type() == QEvent::KeyRelease && !repeat) {
            m_keysLetGo.remove(key);
            m_keysHeld.remove(key);
        }
        return;
    } else if (from->type() == QEvent::KeyRelease && !repeat) {
        m_keysHeld.remove(key);
    }

    const KeyMap::KeyMapNode &node = m_keyMap.nodeForKey(key);
    // While the cursor is released, a switchMap click key is handled here, in either mode, so the
    // cursor can be taken back.
    if (m_cursorReleased && node.type == KeyMap::KMT_CLICK && node.click.switchMap) {
        updateSize(frameSize, showSize);
        processClick(node, from, true, false);
        return;
    }

    if (m_gameMap) {
        updateSize(frameSize, showSize);
        // Auto-repeats are dropped because each repeated press would attach another finger for the
        // same key.
        if (from->isAutoRepeat()) {
            return;
        }
        if (m_keyMap.hasMouseMove()) {
            const KeyMap::KeyItem &eyes = m_keyMap.mouseMoveNode().mouseMove.smallEyes;
            if (eyes.type != KeyMap::AT_INVALID && from->key() == eyes.key) {
                processSmallEyes(from);
                return;
            }
        }
        processType(from, node);
        return;
    }

    InputConvertNormal::handleKeyEvent(from, frameSize, showSize);
}

void InputConvertGame::processType(const QKeyEvent *from, const KeyMap::KeyMapNode &node)
{
    switch (node.type) {
    case KeyMap::KMT_CLICK:
        processClick(node, from, node.click.switchMap, false);
        processAndroidKey(node.click.keyNode.androidKey, from);
        break;
    case KeyMap::KMT_CLICK_TWICE:
        processClick(node, from, false, true);
        processAndroidKey(node.click.keyNode.androidKey, from);
        break;
    case KeyMap::KMT_CLICK_MULTI:
        processClickMulti(node, from);
        break;
    case KeyMap::KMT_STEER_WHEEL:
        processSteerWheel(node, from);
        break;
    case KeyMap::KMT_DRAG:
        processDrag(node, from);
        break;
    case KeyMap::KMT_ANDROID_KEY:
        processAndroidKey(node.click.keyNode.androidKey, from);
        break;
    default:
        // Unbound keys are dropped in custom mode.
        break;
    }
}

void InputConvertGame::processClick(const KeyMap::KeyMapNode &node, const QKeyEvent *from, bool switchMap,
                                    bool clickTwice)
{
    const int key = from->key();
    const QPointF pos = node.click.keyNode.pos;

    // Only the release toggles, so holding the key flips the cursor state once; a replaying window
    // never touches the cursor.
    if (switchMap && from->type() == QEvent::KeyRelease && !m_replaying) {
        // The cursor shows and the mouse acts normally until the next
        // release; the grab stays, so the cursor keeps to the video window.
        m_cursorReleased = !m_cursorReleased;
        if (m_cursorReleased) {
            showCursor();
        } else {
            hideCursor();
        }
    }

    if (from->type() == QEvent::KeyPress) {
        sendTouchDown(attachTouchID(key), pos);
        // A double click gives one tap on press and another on release: down and up at once, then
        // down on release with the up that follows.
        if (clickTwice) {
            sendTouchUp(getTouchID(key), pos);
            detachTouchID(key);
        }
    } else if (from->type() == QEvent::KeyRelease) {
        if (clickTwice) {
            sendTouchDown(attachTouchID(key), pos);
        }
        sendTouchUp(getTouchID(key), pos);
        detachTouchID(key);
    }
}

void InputConvertGame::processAndroidKey(int androidKey, const QKeyEvent *from)
{
    if (androidKey == 0) {
        return;
    }
    int action;
    if (from->type() == QEvent::KeyPress) {
        action = AKEY_EVENT_ACTION_DOWN;
    } else if (from->type() == QEvent::KeyRelease) {
        action = AKEY_EVENT_ACTION_UP;
    } else {
        return;
    }
    // m_androidKeysDown maps the Qt key to its Android key, so letGoOfHeldInput can send the UP
    // the phone still waits for.
    if (action == AKEY_EVENT_ACTION_DOWN) {
        m_androidKeysDown.insert(from->key(), androidKey);
    } else {
        m_androidKeysDown.remove(from->key());
    }
    auto *msg = new ControlMsg(ControlMsg::CM_KEYCODE);
    msg->setKeycode(action, androidKey, 0, AMETA_NONE);
    sendControlMsg(msg);
}

void InputConvertGame::processClickMulti(const KeyMap::KeyMapNode &node, const QKeyEvent *from)
{
    if (from->type() != QEvent::KeyPress) {
        return;
    }
    const int key = from->key();
    // Times count from the press; a negative delay cannot reach back before it.
    qint64 sum = 0;
    // Each click goes down after its delay and up TAP_MS later: delays of 100 and 50 give down at
    // 100, up at 120, down at 170 and up at 190 ms.
    for (const KeyMap::ClickNode &click : node.click.keyNode.clickNodes) {
        const QPointF pos = click.pos;
        sum += click.delay;
        schedule(clampMs(sum), [this, key, pos]() { sendTouchDown(attachTouchID(key), pos); });
        sum += TAP_MS;
        schedule(clampMs(sum), [this, key, pos]() {
            sendTouchUp(getTouchID(key), pos);
            detachTouchID(key);
        });
    }
}

// ---------------------------------------------------------------- paths

void InputConvertGame::buildPath(const QPointF &start, const QPointF &end, double step, double jitter, int minDelay,
                                 int maxDelay, QList<QPointF> *points, QList<int> *delays)
{
    points->clear();
    delays->clear();
    const QPointF span = end - start;
    double h = qMax(std::fabs(span.x()), std::fabs(span.y())) / step;
    // Written as !(h >= 1.0) so that a NaN span is caught as well; a span shorter than one step
    // gives an empty path.
    if (!(h >= 1.0)) {
        return;
    }
    // Hostile map values must not build millions of points.
    if (h > MAX_PATH_POINTS) {
        h = MAX_PATH_POINTS;
    }
    QRandomGenerator *random = QRandomGenerator::global();
    auto offset = [random, jitter]() { return jitter > 0 ? random->bounded(2.0 * jitter) - jitter : 0.0; };
    // Gives floor(h) points at fractions k / h of the span from k = 0, each with a delay in
    // [minDelay, maxDelay) ms, or minDelay when that range is empty.
    for (int k = 0; k + 1 <= h; ++k) {
        const QPointF p = start + span * (k / h);
        points->append(QPointF(p.x() + offset(), p.y() + offset()));
        delays->append(maxDelay > minDelay ? random->bounded(minDelay, maxDelay) : minDelay);
    }
}

// ---------------------------------------------------------------- steering wheel

void InputConvertGame::processSteerWheel(const KeyMap::KeyMapNode &node, const QKeyEvent *from)
{
    const int key = from->key();
    const bool flag = from->type() == QEvent::KeyPress;
    auto &sw = m_ctrlSteerWheel;

    // A key that is none of up, right or down is taken as left.
    if (key == node.steerWheel.up.key) {
        sw.pressedUp = flag;
    } else if (key == node.steerWheel.right.key) {
        sw.pressedRight = flag;
    } else if (key == node.steerWheel.down.key) {
        sw.pressedDown = flag;
    } else {
        sw.pressedLeft = flag;
    }

    // The held offsets add up: right 0.1 with up 0.1 gives a target of centre + (0.1, -0.1).
    const double x = (sw.pressedRight ? node.steerWheel.right.extendOffset : 0.0)
        - (sw.pressedLeft ? node.steerWheel.left.extendOffset : 0.0);
    const double y = (sw.pressedDown ? node.steerWheel.down.extendOffset : 0.0)
        - (sw.pressedUp ? node.steerWheel.up.extendOffset : 0.0);
    sw.pressedNum = int(sw.pressedUp) + int(sw.pressedDown) + int(sw.pressedLeft) + int(sw.pressedRight);

    if (sw.pressedNum > 0) {
        // Any change restarts the path from where the finger is toward the new target.
        sw.timer->stop();
        sw.queuePos.clear();
        sw.queueTimer.clear();
        // A second press of the one held key (its release lost) must not put
        // a second finger down.
        const bool fingerDown = getTouchID(sw.touchKey) != -1;
        QPointF start;
        // A finger goes down at the centre only for the first direction pressed; later changes
        // glide on from the last point reached.
        if (sw.pressedNum == 1 && flag && !fingerDown) {
            sw.touchKey = key;
            sendTouchDown(attachTouchID(key), node.steerWheel.centerPos);
            sw.lastConvertPos = node.steerWheel.centerPos;
            start = node.steerWheel.centerPos;
        } else {
            start = sw.lastConvertPos;
        }
        buildPath(start, node.steerWheel.centerPos + QPointF(x, y), PATH_STEP, PATH_JITTER, 2, 8, &sw.queuePos,
                  &sw.queueTimer);
        sw.timer->start(0);
    } else {
        // With every direction released, any path in flight is dropped and the finger lifts where
        // it last moved to.
        if (sw.timer->isActive()) {
            sw.timer->stop();
            sw.queuePos.clear();
            sw.queueTimer.clear();
        }
        sendTouchUp(getTouchID(sw.touchKey), sw.lastConvertPos);
        detachTouchID(sw.touchKey);
    }
}

void InputConvertGame::onSteerWheelTimer()
{
    auto &sw = m_ctrlSteerWheel;
    if (sw.queuePos.isEmpty()) {
        return;
    }
    // queueTimer runs parallel to queuePos, so its head is the delay before the next remaining
    // point, 2 to 7 ms for the wheel.
    sw.lastConvertPos = sw.queuePos.takeFirst();
    if (!sw.queueTimer.isEmpty()) {
        sw.queueTimer.removeFirst();
    }
    sendTouchMove(getTouchID(sw.touchKey), sw.lastConvertPos);
    if (sw.queuePos.isEmpty()) {
        // Lifts at the end of the path only when no direction is held any more.
        if (sw.pressedNum == 0) {
            sendTouchUp(getTouchID(sw.touchKey), sw.lastConvertPos);
            detachTouchID(sw.touchKey);
        }
        return;
    }
    sw.timer->start(sw.queueTimer.isEmpty() ? 0 : sw.queueTimer.first());
}

// ---------------------------------------------------------------- drag

void InputConvertGame::stopDrag()
{
    auto &d = m_dragDelayData;
    if (d.timer) {
        d.timer->stop();
        // Uses deleteLater because stopDrag also runs from onDragTimer, inside this timer's own
        // timeout.
        d.timer->deleteLater();
        d.timer = nullptr;
    }
    d.queuePos.clear();
    d.queueTimer.clear();
    // The finger lifts at the last point it moved to; then the slot and drag state are cleared.
    sendTouchUp(getTouchID(d.touchKey), d.lastConvertPos);
    detachTouchID(d.touchKey);
    d.lastConvertPos = QPointF();
    d.touchKey = 0;
}

void InputConvertGame::processDrag(const KeyMap::KeyMapNode &node, const QKeyEvent *from)
{
    if (from->type() != QEvent::KeyPress) {
        return;
    }
    auto &d = m_dragDelayData;
    // A new drag while one is running ends the old one first, lifting its finger.
    if (d.timer && d.timer->isActive()) {
        stopDrag();
    }
    const int key = from->key();
    const QPointF start = node.click.keyNode.pos;
    const QPointF end = node.click.keyNode.extendPos;
    sendTouchDown(attachTouchID(key), start);

    d.timer = new QTimer(this);
    d.timer->setSingleShot(true);
    connect(d.timer, &QTimer::timeout, this, &InputConvertGame::onDragTimer);
    d.touchKey = key;
    d.lastConvertPos = start;
    // Delays of 0 or 1 ms make a drag run much faster than a wheel glide.
    buildPath(start, end, PATH_STEP, PATH_JITTER, 0, 2, &d.queuePos, &d.queueTimer);
    d.timer->start(0);
}

void InputConvertGame::onDragTimer()
{
    auto &d = m_dragDelayData;
    if (d.queuePos.isEmpty()) {
        // A drag shorter than one step has no path: it ends as a tap where
        // it went down instead of leaving the finger there.
        if (d.timer) {
            stopDrag();
        }
        return;
    }
    d.lastConvertPos = d.queuePos.takeFirst();
    if (!d.queueTimer.isEmpty()) {
        d.queueTimer.removeFirst();
    }
    sendTouchMove(getTouchID(d.touchKey), d.lastConvertPos);
    if (d.queuePos.isEmpty()) {
        stopDrag();
        return;
    }
    d.timer->start(d.queueTimer.isEmpty() ? 0 : d.queueTimer.first());
}

// ---------------------------------------------------------------- mouse

void InputConvertGame::handleMouseEvent(const QMouseEvent *from, const QSize &frameSize, const QSize &showSize)
{
    if (!from) {
        return;
    }
    if (!m_replaying && isModeSwitch(from)) {
        if (from->type() == QEvent::MouseButtonPress) {
            toggleCustomMap();
            if (!m_gameMap) {
                m_cursorReleased = false;
            }
        }
        return;
    }

    const Qt::MouseButton button = from->button();
    switch (from->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        // Uses the same let-go bookkeeping as keys, per button bit: a press clears the mark, and a
        // marked release is swallowed.
        m_buttonsLetGo &= ~button;
        m_buttonsHeld |= button;
        break;
    case QEvent::MouseButtonRelease:
        m_buttonsHeld &= ~button;
        if (m_buttonsLetGo & button) {
            m_buttonsLetGo &= ~button;
            return;
        }
        break;
    default:
        break;
    }

    // In custom mode with the cursor taken, moves go to mouse-look when the map has it, bound
    // buttons become touches, and anything else falls through to normal handling.
    if (!m_cursorReleased && m_gameMap) {
        updateSize(frameSize, showSize);
        if (m_keyMap.hasMouseMove() && from->type() == QEvent::MouseMove) {
            processMouseMove(from);
            return;
        }
        if (processMouseClick(from)) {
            return;
        }
    }
    if (from->type() == QEvent::MouseMove && (m_buttonsLetGo & Qt::LeftButton)) {
        return; // a drag whose finger the switch lifted
    }
    InputConvertNormal::handleMouseEvent(from, frameSize, showSize);
}

bool InputConvertGame::processMouseClick(const QMouseEvent *from)
{
    const int button = static_cast<int>(from->button());
    const KeyMap::KeyMapNode &node = m_keyMap.nodeForButton(button);
    // An unbound button returns false, so the event is handled as in normal mode.
    if (node.type == KeyMap::KMT_INVALID) {
        return false;
    }
    const QPointF pos = buttonNodePos(node);
    switch (from->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        sendTouchDown(attachTouchID(button), pos);
        return true;
    case QEvent::MouseButtonRelease:
        sendTouchUp(getTouchID(button), pos);
        detachTouchID(button);
        return true;
    default:
        return false;
    }
}

bool InputConvertGame::processMouseMove(const QMouseEvent *from)
{
    const int w = m_showSize.width();
    const int h = m_showSize.height();
    // With no shown area yet, motion cannot be scaled and is swallowed.
    if (w <= 0 || h <= 0) {
        return true;
    }
    auto &mm = m_ctrlMouseMove;

    // Keep the cursor away from the border so that motion never runs out.
    const QPoint p = from->localPos().toPoint();
    QPoint target = p;
    // A cursor inside the margin is warped to the opposite side, one axis per event: with w = 800
    // and x = 30 it goes to x = 750.
    if (p.x() < EDGE_MARGIN) {
        target.setX(w - EDGE_MARGIN);
    } else if (p.x() > w - EDGE_MARGIN) {
        target.setX(EDGE_MARGIN);
    } else if (p.y() < EDGE_MARGIN) {
        target.setY(h - EDGE_MARGIN);
    } else if (p.y() > h - EDGE_MARGIN) {
        target.setY(EDGE_MARGIN);
    }
    if (target != p) {
        if (!m_replaying) {
            // The OS cursor moves by the same offset in global coordinates; lastPos is cleared so
            // the jump is not read as motion.
            QCursor::setPos(from->globalPos() + (target - p));
        }
        mm.lastPos = QPointF();
        return true;
    }

    const QPointF previous = mm.lastPos;
    mm.lastPos = from->localPos();
    if (mm.skipCount > 0) {
        --mm.skipCount;
        return true;
    }
    // The first sample after a reset only sets lastPos, and motion is ignored while a retouch is
    // under way (ready false).
    if (previous.isNull() || !mm.ready) {
        return true;
    }

    const QPointF ratio = m_keyMap.mouseMoveNode().mouseMove.speedRatio;
    // Pixel motion is divided by the speed ratio, then by the shown size: 10 px at ratio 2 across
    // 1000 px moves the finger 0.005.
    const double dx = (mm.lastPos.x() - previous.x()) / ratio.x();
    const double dy = (mm.lastPos.y() - previous.y()) / ratio.y();

    // Motion puts the view finger down at its start if it is up, and restarts the idle timer that
    // lifts it.
    mouseMoveStartTouch();
    startMouseMoveTimer();

    mm.lastConvertPos.setX(mm.lastConvertPos.x() + dx / w);
    mm.lastConvertPos.setY(mm.lastConvertPos.y() + dy / h);

    const QPointF f = mm.lastConvertPos;
    // Leaving the band without small eyes lifts the finger and ignores the next VIEW_SKIP_MOVES
    // moves, so a later move touches down fresh at the start; with small eyes the finger lifts at
    // 30 ms and returns at 60 ms, and this move is still sent.
    if (f.x() < VIEW_MIN || f.x() > VIEW_MAX || f.y() < VIEW_MIN || f.y() > VIEW_MAX) {
        if (!mm.smallEyes) {
            mouseMoveStopTouch();
            mm.skipCount = VIEW_SKIP_MOVES;
            return true;
        }
        mm.ready = false;
        schedule(30, [this]() { mouseMoveStopTouch(); });
        schedule(60, [this]() {
            mouseMoveStartTouch();
            m_ctrlMouseMove.ready = true;
        });
    }
    sendTouchMove(getTouchID(VIEW_OWNER), mm.lastConvertPos);
    return true;
}

void InputConvertGame::processSmallEyes(const QKeyEvent *from)
{
    auto &mm = m_ctrlMouseMove;
    // On press, the view finger lifts at 30 ms and touches again at 60 ms at the small-eyes
    // position; the idle timer stops, so the finger stays down while the key is held.
    if (from->type() == QEvent::KeyPress) {
        mm.smallEyes = true;
        mm.ready = false;
        schedule(30, [this]() { mouseMoveStopTouch(); });
        schedule(60, [this]() {
            mouseMoveStartTouch();
            m_ctrlMouseMove.ready = true;
        });
        stopMouseMoveTimer();
    } else if (from->type() == QEvent::KeyRelease) {
        mm.smallEyes = false;
        mouseMoveStopTouch();
        mouseMoveStartTouch();
        // Back at the start position: lift there too when the mouse rests.
        startMouseMoveTimer();
    }
}

void InputConvertGame::mouseMoveStartTouch()
{
    auto &mm = m_ctrlMouseMove;
    if (mm.touching) {
        return;
    }
    const KeyMap::KeyMapNode &node = m_keyMap.mouseMoveNode();
    const QPointF pos = mm.smallEyes ? node.mouseMove.smallEyes.pos : node.mouseMove.startPos;
    sendTouchDown(attachTouchID(VIEW_OWNER), pos);
    mm.lastConvertPos = pos;
    mm.touching = true;
}

void InputConvertGame::mouseMoveStopTouch()
{
    auto &mm = m_ctrlMouseMove;
    if (!mm.touching) {
        return;
    }
    sendTouchUp(getTouchID(VIEW_OWNER), mm.lastConvertPos);
    detachTouchID(VIEW_OWNER);
    mm.touching = false;
}

void InputConvertGame::startMouseMoveTimer()
{
    stopMouseMoveTimer();
    m_ctrlMouseMove.timer = startTimer(VIEW_IDLE_MS, Qt::CoarseTimer);
}

void InputConvertGame::stopMouseMoveTimer()
{
    if (m_ctrlMouseMove.timer != 0) {
        killTimer(m_ctrlMouseMove.timer);
        m_ctrlMouseMove.timer = 0;
    }
}

void InputConvertGame::timerEvent(QTimerEvent *event)
{
    // Only the mouse-look idle timer is handled; it lifts the view finger after VIEW_IDLE_MS
    // without motion.
    if (event && event->timerId() != 0 && event->timerId() == m_ctrlMouseMove.timer) {
        stopMouseMoveTimer();
        mouseMoveStopTouch();
    }
}

// ---------------------------------------------------------------- wheel

void InputConvertGame::handleWheelEvent(const QWheelEvent *from, const QSize &frameSize, const QSize &showSize)
{
    // In custom mode the wheel sends nothing and only refreshes the sizes.
    if (m_gameMap) {
        updateSize(frameSize, showSize);
        return;
    }
    InputConvertNormal::handleWheelEvent(from, frameSize, showSize);
}
