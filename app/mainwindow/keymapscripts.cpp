// Dialog: the key-map scripts: listing the key-map folder, reading a script
// and applying it to a running session.
#include "mainwindow/dialog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include "session/idevicemanage.h"
#include "ui_dialog.h"

// Returns an empty string both when no script is chosen and when the file cannot be opened; only
// the second case is logged. Callers pass the result on unchanged.
QString Dialog::readKeyMapFile(const QString &name)
{
    if (name.isEmpty()) {
        return QString();
    }
    QFile file(keyMapDirectory() + "/" + name);
    if (!file.open(QIODevice::ReadOnly)) {
        appendLog("open file failed:" + name, true);
        return QString();
    }
    return QString::fromUtf8(file.readAll());
}

void Dialog::on_refreshGameScriptBtn_clicked()
{
    // The list is cleared first, so a missing folder leaves it empty rather than stale.
    ui->gameBox->clear();
    QDir dir(keyMapDirectory());
    if (!dir.exists()) {
        appendLog("keymap directory not find", true);
        return;
    }
    // Only regular files are listed, symlinks are skipped, and names are sorted without regard to
    // case.
    dir.setFilter(QDir::Files | QDir::NoSymLinks);
    dir.setSorting(QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo &info : dir.entryInfoList()) {
        ui->gameBox->addItem(info.fileName());
    }
}

void Dialog::on_applyScriptBtn_clicked()
{
    // Nothing is applied when no session is open for the selected serial.
    QPointer<orvex::IDevice> device = orvex::IDeviceManage::instance().device(ui->serialBox->currentText().trimmed());
    if (!device) {
        return;
    }
    device->setKeyMapScript(readKeyMapFile(ui->gameBox->currentText()));
}
