#ifndef INPUTCONVERTNORMAL_H
#define INPUTCONVERTNORMAL_H

#include <QHash>
#include <QPointF>
#include <QRect>

#include "control/inputconvertbase.h"

// Plain control, used when no key map is loaded: the mouse is one finger on
// the touch screen (pointer id -2), the wheel scrolls and the keyboard types
// through Android key codes.
class InputConvertNormal : public InputConvertBase
{
    Q_OBJECT
public:
    explicit InputConvertNormal(Controller *controller);
    ~InputConvertNormal() override;

    void handleMouseEvent(const QMouseEvent *from, const QSize &frameSize, const QSize &showSize) override;
    void handleWheelEvent(const QWheelEvent *from, const QSize &frameSize, const QSize &showSize) override;
    void handleKeyEvent(const QKeyEvent *from, const QSize &frameSize, const QSize &showSize) override;
    // Lifts the mouse finger if a press put it down and sends the up of every
    // key whose down went out without its up.
    void releaseHeldInput() override;

    // Android key code for a Qt key with the given modifiers; 0 for none.
    static int convertKeyCode(int key, Qt::KeyboardModifiers modifiers);
    // Android meta-state bits for Qt keyboard modifiers.
    static int convertMetastate(Qt::KeyboardModifiers modifiers);
    // Android button bits for a Qt button state (the five buttons both share).
    static int convertMouseButtons(Qt::MouseButtons buttons);
    // The device-frame pixel under a position in the shown area, with the
    // frame size, as a touch or scroll position.
    static QRect convertPosition(const QPointF &pos, const QSize &frameSize, const QSize &showSize);

private:
    // What plain input holds down on the phone: the buttons whose press put
    // the mouse finger down, where that finger was last sent, and per Qt key
    // the key code and meta state of a down not yet followed by its up.
    struct HeldKey
    {
        int keyCode;
        int metaState;
    };
    Qt::MouseButtons m_buttonsDown;
    QRect m_mousePosition;
    QHash<int, HeldKey> m_keysDown;
};

#endif // INPUTCONVERTNORMAL_H
