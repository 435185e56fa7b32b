/*
 * Translates Qt mouse, wheel and key events into Android control messages for plain input.
 * Positions are scaled from the shown area into device-frame pixels, Qt buttons and modifiers
 * become Android bit masks, and Qt keys become Android key codes. Each handler builds one
 * ControlMsg and passes it to sendControlMsg. Each down is recorded in m_buttonsDown or m_keysDown
 * as it goes out and removed again on its up. That lets releaseHeldInput send the missing ups, at
 * the last mouse position and with each key's meta state from its press.
 */
#include "control/inputconvertnormal.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include "control/controlmsg.h"
#include "control/keycodes.h"

namespace {

// Qt's left, right, middle, back and forward buttons carry the same bit values
// as Android's primary, secondary, tertiary, back and forward buttons.
constexpr int SHARED_BUTTON_BITS = Qt::LeftButton | Qt::RightButton | Qt::MiddleButton | Qt::BackButton
    | Qt::ForwardButton;

bool usableSizes(const QSize &frameSize, const QSize &showSize)
{
    // A zero-sized view has no positions to map (and would divide by zero).
    return showSize.width() > 0 && showSize.height() > 0 && frameSize.isValid();
}

} // namespace

InputConvertNormal::InputConvertNormal(Controller *controller)
    : InputConvertBase(controller)
{
}

InputConvertNormal::~InputConvertNormal() = default;

QRect InputConvertNormal::convertPosition(const QPointF &pos, const QSize &frameSize, const QSize &showSize)
{
    // Each axis is scaled by frame over shown size and rounded to the nearest pixel; the
    // rectangle's top-left is that pixel and its size is the frame size. Example: a 1080x1920
    // frame shown at 540x960 maps pos (100.4, 200) to x 200.8, which rounds to 201, and y 400.
    // showSize must be non-zero, which the handlers check with usableSizes first.
    const double x = static_cast<double>(frameSize.width()) * pos.x() / showSize.width();
    const double y = static_cast<double>(frameSize.height()) * pos.y() / showSize.height();
    return QRect(QPointF(x, y).toPoint(), frameSize);
}

int InputConvertNormal::convertMouseButtons(Qt::MouseButtons buttons)
{
    // Bits outside the five shared ones are dropped, so a Qt extra button alone converts to 0.
    return static_cast<int>(buttons) & SHARED_BUTTON_BITS;
}

void InputConvertNormal::handleMouseEvent(const QMouseEvent *from, const QSize &frameSize, const QSize &showSize)
{
    if (!from || !usableSizes(frameSize, showSize)) {
        return;
    }
    int action;
    switch (from->type()) {
    case QEvent::MouseButtonPress:
        action = AMOTION_EVENT_ACTION_DOWN;
        break;
    case QEvent::MouseButtonRelease:
        action = AMOTION_EVENT_ACTION_UP;
        break;
    case QEvent::MouseMove:
        // Moves with the left button up are hovering and no finger is down, so nothing goes out; a
        // drag with only another button held is dropped too.
        if (!(from->buttons() & Qt::LeftButton)) {
            return;
        }
        action = AMOTION_EVENT_ACTION_MOVE;
        break;
    default:
        // Double clicks arrive in place of the second press: the first click
        // already went down and up, so only the coming release is sent.
        return;
    }

    // On a move button() is NoButton, so the action button is 0. The buttons value is the held
    // state after the event: releasing right while left stays held leaves only the primary bit.
    const int actionButton = convertMouseButtons(from->button());
    const int buttons = convertMouseButtons(from->buttons());
    const float pressure = action == AMOTION_EVENT_ACTION_DOWN ? 1.0f : 0.0f;

    const QRect position = convertPosition(from->localPos(), frameSize, showSize);
    // The held set follows each press and release so releaseHeldInput can end a press whose
    // release never reaches this converter; the position is kept for those ups.
    if (action == AMOTION_EVENT_ACTION_DOWN) {
        m_buttonsDown |= from->button();
    } else if (action == AMOTION_EVENT_ACTION_UP) {
        m_buttonsDown &= ~from->button();
    }
    m_mousePosition = position;

    auto *msg = new ControlMsg(ControlMsg::CM_TOUCH);
    msg->setTouch(POINTER_ID_MOUSE, action, actionButton, buttons, position, pressure);
    sendControlMsg(msg);
}

