#include "session/device.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QImage>
#include <QLocale>
#include <QTcpSocket>
#include <QTimer>

#include "adb/adbprocess.h"
#include "control/controller.h"
#include "video/decoder.h"
#include "video/demuxer.h"
#include "session/deviceobserver.h"
#include "session/filehandler.h"
#include "server/localportchooser.h"
#include "video/recorder.h"
#include "server/server.h"
#include "server/serverlaunchparams.h"
#include "session/sessionfilename.h"
#include "session/startuptrace.h"
#include "server/videosocket.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace orvex {

Device::Device(const SessionParams &params, QObject *parent)
    : IDevice(parent)
    , m_params(params)
{
    if (m_params.display) {
        m_decoder = new Decoder(
            [this](int width, int height, uint8_t *dataY, uint8_t *dataU, uint8_t *dataV, int linesizeY,
                   int linesizeU, int linesizeV) {
                notifyObservers([&](DeviceObserver *o) {
                    o->onFrameReady(width, height, dataY, dataU, dataV, linesizeY, linesizeU, linesizeV);
                });
            },
            this);
        m_fileHandler = new FileHandler(this);
        m_controller = new Controller([this](const QByteArray &bytes) { return sendData(bytes); },
                                      m_params.gameScript, this);
    } else if (!m_params.recordScreen) {
        qCritical("not display must be recorded");
        return;
    }

    m_demuxer = new Demuxer(this);
    m_server = new Server(this);

    if (m_params.recordScreen && !m_params.recordPath.trimmed().isEmpty()) {
        const QString fileName =
            SessionFileName::build(m_params.serial, QDateTime::currentDateTime(), m_params.recordFormat);
        const QString path = QDir(m_params.recordPath).absoluteFilePath(fileName);
        m_recorder = new Recorder(path, this);
    }

    initSignals();
}

Device::~Device()
{
    stopSession();
    releaseLocalPort();
}

template <typename Fn> void Device::notifyObservers(Fn fn)
{
    // A copy: an observer may add or remove observers (itself included) while
    // it is being told.
    const QSet<DeviceObserver *> observers = m_deviceObservers;
    for (DeviceObserver *o : observers) {
        if (m_deviceObservers.contains(o)) {
            fn(o);
        }
    }
}

void Device::initSignals()
{
    if (m_controller) {
        connect(m_controller, &Controller::grabCursor, this, [this](bool grab) {
            notifyObservers([grab](DeviceObserver *o) { o->onGrabCursor(grab); });
        });
    }
    if (m_fileHandler) {
        connect(m_fileHandler, &FileHandler::fileHandlerResult, this,
                [this](FileHandler::FILE_HANDLER_RESULT processResult, bool isApk) {
                    const QString subject = isApk ? QStringLiteral("install apk") : QStringLiteral("file transfer");
                    QString text;
                    if (processResult == FileHandler::FHR_DONE) {
                        text = QStringLiteral("%1 complete, save in %2").arg(subject, m_params.pushFilePath);
                    } else {
                        text = QStringLiteral("%1 failed").arg(subject);
                    }
                    qInfo("%s", text.toUtf8().constData());
                });
    }
    if (m_server) {
        connect(m_server, &Server::serverStarted, this, &Device::onServerStarted);
        connect(m_server, &Server::serverStoped, this, [this]() {
            stopSession();
            qDebug("server process stop");
        });
    }
    if (m_demuxer) {
        connect(m_demuxer, &Demuxer::onStreamStop, this, [this]() {
            stopSession();
            qDebug("stream thread stop");
        }, Qt::QueuedConnection);

        // Demuxer thread. The decoder and the recorder are fixed at
        // construction and live until the session is deleted, after the
        // demuxer thread has ended, so plain pointers are safe here.
        Decoder *decoder = m_decoder;
        Recorder *recorder = m_recorder;
        connect(m_demuxer, &Demuxer::getFrame, this, [decoder, recorder](AVPacket *packet) {
            if (decoder && !decoder->decodePacket(packet)) {
                qCritical("Could not send packet to decoder");
            }
            if (recorder && !recorder->push(packet)) {
                qCritical("Could not send packet to recorder");
            }
        }, Qt::DirectConnection);
        connect(m_demuxer, &Demuxer::getConfigFrame, this, [recorder](AVPacket *packet) {
            if (recorder && !recorder->push(packet)) {
                qCritical("Could not send config packet to recorder");
            }
        }, Qt::DirectConnection);
    }
    if (m_decoder) {
        connect(m_decoder, &Decoder::updateFPS, this, [this](uint fps) {
            notifyObservers([fps](DeviceObserver *o) { o->onFpsUpdated(fps); });
        });
    }
}

