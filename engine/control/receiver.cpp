#include "control/receiver.h"

#include <QClipboard>
#include <QDebug>
#include <QGuiApplication>

#include "control/devicemsg.h"

Receiver::Receiver(QObject *parent)
    : QObject(parent)
{
}

Receiver::~Receiver() = default;

void Receiver::applyDeviceMsg(DeviceMsg *deviceMsg)
{
    if (!deviceMsg || deviceMsg->kind() != DeviceMsg::DM_CLIPBOARD) {
        return;
    }
    qInfo("Device clipboard copied");
    // The clipboard exists only in a GUI application.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        return;
    }
    QClipboard *board = QGuiApplication::clipboard();
    if (!board) {
        return;
    }
    const QString text = deviceMsg->clipboardText();
    // Writing the same text again would fire the clipboard's change
    // notification for nothing (and could echo back to the device).
    if (board->text() == text) {
        qDebug("Computer clipboard unchanged");
        return;
    }
    board->setText(text);
}
