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

void InputConvertBase::sendControlMsg(ControlMsg *msg)
{
    if (!msg) {
        return;
    }
    if (m_controller) {
        m_controller->queueControlMsg(msg);
    } else {
        delete msg;
    }
}