void Device::setUserData(void *data)
{
    m_userData = data;
}

void *Device::userData()
{
    return m_userData;
}

void Device::addObserver(DeviceObserver *observer)
{
    if (observer) {
        m_deviceObservers.insert(observer);
    }
}

void Device::removeObserver(DeviceObserver *observer)
{
    m_deviceObservers.remove(observer);
}

bool Device::startSession()
{
    if (!m_server || m_serverStartedFlag) {
        return false;
    }
    QTimer::singleShot(0, this, [this]() { startServer(); });
    return true;
}

void Device::startServer()
{
    // A tear-down may have come between the request and this pass.
    if (!m_server) {
        return;
    }
    m_startTimeCount.start();
    ORVEX_STARTUP_MARK("session");

    // Sessions that start together must not share one tunnel port: the
    // configured port is the first choice, the next free one is taken when
    // it is in use.
    releaseLocalPort();
    m_localPort = LocalPortChooser::acquire(m_params.localPort);
    if (m_localPort != 0) {
        m_localPortClaimed = true;
    } else {
        // Nothing free nearby: the configured port is tried anyway, and the
        // launcher reports the failure to listen on it.
        m_localPort = m_params.localPort;
    }
    if (m_localPort != m_params.localPort) {
        qInfo("%s", QString("%1 local port %2 is in use, using %3")
                        .arg(m_params.serial)
                        .arg(m_params.localPort)
                        .arg(m_localPort)
                        .toUtf8()
                        .constData());
    }

    ServerLaunchParams launch;
    launch.serial = m_params.serial;
    launch.serverLocalPath = m_params.serverLocalPath;
    launch.serverRemotePath = m_params.serverRemotePath;
    launch.localPort = m_localPort;
    launch.maxSize = m_params.maxSize;
    launch.bitRate = m_params.bitRate;
    launch.maxFps = m_params.maxFps;
    launch.useReverse = m_params.useReverse;
    launch.lockVideoOrientation = m_params.lockVideoOrientation;
    launch.stayAwake = m_params.stayAwake;
    launch.serverVersion = m_params.serverVersion;
    launch.logLevel = m_params.logLevel;
    launch.codecOptions = m_params.codecOptions;
    launch.codecName = m_params.codecName;
    launch.scid = m_params.scid;
    launch.crop = "";
    launch.control = true;
    m_server->start(launch);
}

quint16 Device::localPort() const
{
    return m_server ? m_server->localPort() : m_localPort;
}

void Device::releaseLocalPort()
{
    if (m_localPortClaimed) {
        LocalPortChooser::release(m_localPort);
        m_localPortClaimed = false;
    }
}