void InputConvertNormal::releaseHeldInput()
{
    // Each held key is released with repeat 0 and the meta state it had when it was pressed.
    for (auto it = m_keysDown.cbegin(); it != m_keysDown.cend(); ++it) {
        auto *msg = new ControlMsg(ControlMsg::CM_KEYCODE);
        msg->setKeycode(AKEY_EVENT_ACTION_UP, it.value().keyCode, 0, it.value().metaState);
        sendControlMsg(msg);
    }
    m_keysDown.clear();
    m_repeat = 0;

    // One up per held button, as if they were let go one after another.
    Qt::MouseButtons held = m_buttonsDown;
    m_buttonsDown = Qt::NoButton;
    // Lowest bit first, and each up reports the buttons still held. With left and right held (bits
    // 1 and 2), the first up names the primary button and still carries the secondary, and the
    // second names the secondary with no buttons left. The loop stops as soon as held is empty.
    for (int bit = 0; bit < 32 && held; ++bit) {
        const auto button = static_cast<Qt::MouseButton>(1u << bit);
        if (!(held & button)) {
            continue;
        }
        held &= ~button;
        auto *msg = new ControlMsg(ControlMsg::CM_TOUCH);
        msg->setTouch(POINTER_ID_MOUSE, AMOTION_EVENT_ACTION_UP, convertMouseButtons(button),
                      convertMouseButtons(held), m_mousePosition, 0.0f);
        sendControlMsg(msg);
    }
}

void InputConvertNormal::handleWheelEvent(const QWheelEvent *from, const QSize &frameSize, const QSize &showSize)
{
    if (!from || !usableSizes(frameSize, showSize)) {
        return;
    }
    const QPoint delta = from->angleDelta();
    // Only the direction counts; one message per wheel event whatever its size.
    const qint32 hScroll = delta.x() > 0 ? 1 : (delta.x() < 0 ? -1 : 0);
    const qint32 vScroll = delta.y() > 0 ? 1 : (delta.y() < 0 ? -1 : 0);
    if (hScroll == 0 && vScroll == 0) {
        return;
    }
    auto *msg = new ControlMsg(ControlMsg::CM_SCROLL);
    msg->setScroll(convertPosition(from->position(), frameSize, showSize), hScroll, vScroll,
                   convertMouseButtons(from->buttons()));
    sendControlMsg(msg);
}

void InputConvertNormal::handleKeyEvent(const QKeyEvent *from, const QSize &frameSize, const QSize &showSize)
{
    Q_UNUSED(frameSize)
    Q_UNUSED(showSize)
    if (!from) {
        return;
    }
    int action;
    switch (from->type()) {
    case QEvent::KeyPress:
        action = AKEY_EVENT_ACTION_DOWN;
        break;
    case QEvent::KeyRelease:
        action = AKEY_EVENT_ACTION_UP;
        break;
    default:
        return;
    }

    // Unmapped keys return before the repeat counter is touched, so they neither count as repeats
    // nor reset a running count.
    const int keyCode = convertKeyCode(from->key(), from->modifiers());
    if (keyCode == AKEYCODE_UNKNOWN) {
        return;
    }
    // One counter serves all keys: consecutive auto-repeat events count up 1, 2, 3, and any key
    // event that is not a repeat, press or release, sets it back to 0.
    if (from->isAutoRepeat()) {
        ++m_repeat;
    } else {
        m_repeat = 0;
    }

    const int metaState = convertMetastate(from->modifiers());
    // The Qt key is the hash key. Repeated downs overwrite the same entry and the release removes
    // it, so only keys whose up has not been sent remain.
    if (action == AKEY_EVENT_ACTION_DOWN) {
        m_keysDown.insert(from->key(), HeldKey{keyCode, metaState});
    } else {
        m_keysDown.remove(from->key());
    }

    auto *msg = new ControlMsg(ControlMsg::CM_KEYCODE);
    msg->setKeycode(action, keyCode, static_cast<quint32>(m_repeat), metaState);
    sendControlMsg(msg);
}

int InputConvertNormal::convertMetastate(Qt::KeyboardModifiers modifiers)
{
    // The bits combine: Shift with Ctrl gives 0x01 | 0x1000 = 0x1001.
    int meta = AMETA_NONE;
    if (modifiers & Qt::ShiftModifier) {
        meta |= AMETA_SHIFT_ON;
    }
    if (modifiers & Qt::AltModifier) {
        meta |= AMETA_ALT_ON;
    }
    if (modifiers & Qt::ControlModifier) {
        meta |= AMETA_CTRL_ON;
    }
    if (modifiers & Qt::MetaModifier) {
        meta |= AMETA_META_ON;
    }
    return meta;
}

