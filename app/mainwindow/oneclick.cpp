// Dialog: the one-click USB and Wi-Fi connections, which chain the list
// refresh, the wireless steps and the session start, waiting for adb between them.
#include "mainwindow/dialog.h"

#include <QEventLoop>
#include <QTimer>

#include "session/idevicemanage.h"
#include "ui_dialog.h"

namespace {
// The one-click flows wait this long at most for an adb command they started.
const int kAdbSettleMs = 15000;
} // namespace

// A nested event loop: events (timer refreshes, adb results) go on being
// handled, and the thread sleeps while there are none.
void Dialog::waitMs(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The fixed pause, then as long as the window's adb command is still running
// (adb can take a while), at most kAdbSettleMs. A command the result handler
// starts in reply (the "ip -o a" fallback) is waited for too.
void Dialog::settleAdb(int ms)
{
    waitMs(ms);
    if (!m_adb.isRunning()) {
        return;
    }
    QEventLoop loop;
    QTimer::singleShot(kAdbSettleMs, &loop, &QEventLoop::quit);
    // Connected after the result handler, so a command it starts in reply
    // already runs when this looks.
    const QMetaObject::Connection done =
        connect(&m_adb, &orvex::AdbProcess::adbProcessResult, &loop, [this, &loop]() {
            if (!m_adb.isRunning()) {
                loop.quit();
            }
        });
    loop.exec();
    disconnect(done);
}

// Refreshes the device list and lets the answer arrive.
void Dialog::refreshAndSettle()
{
    on_updateDevice_clicked();
    settleAdb(200);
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
    settleAdb(200);
    on_startAdbdBtn_clicked();
    settleAdb(1000);
    on_wirelessConnectBtn_clicked();
    settleAdb(2000);
    refreshAndSettle();
    const int wifi = findSerialIndex(true);
    if (wifi < 0) {
        qWarning("No wifi device is found!");
        return;
    }
    ui->serialBox->setCurrentIndex(wifi);
    on_startServerBtn_clicked();
}
