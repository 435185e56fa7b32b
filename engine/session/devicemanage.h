#ifndef DEVICEMANAGE_H
#define DEVICEMANAGE_H

#include <QMap>

#include "session/idevicemanage.h"

namespace orvex {

// Keeps one session per serial (at most 1001 at once), relays their
// connected and disconnected signals and discards a session once its start
// fails or its connection ends. Creating the manager sets FFmpeg up for the
// whole process. The sessions have no Qt parent; the manager deletes them.
class DeviceManage : public IDeviceManage
{
    Q_OBJECT
public:
    // A new session is refused once the map holds more than this many.
    static constexpr int MAX_DEVICES_BEFORE_REFUSAL = 1000;

    static DeviceManage &instance();

    bool openDevice(const SessionParams &params) override;
    bool closeDevice(const QString &serial) override;
    void closeAllDevices() override;
    QPointer<IDevice> device(const QString &serial) override;

    // Number of registered serials.
    int deviceCount() const { return m_devices.size(); }

protected slots:
    void onDeviceConnected(bool success, const QString &serial, const QString &deviceName, const QSize &size);
    void onDeviceDisconnected(QString serial);

protected:
    DeviceManage();
    ~DeviceManage() override;

private:
    void removeDevice(const QString &serial);

    QMap<QString, QPointer<IDevice>> m_devices;
};

} // namespace orvex

#endif // DEVICEMANAGE_H
