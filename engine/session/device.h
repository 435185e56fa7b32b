#ifndef DEVICE_H
#define DEVICE_H

#include <QElapsedTimer>
#include <QPointer>
#include <QSet>

#include "session/idevice.h"
#include "session/sessionparams.h"

class Controller;
class Decoder;
class Demuxer;
class FileHandler;
class Recorder;
class Server;

namespace orvex {

// One connected phone: the server launcher, the stream demuxer, the decoder
// with its frame hand-off, the recorder, the controller and the file handler,
// started in order when the server comes up and stopped in order when the
// connection ends.
//
// Threads: everything here runs on the GUI thread except the packet and
// configuration handlers, which the demuxer calls on its own thread by direct
// connection; they touch only the decoder's and the recorder's packet intake,
// both of which outlive the demuxer thread (the tear-down waits for it). The
// recorder writes on a thread of its own.
class Device : public IDevice
{
    Q_OBJECT
public:
    explicit Device(const SessionParams &params, QObject *parent = nullptr);
    ~Device() override;

    void setUserData(void *data) override;
    void *userData() override;
    void addObserver(DeviceObserver *observer) override;
    void removeObserver(DeviceObserver *observer) override;

    bool startSession() override;
    void stopSession() override;

    void sendMouseEvent(const QMouseEvent *from, const QSize &frameSize, const QSize &showSize) override;
    void sendWheelEvent(const QWheelEvent *from, const QSize &frameSize, const QSize &showSize) override;
    void sendKeyEvent(const QKeyEvent *from, const QSize &frameSize, const QSize &showSize) override;
    void replayMouseEvent(const QMouseEvent *from, const QSize &frameSize, const QSize &showSize) override;
    void replayWheelEvent(const QWheelEvent *from, const QSize &frameSize, const QSize &showSize) override;
    void replayKeyEvent(const QKeyEvent *from, const QSize &frameSize, const QSize &showSize) override;

    void pressBack() override;
    void pressHome() override;
    void pressMenu() override;
    void pressAppSwitch() override;
    void pressPower() override;
    void pressVolumeUp() override;
    void pressVolumeDown() override;
    void pressCopy() override;
    void pressCut() override;
    void setScreenPower(bool on) override;
    void expandNotifications() override;
    void collapsePanels() override;
    void sendBackOrScreenOn(bool down) override;
    void sendText(const QString &text) override;
    void requestClipboard() override;
    void sendClipboard(bool paste) override;
    void pasteClipboardAsText() override;

    void pushFile(const QString &file, const QString &devicePath) override;
    void installApk(const QString &apkFile) override;
    void takeScreenshot() override;
    void setShowTouches(bool show) override;

    const QString &serial() override;
    void setKeyMapScript(const QString &script) override;
    bool isCustomKeyMapActive() override;

    // The tunnel port the last start used (0 before the first start).
    // The port the tunnel really uses (the launcher moves on when the chosen one is taken).
    quint16 localPort() const;

private:
    void initSignals();
    void startServer();
    void onServerStarted(bool success, const QString &deviceName, const QSize &size);
    void readControlSocket();
    void saveScreenshot(int width, int height, uint8_t *dataRGB32);
    qint64 sendData(const QByteArray &bytes);
    void releaseLocalPort();
    // Calls fn on every observer, including observers added during the walk
    // only from the next notification on; an observer removed during the walk
    // is not called any more.
    template <typename Fn> void notifyObservers(Fn fn);

    QPointer<Server> m_server;
    QPointer<Decoder> m_decoder;
    QPointer<Controller> m_controller;
    QPointer<FileHandler> m_fileHandler;
    QPointer<Demuxer> m_demuxer;
    QPointer<Recorder> m_recorder;

    bool m_serverStartedFlag = false;
    QElapsedTimer m_startTimeCount;
    SessionParams m_params;
    QSet<DeviceObserver *> m_deviceObservers;
    void *m_userData = nullptr;
    quint16 m_localPort = 0;
    bool m_localPortClaimed = false;
};

} // namespace orvex

#endif // DEVICE_H
