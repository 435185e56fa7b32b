#ifndef IDEVICE_H
#define IDEVICE_H

#include <QObject>
#include <QSize>
#include <QString>

class QKeyEvent;
class QMouseEvent;
class QWheelEvent;

namespace orvex {

class DeviceObserver;

// The face of one device session, as the windows see it. Everything is called
// on the GUI thread. Windows look a session up by serial through the device
// manager each time they act; none keeps a pointer of its own.
class IDevice : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~IDevice() override = default;

public slots:
    virtual void setUserData(void *data) = 0;
    virtual void *userData() = 0;
    virtual void addObserver(DeviceObserver *observer) = 0;
    virtual void removeObserver(DeviceObserver *observer) = 0;

    // Schedules the start of the server for the next pass of the event loop.
    // False when the session cannot start (nothing to launch, or already up).
    virtual bool startSession() = 0;
    virtual void stopSession() = 0;

    virtual void sendMouseEvent(const QMouseEvent *from, const QSize &frameSize, const QSize &showSize) = 0;
    virtual void sendWheelEvent(const QWheelEvent *from, const QSize &frameSize, const QSize &showSize) = 0;
    virtual void sendKeyEvent(const QKeyEvent *from, const QSize &frameSize, const QSize &showSize) = 0;
    // Input repeated from another phone's window (group control). It drives
    // this phone as its own window's input would, but never switches this
    // phone's key-map mode nor takes, hides or moves the cursor: those belong
    // to the window the user is in. Not told to the observers.
    virtual void replayMouseEvent(const QMouseEvent *from, const QSize &frameSize, const QSize &showSize) = 0;
    virtual void replayWheelEvent(const QWheelEvent *from, const QSize &frameSize, const QSize &showSize) = 0;
    virtual void replayKeyEvent(const QKeyEvent *from, const QSize &frameSize, const QSize &showSize) = 0;

    virtual void pressBack() = 0;
    virtual void pressHome() = 0;
    virtual void pressMenu() = 0;
    virtual void pressAppSwitch() = 0;
    virtual void pressPower() = 0;
    virtual void pressVolumeUp() = 0;
    virtual void pressVolumeDown() = 0;
    virtual void pressCopy() = 0;
    virtual void pressCut() = 0;
    virtual void setScreenPower(bool on) = 0;
    virtual void expandNotifications() = 0;
    virtual void collapsePanels() = 0;
    virtual void sendBackOrScreenOn(bool down) = 0;
    virtual void sendText(const QString &text) = 0;
    virtual void requestClipboard() = 0;
    virtual void sendClipboard(bool paste) = 0;
    virtual void pasteClipboardAsText() = 0;

    virtual void pushFile(const QString &file, const QString &devicePath) = 0;
    virtual void installApk(const QString &apkFile) = 0;
    virtual void takeScreenshot() = 0;
    virtual void setShowTouches(bool show) = 0;

    virtual const QString &serial() = 0;
    virtual void setKeyMapScript(const QString &script) = 0;
    virtual bool isCustomKeyMapActive() = 0;

signals:
    void deviceConnected(bool success, const QString &serial, const QString &deviceName, const QSize &size);
    void deviceDisconnected(QString serial);
};

} // namespace orvex

#endif // IDEVICE_H
