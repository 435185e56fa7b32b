#ifndef RECEIVER_H
#define RECEIVER_H

#include <QObject>

class DeviceMsg;

// Applies the messages the device sends back: today only its clipboard, which
// is copied to the computer clipboard when it differs. GUI thread only.
class Receiver : public QObject
{
    Q_OBJECT
public:
    explicit Receiver(QObject *parent = nullptr);
    ~Receiver() override;

    void applyDeviceMsg(DeviceMsg *deviceMsg);
};

#endif // RECEIVER_H
