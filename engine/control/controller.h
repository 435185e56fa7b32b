#ifndef CONTROLLER_H
#define CONTROLLER_H

#include <functional>

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>

#include "control/devicemsgreader.h"

class ControlMsg;
class DeviceMsg;
class InputConvertBase;
class QIODevice;
class QKeyEvent;
class QMouseEvent;
class QWheelEvent;
class Receiver;

// The only path by which control messages reach one device and device
// messages come back from it.
//
// Thread: everything runs on the GUI thread. The operations only build a
// message and post it to this object's event queue; serialisation and the
// write through sendData happen when the event loop delivers it, so messages
// leave in posting order, each as one contiguous write.
class Controller : public QObject
{
    Q_OBJECT
public:
    // Writes the bytes to the control socket; returns the count written (0
    // when there is no socket).
    using SendData = std::function<qint64(const QByteArray &bytes)>;

    Controller(SendData sendData, const QString &gameScript = QString(), QObject *parent = nullptr);
    ~Controller() override;

    void pressBack();
    void pressHome();
    void pressMenu();
    void pressAppSwitch();
    void pressPower();
    void pressVolumeUp();
    void pressVolumeDown();
    void pressCopy();
    void pressCut();
    // A key press and release of an Android key code.
    void clickKeycode(int keycode);

    void sendScreenPowerMode(int mode);
    void expandNotifications();
    void collapsePanels();
    void sendBackOrScreenOn(bool down);
    void sendText(const QString &text);
    // Types the computer clipboard's current text on the device.
    void pasteClipboardAsText();
    // Sets the device clipboard to the computer clipboard's text. Nothing is
    // sent when the computer clipboard holds no text.
    void sendClipboard(bool paste);
    // Asks for the device clipboard; it comes back as a device message.
    void requestClipboard();

    void sendMouseEvent(const QMouseEvent *from, const QSize &frameSize, const QSize &showSize);
    void sendWheelEvent(const QWheelEvent *from, const QSize &frameSize, const QSize &showSize);
    void sendKeyEvent(const QKeyEvent *from, const QSize &frameSize, const QSize &showSize);
    // Input repeated from another phone's window (group control): it drives
    // this phone as the user's own input would, but never switches the
    // key-map mode nor takes, hides or moves the cursor.
    void replayMouseEvent(const QMouseEvent *from, const QSize &frameSize, const QSize &showSize);
    void replayWheelEvent(const QWheelEvent *from, const QSize &frameSize, const QSize &showSize);
    void replayKeyEvent(const QKeyEvent *from, const QSize &frameSize, const QSize &showSize);
    // Whether the event is the key map's mode switch, which the phone never
    // sees and other phones must not be given.
    bool isModeSwitch(const QKeyEvent *from) const;
    bool isModeSwitch(const QMouseEvent *from) const;

    bool isCustomKeyMapActive();
    // Replaces the input converter: a key-map converter for a non-empty
    // script, plain input otherwise.
    void setKeyMapScript(const QString &gameScript);

    // Lets go of everything the converter holds on the phone (fingers, keys)
    // and of the cursor, and writes out every queued message now; for a
    // session about to close its control socket.
    void releaseHeldInput();

    // Posts the message to this controller, which then owns it.
    void queueControlMsg(ControlMsg *msg);

    void handleDeviceMsg(DeviceMsg *deviceMsg);
    // Applies every whole device message buffered in the control socket;
    // meant for the socket's readyRead.
    void readDeviceMsgs(QIODevice *controlSocket);

signals:
    void grabCursor(bool grab);

protected:
    bool event(QEvent *event) override;

private:
    template <typename Fn> void replay(Fn handle);

    QPointer<Receiver> m_receiver;
    QPointer<InputConvertBase> m_inputConvert;
    SendData m_sendData;
    DeviceMsgReader m_deviceMsgReader;
};

#endif // CONTROLLER_H
