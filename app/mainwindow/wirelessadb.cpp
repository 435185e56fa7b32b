// Dialog: the Wireless panel's adb steps: the phone's IP, adbd on TCP,
// connect and disconnect.
#include "mainwindow/dialog.h"

#include "ui_dialog.h"

// The port comes from the field, falling back to its placeholder. For example, an empty field
// whose placeholder is 5555 gives "<ip>:5555". With neither, nothing is run.
void Dialog::on_wirelessConnectBtn_clicked()
{
    if (adbBusy()) {
        return;
    }
    QString address = ui->deviceIpEdt->text().trimmed();
    if (!ui->devicePortEdt->text().isEmpty()) {
        address += ":" + ui->devicePortEdt->text().trimmed();
    } else if (!ui->devicePortEdt->placeholderText().isEmpty()) {
        address += ":" + ui->devicePortEdt->placeholderText().trimmed();
    } else {
        appendLog("error: device port is null", true);
        return;
    }
    appendLog("wireless connect...", true);
    // The empty serial runs adb without picking a device, as connect needs.
    runAdbCommand("", {"connect", address});
}

void Dialog::on_wirelessDisConnectBtn_clicked()
{
    if (adbBusy()) {
        return;
    }
    appendLog("wireless disconnect...", true);
    // Only the IP is passed, without a port.
    runAdbCommand("", {"disconnect", ui->deviceIpEdt->text().trimmed()});
}

void Dialog::on_startAdbdBtn_clicked()
{
    if (adbBusy()) {
        return;
    }
    appendLog("start devices adbd...", true);
    // Tells adbd on the selected device to listen on TCP port 5555.
    runAdbCommand(ui->serialBox->currentText().trimmed(), {"tcpip", "5555"});
}

void Dialog::on_getIPBtn_clicked()
{
    if (adbBusy()) {
        return;
    }
    appendLog("get ip...", true);
    // Runs on the selected device over its current connection.
    runAdbCommand(ui->serialBox->currentText().trimmed(), {"shell", "ifconfig", "wlan0"});
}