int InputConvertNormal::convertKeyCode(int key, Qt::KeyboardModifiers modifiers)
{
    // Editing and navigation keys work with any modifier.
    switch (key) {
    case Qt::Key_Escape: return AKEYCODE_ESCAPE;
    case Qt::Key_Tab: return AKEYCODE_TAB;
    case Qt::Key_Backspace: return AKEYCODE_DEL;
    case Qt::Key_Return: return AKEYCODE_ENTER;
    case Qt::Key_Enter: return AKEYCODE_NUMPAD_ENTER;
    case Qt::Key_Delete: return AKEYCODE_FORWARD_DEL;
    case Qt::Key_Home: return AKEYCODE_MOVE_HOME;
    case Qt::Key_End: return AKEYCODE_MOVE_END;
    case Qt::Key_Left: return AKEYCODE_DPAD_LEFT;
    case Qt::Key_Up: return AKEYCODE_DPAD_UP;
    case Qt::Key_Right: return AKEYCODE_DPAD_RIGHT;
    case Qt::Key_Down: return AKEYCODE_DPAD_DOWN;
    case Qt::Key_PageUp: return AKEYCODE_PAGE_UP;
    case Qt::Key_PageDown: return AKEYCODE_PAGE_DOWN;
    default: break;
    }

    // Character keys with Alt or Meta are shortcuts, not typing.
    if (modifiers & (Qt::AltModifier | Qt::MetaModifier)) {
        return AKEYCODE_UNKNOWN;
    }

    // Qt's Key_A to Key_Z and Android's A to Z are both contiguous, so the offset carries over:
    // Key_C is 2 past Key_A and becomes 29 + 2 = 31. Ctrl does not stop letters, so Ctrl+C goes
    // out as key code 31 with the Ctrl meta bit.
    if (key >= Qt::Key_A && key <= Qt::Key_Z) {
        return AKEYCODE_A + (key - Qt::Key_A);
    }
    if (key >= Qt::Key_0 && key <= Qt::Key_9) {
        // Digits work the same way: Key_5 becomes 7 + 5 = 12.
        return AKEYCODE_0 + (key - Qt::Key_0);
    }
    // Symbols map to the key that types them on a US keyboard; the shift state
    // travels in the meta state.
    switch (key) {
    case Qt::Key_Space: return AKEYCODE_SPACE;
    case Qt::Key_Exclam: return AKEYCODE_1;
    case Qt::Key_At: return AKEYCODE_AT;
    case Qt::Key_NumberSign: return AKEYCODE_POUND;
    case Qt::Key_Dollar: return AKEYCODE_4;
    case Qt::Key_Percent: return AKEYCODE_5;
    case Qt::Key_AsciiCircum: return AKEYCODE_6;
    case Qt::Key_Ampersand: return AKEYCODE_7;
    case Qt::Key_Asterisk: return AKEYCODE_STAR;
    case Qt::Key_ParenLeft: return AKEYCODE_NUMPAD_LEFT_PAREN;
    case Qt::Key_ParenRight: return AKEYCODE_NUMPAD_RIGHT_PAREN;
    case Qt::Key_Minus:
    case Qt::Key_Underscore: return AKEYCODE_MINUS;
    case Qt::Key_Equal: return AKEYCODE_EQUALS;
    case Qt::Key_Plus: return AKEYCODE_PLUS;
    case Qt::Key_BracketLeft:
    case Qt::Key_BraceLeft: return AKEYCODE_LEFT_BRACKET;
    case Qt::Key_BracketRight:
    case Qt::Key_BraceRight: return AKEYCODE_RIGHT_BRACKET;
    case Qt::Key_Backslash:
    case Qt::Key_Bar: return AKEYCODE_BACKSLASH;
    case Qt::Key_Semicolon:
    case Qt::Key_Colon: return AKEYCODE_SEMICOLON;
    case Qt::Key_Apostrophe:
    case Qt::Key_QuoteDbl: return AKEYCODE_APOSTROPHE;
    case Qt::Key_Comma:
    case Qt::Key_Less: return AKEYCODE_COMMA;
    case Qt::Key_Period:
    case Qt::Key_Greater: return AKEYCODE_PERIOD;
    case Qt::Key_Slash:
    case Qt::Key_Question: return AKEYCODE_SLASH;
    case Qt::Key_QuoteLeft:
    case Qt::Key_AsciiTilde: return AKEYCODE_GRAVE;
    // Any other key, such as a function key or a letter outside A to Z, yields 0, which
    // handleKeyEvent drops.
    default: return AKEYCODE_UNKNOWN;
    }
}
