// Dialog: the one-click USB and Wi-Fi connections, which chain the list
// refresh, the wireless steps and the session start, waiting for adb between them.
#include "mainwindow/dialog.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include "session/idevicemanage.h"
#include "ui_dialog.h"

namespace {
// The one-click flows wait this long at most for an adb command they started.
const int kAdbSettleMs = 15000;
} // namespace

void Dialog::waitMs(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    }
}

// Refreshes the device list and lets the answer arrive: the fixed pause, then
// as long as the command is still running (adb can take a while to list).
void Dialog::refreshAndSettle()
{
    on_updateDevice_clicked();
    waitMs(200);
    QElapsedTimer timer;
    timer.start();
    while (m_adb.isRunning() && timer.elapsed() < kAdbSettleMs) {
        waitMs(50);
    }
}

void Dialog::on_usbConnectBtn_clicked()
{
    orvex::IDeviceManage::instance().closeAllDevices();
    waitMs(200);
    refreshAndSettle();
    const int index = findSerialIndex(false);
    if (index < 0) {
        qWarning("No use device is found!");
        return;
    }
    ui->serialBox->setCurrentIndex(index);
    on_startServerBtn_clicked();
}

void Dialog::on_wifiConnectBtn_clicked()
{
    auto settle = [this](int ms) {
        waitMs(ms);
        QElapsedTimer timer;
        timer.start();
        while (m_adb.isRunning() && timer.elapsed() < kAdbSettleMs) {
            waitMs(50);
        }
    };
    orvex::IDeviceManage::instance().closeAllDevices();
    waitMs(200);
    refreshAndSettle();
    const int usb = findSerialIndex(false);
    if (usb < 0) {
        qWarning("No use device is found!");
        return;
    }
    ui->serialBox->setCurrentIndex(usb);
    on_getIPBtn_clicked();
    settle(200);
    on_startAdbdBtn_clicked();
    settle(1000);
    on_wirelessConnectBtn_clicked();
    settle(2000);
    refreshAndSettle();
    const int wifi = findSerialIndex(true);
    if (wifi < 0) {
        qWarning("No wifi device is found!");
        return;
    }
    ui->serialBox->setCurrentIndex(wifi);
    on_startServerBtn_clicked();
}
