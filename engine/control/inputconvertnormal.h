#ifndef INPUTCONVERTNORMAL_H
#define INPUTCONVERTNORMAL_H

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

    // Android key code for a Qt key with the given modifiers; 0 for none.
    static int convertKeyCode(int key, Qt::KeyboardModifiers modifiers);
    // Android meta-state bits for Qt keyboard modifiers.
    static int convertMetastate(Qt::KeyboardModifiers modifiers);
    // Android button bits for a Qt button state (the five buttons both share).
    static int convertMouseButtons(Qt::MouseButtons buttons);
    // The device-frame pixel under a position in the shown area, with the
    // frame size, as a touch or scroll position.
    static QRect convertPosition(const QPointF &pos, const QSize &frameSize, const QSize &showSize);
};

#endif // INPUTCONVERTNORMAL_H
