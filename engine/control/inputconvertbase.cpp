/*
 * Default behaviour for input converters: no custom map, nothing held, no mode switch, and
 * delivery of their control messages to the controller.
 */
#include "control/inputconvertbase.h"

#include "control/controller.h"
#include "control/controlmsg.h"

InputConvertBase::InputConvertBase(Controller *controller)
    : QObject(controller)
    , m_controller(controller)
{
}

InputConvertBase::~InputConvertBase() = default;

bool InputConvertBase::isCustomKeyMapActive()
{
    return false;
}

void InputConvertBase::releaseHeldInput()
{
}

bool InputConvertBase::isModeSwitch(const QKeyEvent *from) const
{
    Q_UNUSED(from)
    return false;
}

bool InputConvertBase::isModeSwitch(const QMouseEvent *from) const
{
    Q_UNUSED(from)
    return false;
}

void InputConvertBase::sendControlMsg(ControlMsg *msg)
{
    if (!msg) {
        return;
    }
    // The QPointer reads as null once the controller is destroyed; the message is then deleted
    // here, since ownership came with it.
    if (m_controller) {
        m_controller->queueControlMsg(msg);
    } else {
        delete msg;
    }
}
