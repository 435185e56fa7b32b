#ifndef IDEVICEMANAGE_H
#define IDEVICEMANAGE_H

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>

#include "session/idevice.h"
#include "session/sessionparams.h"

namespace orvex {

// The owner of every device session, one per serial. The windows open, close
// and look up sessions through it and learn of each start and end through its
// two signals. GUI thread only.
class IDeviceManage : public QObject
{
    Q_OBJECT
public:
    // The single device manager, created on first use and destroyed at exit.
    static IDeviceManage &instance();

    using QObject::QObject;
    ~IDeviceManage() override = default;

    virtual bool openDevice(const SessionParams &params) = 0;
    virtual bool closeDevice(const QString &serial) = 0;
    virtual void closeAllDevices() = 0;
    virtual QPointer<IDevice> device(const QString &serial) = 0;

signals:
    void deviceConnected(bool success, const QString &serial, const QString &deviceName, const QSize &size);
    void deviceDisconnected(QString serial);
};

} // namespace orvex

#endif // IDEVICEMANAGE_H
