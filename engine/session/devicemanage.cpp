/*
 * Keeps one session per phone serial in a map of guarded pointers, creates and starts each one,
 * and relays its connect and disconnect signals outward. It drops the entry when a session fails
 * to connect or disconnects. The single instance ties the demuxer's FFmpeg setup and teardown to
 * its own lifetime.
 */
#include "session/devicemanage.h"

#include <QDebug>

#include "video/demuxer.h"
#include "session/device.h"

namespace orvex {

// The interface's instance is this same static object, so both names reach one map.
IDeviceManage &IDeviceManage::instance()
{
    return DeviceManage::instance();
}

DeviceManage &DeviceManage::instance()
{
    static DeviceManage manage;
    return manage;
}

DeviceManage::DeviceManage()
{
    // Done once, before any Device exists, and undone only when the static instance is destroyed
    // at exit.
    Demuxer::initFfmpeg();
}

DeviceManage::~DeviceManage()
{
    Demuxer::deinitFfmpeg();
}

bool DeviceManage::openDevice(const SessionParams &params)
{
    if (params.serial.trimmed().isEmpty()) {
        return false;
    }
    if (m_devices.contains(params.serial)) {
        return false;
    }
    // A new session is refused only once the map already holds more than
    // MAX_DEVICES_BEFORE_REFUSAL sessions.
    if (m_devices.size() > MAX_DEVICES_BEFORE_REFUSAL) {
        qInfo("over the maximum number of connections");
        return false;
    }

    auto *device = new Device(params);
    connect(device, &Device::deviceConnected, this, &DeviceManage::onDeviceConnected);
    connect(device, &Device::deviceDisconnected, this, &DeviceManage::onDeviceDisconnected);
    // startSession only schedules the launch. False means the session was built without a server
    // (neither display nor recording) and is freed here unlisted.
    if (!device->startSession()) {
        delete device;
        return false;
    }
    m_devices.insert(params.serial, device);
    return true;
}

bool DeviceManage::closeDevice(const QString &serial)
{
    if (serial.isEmpty() || !m_devices.contains(serial)) {
        return false;
    }
    QPointer<IDevice> device = m_devices.value(serial);
    if (!device) {
        m_devices.remove(serial);
        return false;
    }
    // Its tear-down emits deviceDisconnected when it had connected, and the
    // relay erases the entry. A session that never connected emits nothing,
    // so the entry goes here too: left behind, it would refuse the serial for
    // good.
    delete device.data();
    if (m_devices.value(serial).isNull()) {
        m_devices.remove(serial);
    }
    return true;
}

void DeviceManage::closeAllDevices()
{
    // The relays erase entries while the walk goes on.
    const QMap<QString, QPointer<IDevice>> snapshot = m_devices;
    for (auto it = snapshot.cbegin(); it != snapshot.cend(); ++it) {
        if (it.value()) {
            delete it.value().data();
        }
        // Works whether or not the relay already erased the entry: value() of a missing key is a
        // null pointer.
        if (m_devices.value(it.key()).isNull()) {
            m_devices.remove(it.key());
        }
    }
}

QPointer<IDevice> DeviceManage::device(const QString &serial)
{
    return m_devices.value(serial);
}

void DeviceManage::onDeviceConnected(bool success, const QString &serial, const QString &deviceName,
                                     const QSize &size)
{
    emit deviceConnected(success, serial, deviceName, size);
    if (!success) {
        // Dropping a failed start lets the same serial be opened again.
        removeDevice(serial);
    }
}

void DeviceManage::onDeviceDisconnected(QString serial)
{
    emit deviceDisconnected(serial);
    removeDevice(serial);
}

void DeviceManage::removeDevice(const QString &serial)
{
    if (serial.isEmpty() || !m_devices.contains(serial)) {
        return;
    }
    QPointer<IDevice> device = m_devices.value(serial);
    if (device) {
        // The signal comes from inside the session's own calls, so it is deleted on a later
        // event-loop pass rather than here.
        device->deleteLater();
    }
    m_devices.remove(serial);
}

} // namespace orvex
