#ifndef ORVEXEVENT_H
#define ORVEXEVENT_H

#include <QEvent>

// Base of the engine's own application events. Each family has one event type
// number of its own, so a receiver can tell them apart by type before it looks
// at the class.
class OrvexEvent : public QEvent
{
public:
    enum OrvexEventType {
        Control = QEvent::User + 2, // ControlMsg: a message for the device-side server
    };

    explicit OrvexEvent(OrvexEventType type)
        : QEvent(static_cast<QEvent::Type>(type))
    {
    }
    ~OrvexEvent() override = default;
};

#endif // ORVEXEVENT_H