void Device::onServerStarted(bool success, const QString &deviceName, const QSize &size)
{
    auto *reporter = qobject_cast<Server *>(sender());
    if (!m_server || reporter != m_server) {
        // A launcher torn down while it was still starting goes on with its
        // steps and may still bring the server up: that server is not wanted.
        if (success && reporter) {
            reporter->stop();
            delete reporter->takeVideoSocket();
        }
        return;
    }
    // Once the sockets stand (or the start failed) the launcher no longer
    // listens on the port: another session may have it.
    releaseLocalPort();

    m_serverStartedFlag = success;
    QPointer<Device> self(this);
    emit deviceConnected(success, m_params.serial, deviceName, size);
    // A receiver may have closed the session (or stopped it) meanwhile.
    if (!self || !m_server) {
        return;
    }
    if (!success) {
        m_server->stop();
        return;
    }

    const double seconds = static_cast<double>(m_startTimeCount.elapsed()) / 1000.0;
    qInfo("%s", QString("server start finish in %1s")
                    .arg(QString::number(seconds, 'g', QLocale::FloatingPointShortest))
                    .toUtf8()
                    .constData());

    if (m_recorder) {
        m_recorder->setVideoSize(size);
        if (!m_recorder->open()) {
            qCritical("Could not open recorder");
        }
        if (!m_recorder->startThread()) {
            qCritical("Could not start recorder");
        }
    }
    ORVEX_STARTUP_MARK("decoder opening");
    if (m_decoder && !m_decoder->openCodec()) {
        // Its one message is said; a session without a decoder would only
        // repeat it for every packet.
        stopSession();
        return;
    }

    ORVEX_STARTUP_MARK("decoder open");
    m_demuxer->attachSocket(m_server->takeVideoSocket());
    m_demuxer->setVideoSize(size);
    if (!m_demuxer->startReading()) {
        qCritical("Could not start stream");
        // Without a stream the session is over; left "connected" it would
        // show nothing and never end.
        stopSession();
        return;
    }

    if (m_controller) {
        if (QTcpSocket *controlSocket = m_server->controlSocket()) {
            connect(controlSocket, &QTcpSocket::readyRead, this, &Device::readControlSocket);
            // Bytes that came with the connection raise no readyRead of their own.
            if (controlSocket->bytesAvailable() > 0) {
                QTimer::singleShot(0, this, &Device::readControlSocket);
            }
        }
    }

    if (m_params.closeScreen && m_params.display && m_controller) {
        m_controller->sendScreenPowerMode(0);
    }
}

void Device::readControlSocket()
{
    if (!m_controller || !m_server) {
        return;
    }
    QTcpSocket *controlSocket = m_server->controlSocket();
    if (!controlSocket) {
        return;
    }
    // Takes every whole device message off the socket; an incomplete one
    // stays buffered until the rest arrives.
    m_controller->readDeviceMsgs(controlSocket);
}

qint64 Device::sendData(const QByteArray &bytes)
{
    if (!m_server) {
        return 0;
    }
    QTcpSocket *controlSocket = m_server->controlSocket();
    if (!controlSocket) {
        return 0;
    }
    const qint64 written = controlSocket->write(bytes);
    // A buffered write only leaves on a later pass of the event loop, behind
    // whatever paint is queued; a touch should reach the phone now.
    controlSocket->flush();
    return written < 0 ? 0 : written;
}

void Device::stopSession()
{
    if (!m_server) {
        return;
    }
    // Key-map fingers still down are lifted while the control socket is
    // still there, so that the phone is not left with a finger pressed.
    if (m_controller) {
        m_controller->releaseHeldInput();
        if (QTcpSocket *controlSocket = m_server->controlSocket()) {
            controlSocket->flush();
        }
    }

    // Forgotten first: the serverStoped and onStreamStop signals that this
    // very tear-down provokes then find nothing to do.
    Server *server = m_server;
    m_server = nullptr;
    server->stop();
    releaseLocalPort();

    if (m_decoder) {
        // What is still buffered is not shown any more: a backlog left by
        // decoding that fell behind must not be decoded while we wait.
        m_decoder->stopDecoding();
    }
    if (m_demuxer) {
        // Killing the server normally closes the stream from the far end; a
        // tunnel that keeps the connection open must not hang the GUI thread.
        m_demuxer->interrupt();
        m_demuxer->waitForEnd();
    }
    if (m_decoder) {
        m_decoder->closeCodec();
    }
    if (m_recorder) {
        if (m_recorder->isRunning()) {
            m_recorder->requestStop();
            m_recorder->wait();
        }
        m_recorder->close();
    }
    if (m_serverStartedFlag) {
        // Cleared before the signal, whose receivers may delete the session.
        m_serverStartedFlag = false;
        emit deviceDisconnected(m_params.serial);
    }
}

