#ifndef DEVICEOBSERVER_H
#define DEVICEOBSERVER_H

#include <QSize>
#include <QString>

#include <cstdint>

class QKeyEvent;
class QMouseEvent;
class QWheelEvent;

namespace orvex {

// Whatever follows a device session registers as its observer: the video
// window takes the frames, the frame rate and cursor-grab requests; group
// control replays the operations on other phones. Every notification has an
// empty default, so an observer implements only what it needs. All of them are
// called on the GUI thread.
class DeviceObserver
{
public:
    virtual ~DeviceObserver() = default;

    // The plane pointers are valid only during the call.
    virtual void onFrameReady(int width, int height, uint8_t *dataY, uint8_t *dataU, uint8_t *dataV,
                              int linesizeY, int linesizeU, int linesizeV)
    {
        Q_UNUSED(width)
        Q_UNUSED(height)
        Q_UNUSED(dataY)
        Q_UNUSED(dataU)
        Q_UNUSED(dataV)
        Q_UNUSED(linesizeY)
        Q_UNUSED(linesizeU)
        Q_UNUSED(linesizeV)
    }
    virtual void onFpsUpdated(quint32 fps) { Q_UNUSED(fps) }
    virtual void onGrabCursor(bool grab) { Q_UNUSED(grab) }

    virtual void onSendMouseEvent(const QMouseEvent *from, const QSize &frameSize, const QSize &showSize)
    {
        Q_UNUSED(from)
        Q_UNUSED(frameSize)
        Q_UNUSED(showSize)
    }
    virtual void onSendWheelEvent(const QWheelEvent *from, const QSize &frameSize, const QSize &showSize)
    {
        Q_UNUSED(from)
        Q_UNUSED(frameSize)
        Q_UNUSED(showSize)
    }
    virtual void onSendKeyEvent(const QKeyEvent *from, const QSize &frameSize, const QSize &showSize)
    {
        Q_UNUSED(from)
        Q_UNUSED(frameSize)
        Q_UNUSED(showSize)
    }

    virtual void onPressBack() {}
    virtual void onPressHome() {}
    virtual void onPressMenu() {}
    virtual void onPressAppSwitch() {}
    virtual void onPressPower() {}
    virtual void onPressVolumeUp() {}
    virtual void onPressVolumeDown() {}
    virtual void onPressCopy() {}
    virtual void onPressCut() {}
    virtual void onSetScreenPower(bool on) { Q_UNUSED(on) }
    virtual void onExpandNotifications() {}
    virtual void onCollapsePanels() {}
    virtual void onSendBackOrScreenOn(bool down) { Q_UNUSED(down) }
    virtual void onSendText(const QString &text) { Q_UNUSED(text) }
    virtual void onRequestClipboard() {}
    virtual void onSendClipboard(bool paste) { Q_UNUSED(paste) }
    virtual void onPasteClipboardAsText() {}
    virtual void onPushFile(const QString &file, const QString &devicePath)
    {
        Q_UNUSED(file)
        Q_UNUSED(devicePath)
    }
    virtual void onInstallApk(const QString &apkFile) { Q_UNUSED(apkFile) }
    virtual void onTakeScreenshot() {}
    virtual void onSetShowTouches(bool show) { Q_UNUSED(show) }
};

} // namespace orvex

#endif // DEVICEOBSERVER_H
