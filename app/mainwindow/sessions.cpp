// Dialog: starting and stopping sessions from the controls, and the video
// window each connected session gets (and loses), with its place in group control.
#include "mainwindow/dialog.h"

#include <QPointer>
#include <QRandomGenerator>
#include <QTimer>

#include "config/config.h"
#include "group/groupcontroller.h"
#include "mainwindow/windowrectkeeper.h"
#include "session/idevicemanage.h"
#include "tools/toolform.h"
#include "ui_dialog.h"
#include "video/videoform.h"

// Combines the dialog's controls with values from Config. The key-map file is read again on every
// call.
SessionParams Dialog::sessionParamsFromControls()
{
    Config &config = Config::instance();
    SessionParams params;
    params.serial = ui->serialBox->currentText().trimmed();
    params.serverLocalPath = serverFilePath();
    params.serverRemotePath = config.getServerPath();
    params.maxSize = ui->maxSizeBox->currentText().trimmed().toUShort(); // "original" gives 0
    params.bitRate = bitRateFromControls();
    params.maxFps = quint32(config.getMaxFps());
    params.useReverse = ui->useReverseCheck->isChecked();
    // The combo index is shifted down by one, so the first entry gives -1, the second 0, and so
    // on.
    params.lockVideoOrientation = ui->lockOrientationBox->currentIndex() - 1;
    params.stayAwake = ui->stayAwakeCheck->isChecked();
    params.serverVersion = config.getServerVersion();
    params.logLevel = config.getLogLevel();
    params.codecOptions = config.getCodecOptions();
    params.codecName = config.getCodecName();
    // bounded excludes its upper end, so the id falls in 1 to 9999.
    params.scid = QRandomGenerator::global()->bounded(1, 10000);
    params.recordPath = ui->recordPathEdt->text().trimmed();
    params.recordFormat = ui->formatBox->currentText().trimmed();
    params.recordScreen = ui->recordScreenCheck->isChecked();
    params.pushFilePath = config.getPushFilePath();
    params.closeScreen = ui->closeScreenCheck->isChecked();
    // "background record": record without a window.
    params.display = !ui->notDisplayCheck->isChecked();
    params.renderExpiredFrames = config.getRenderExpiredFrames() != 0;
    params.gameScript = readKeyMapFile(ui->gameBox->currentText());
    return params;
}

VideoForm *Dialog::videoFormOf(const QString &serial)
{
    QPointer<orvex::IDevice> device = orvex::IDeviceManage::instance().device(serial);
    return device ? static_cast<VideoForm *>(device->userData()) : nullptr;
}

void Dialog::on_startServerBtn_clicked()
{
    startSessionRetryingOnce(true);
}

// With nothing in the serial box, the list is refreshed and the start is tried once more a second
// later. The retry passes false, so it cannot schedule another one.
void Dialog::startSessionRetryingOnce(bool mayRetry)
{
    appendLog("start server...", false);
    if (ui->serialBox->currentText().trimmed().isEmpty()) {
        // Nothing listed yet: refresh, and try once more when the list is in.
        on_updateDevice_clicked();
        if (mayRetry) {
            QTimer::singleShot(1000, this, [this]() {
                if (!ui->serialBox->currentText().trimmed().isEmpty()) {
                    startSessionRetryingOnce(false);
                }
            });
        }
        return;
    }
    // Clamped first, so the edit box shows the rate the session is opened with.
    clampBitRateEdit();
    orvex::IDeviceManage::instance().openDevice(sessionParamsFromControls());
}

void Dialog::on_stopServerBtn_clicked()
{
    // Logs only when a session for that serial was actually closed.
    if (orvex::IDeviceManage::instance().closeDevice(ui->serialBox->currentText().trimmed())) {
        appendLog("stop server", true);
    }
}

void Dialog::on_stopAllServerBtn_clicked()
{
    orvex::IDeviceManage::instance().closeAllDevices();
}

// Creates the session's video window and attaches it to the device as user data and as an
// observer. videoFormOf and onDeviceDisconnected find the window through that user data.
void Dialog::onDeviceConnected(bool success, const QString &serial, const QString &deviceName, const QSize &size)
{
    Q_UNUSED(deviceName)
    if (!success) {
        qWarning("%s", QString("%1: the phone could not be shown, see the messages above").arg(serial).toUtf8().constData());
        return;
    }
    QPointer<orvex::IDevice> device = orvex::IDeviceManage::instance().device(serial);
    if (!device) {
        return;
    }
    // Frameless or not is fixed by the checkbox at the moment the session connects.
    auto *videoForm = new VideoForm(ui->framelessCheck->isChecked());
    videoForm->setDeviceSerial(serial);
    // The video window asks for its tool window the first time it shows it;
    // built here so that the video window needs to know nothing of it.
    connect(videoForm, &VideoForm::toolWindowWanted, videoForm, [videoForm]() {
        auto *toolForm = new ToolForm(videoForm, ToolForm::DS_OUTSIDE_RIGHT);
        toolForm->setDeviceSerial(videoForm->deviceSerial());
        videoForm->setToolWindow(toolForm);
    });
    device->setUserData(videoForm);
    device->addObserver(videoForm);

    videoForm->setFpsVisible(ui->fpsCheck->isChecked());
    if (ui->alwaysTopCheck->isChecked()) {
        videoForm->setStayOnTop(true);
    }

    QString name = Config::instance().getNickName(serial);
    if (name.isEmpty()) {
        name = Config::instance().getWindowTitle();
    }
    videoForm->setWindowTitle(name + "-" + serial);

    videoForm->fitToFrameSize(size);
    const QRect stored = Config::instance().getWindowRect(serial);
    // A stored rectangle is used only when its orientation matches the frame's. For example, a
    // 1080x2340 frame with a stored 400x800 rectangle restores it, while a stored 800x400
    // rectangle is ignored and the fitted size is kept.
    if (stored.isValid() && (size.width() < size.height()) == (stored.width() < stored.height())) {
        videoForm->resize(stored.size());
        videoForm->setGeometry(stored);
    }

    // From here on the user's moves and resizes are written as they happen.
    new WindowRectKeeper(videoForm, serial);

    QPointer<VideoForm> guard(videoForm);
    // The window is shown 200 ms later, and not at all if it has been destroyed by then.
    QTimer::singleShot(200, videoForm, [guard]() {
        if (guard) {
            guard->show();
        }
    });

    joinGroupControl(serial);
}

// Leaves group control even when the device or its window is no longer found.
void Dialog::onDeviceDisconnected(QString serial)
{
    leaveGroupControl(serial);
    QPointer<orvex::IDevice> device = orvex::IDeviceManage::instance().device(serial);
    if (!device) {
        return;
    }
    auto *videoForm = static_cast<VideoForm *>(device->userData());
    if (!videoForm) {
        return;
    }
    // The window is detached as an observer before closing, so no more updates reach it.
    device->removeObserver(videoForm);
    // Cleared so videoFormOf returns null for this device from now on.
    device->setUserData(nullptr);
    videoForm->close();
    // Deletion is deferred to the event loop rather than done here.
    videoForm->deleteLater();
}

void Dialog::joinGroupControl(const QString &serial)
{
    GroupController::instance().joinGroup(serial);
}

void Dialog::leaveGroupControl(const QString &serial)
{
    GroupController::instance().leaveGroup(serial);
}