void Device::sendMouseEvent(const QMouseEvent *from, const QSize &frameSize, const QSize &showSize)
{
    if (!m_controller) {
        return;
    }
    // The key map's mode switch is this window's own: group control must not
    // switch other phones with it.
    const bool modeSwitch = m_controller->isModeSwitch(from);
    m_controller->sendMouseEvent(from, frameSize, showSize);
    if (!modeSwitch) {
        notifyObservers([&](DeviceObserver *o) { o->onSendMouseEvent(from, frameSize, showSize); });
    }
}

void Device::sendWheelEvent(const QWheelEvent *from, const QSize &frameSize, const QSize &showSize)
{
    if (!m_controller) {
        return;
    }
    m_controller->sendWheelEvent(from, frameSize, showSize);
    notifyObservers([&](DeviceObserver *o) { o->onSendWheelEvent(from, frameSize, showSize); });
}

void Device::sendKeyEvent(const QKeyEvent *from, const QSize &frameSize, const QSize &showSize)
{
    if (!m_controller) {
        return;
    }
    const bool modeSwitch = m_controller->isModeSwitch(from);
    m_controller->sendKeyEvent(from, frameSize, showSize);
    if (!modeSwitch) {
        notifyObservers([&](DeviceObserver *o) { o->onSendKeyEvent(from, frameSize, showSize); });
    }
}

void Device::replayMouseEvent(const QMouseEvent *from, const QSize &frameSize, const QSize &showSize)
{
    if (m_controller) {
        m_controller->replayMouseEvent(from, frameSize, showSize);
    }
}

void Device::replayWheelEvent(const QWheelEvent *from, const QSize &frameSize, const QSize &showSize)
{
    if (m_controller) {
        m_controller->replayWheelEvent(from, frameSize, showSize);
    }
}

void Device::replayKeyEvent(const QKeyEvent *from, const QSize &frameSize, const QSize &showSize)
{
    if (m_controller) {
        m_controller->replayKeyEvent(from, frameSize, showSize);
    }
}

void Device::pressBack()
{
    if (!m_controller) {
        return;
    }
    m_controller->pressBack();
    notifyObservers([](DeviceObserver *o) { o->onPressBack(); });
}

void Device::pressHome()
{
    if (!m_controller) {
        return;
    }
    m_controller->pressHome();
    notifyObservers([](DeviceObserver *o) { o->onPressHome(); });
}

void Device::pressMenu()
{
    if (!m_controller) {
        return;
    }
    m_controller->pressMenu();
    notifyObservers([](DeviceObserver *o) { o->onPressMenu(); });
}

void Device::pressAppSwitch()
{
    if (!m_controller) {
        return;
    }
    m_controller->pressAppSwitch();
    notifyObservers([](DeviceObserver *o) { o->onPressAppSwitch(); });
}

void Device::pressPower()
{
    if (!m_controller) {
        return;
    }
    m_controller->pressPower();
    notifyObservers([](DeviceObserver *o) { o->onPressPower(); });
}

void Device::pressVolumeUp()
{
    if (!m_controller) {
        return;
    }
    m_controller->pressVolumeUp();
    notifyObservers([](DeviceObserver *o) { o->onPressVolumeUp(); });
}

void Device::pressVolumeDown()
{
    if (!m_controller) {
        return;
    }
    m_controller->pressVolumeDown();
    notifyObservers([](DeviceObserver *o) { o->onPressVolumeDown(); });
}

void Device::pressCopy()
{
    if (!m_controller) {
        return;
    }
    m_controller->pressCopy();
    notifyObservers([](DeviceObserver *o) { o->onPressCopy(); });
}

void Device::pressCut()
{
    if (!m_controller) {
        return;
    }
    m_controller->pressCut();
    notifyObservers([](DeviceObserver *o) { o->onPressCut(); });
}

void Device::setScreenPower(bool on)
{
    if (!m_controller) {
        return;
    }
    m_controller->sendScreenPowerMode(on ? 2 : 0);
    notifyObservers([on](DeviceObserver *o) { o->onSetScreenPower(on); });
}

void Device::expandNotifications()
{
    if (!m_controller) {
        return;
    }
    m_controller->expandNotifications();
    notifyObservers([](DeviceObserver *o) { o->onExpandNotifications(); });
}

void Device::collapsePanels()
{
    if (!m_controller) {
        return;
    }
    m_controller->collapsePanels();
    notifyObservers([](DeviceObserver *o) { o->onCollapsePanels(); });
}

void Device::sendBackOrScreenOn(bool down)
{
    if (!m_controller) {
        return;
    }
    m_controller->sendBackOrScreenOn(down);
    notifyObservers([down](DeviceObserver *o) { o->onSendBackOrScreenOn(down); });
}

void Device::sendText(const QString &text)
{
    if (!m_controller) {
        return;
    }
    m_controller->sendText(text);
    notifyObservers([&](DeviceObserver *o) { o->onSendText(text); });
}

void Device::requestClipboard()
{
    if (!m_controller) {
        return;
    }
    m_controller->requestClipboard();
    notifyObservers([](DeviceObserver *o) { o->onRequestClipboard(); });
}

void Device::sendClipboard(bool paste)
{
    if (!m_controller) {
        return;
    }
    m_controller->sendClipboard(paste);
    notifyObservers([paste](DeviceObserver *o) { o->onSendClipboard(paste); });
}

void Device::pasteClipboardAsText()
{
    if (!m_controller) {
        return;
    }
    m_controller->pasteClipboardAsText();
    notifyObservers([](DeviceObserver *o) { o->onPasteClipboardAsText(); });
}

void Device::pushFile(const QString &file, const QString &devicePath)
{
    if (!m_fileHandler) {
        return;
    }
    m_fileHandler->onPushFileRequest(m_params.serial, file, devicePath);
    notifyObservers([&](DeviceObserver *o) { o->onPushFile(file, devicePath); });
}

void Device::installApk(const QString &apkFile)
{
    if (!m_fileHandler) {
        return;
    }
    m_fileHandler->onInstallApkRequest(m_params.serial, apkFile);
    notifyObservers([&](DeviceObserver *o) { o->onInstallApk(apkFile); });
}

// Screenshots and show-touches are told to the observers like every other
// operation, so that group control repeats them on the other phones.
void Device::takeScreenshot()
{
    if (!m_decoder) {
        return;
    }
    m_decoder->grabRgbFrame([this](int width, int height, uint8_t *dataRGB32) {
        saveScreenshot(width, height, dataRGB32);
    });
    notifyObservers([](DeviceObserver *o) { o->onTakeScreenshot(); });
}

void Device::saveScreenshot(int width, int height, uint8_t *dataRGB32)
{
    if (m_params.recordPath.isEmpty()) {
        qWarning("please select record save path!!!");
        return;
    }
    // Wraps the converter's buffer (rows of width * 4 bytes) without copying;
    // the buffer outlives the save.
    const QImage image(dataRGB32, width, height, QImage::Format_RGB32);
    const QString fileName = SessionFileName::build(m_params.serial, QDateTime::currentDateTime(), "png");
    const QString path = QDir(m_params.recordPath).absoluteFilePath(fileName);
    if (image.save(path, "PNG", 100)) {
        qInfo("%s", (QStringLiteral("screenshot save to ") + path).toUtf8().constData());
    }
}

void Device::setShowTouches(bool show)
{
    AdbProcess::createDisposable()->setShowTouches(m_params.serial, show);
    qInfo("%s", QString("%1 show touch %2")
                    .arg(m_params.serial, show ? QStringLiteral("enable") : QStringLiteral("disable"))
                    .toUtf8()
                    .constData());
    notifyObservers([show](DeviceObserver *o) { o->onSetShowTouches(show); });
}

const QString &Device::serial()
{
    return m_params.serial;
}

void Device::setKeyMapScript(const QString &script)
{
    if (m_controller) {
        m_controller->setKeyMapScript(script);
    }
}

bool Device::isCustomKeyMapActive()
{
    return m_controller ? m_controller->isCustomKeyMapActive() : false;
}

} // namespace orvex
