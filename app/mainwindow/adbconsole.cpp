// Dialog: the adb console and the log box, and the handling of what the
// window's adb runner reports back (device lists, IP addresses).
#include "mainwindow/dialog.h"

#include <QMetaObject>
#include <QPointer>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextEdit>

#include "ui_dialog.h"

namespace {
// Appends a paragraph holding `text` as it stands. The lines come from adb,
// the phone and the server: markup in them is shown, never interpreted (an
// image tag would load a local file into the box, a link would be live).
void appendPlainParagraph(QTextEdit *box, const QString &text)
{
    QScrollBar *bar = box->verticalScrollBar();
    const bool atBottom = bar->value() >= bar->maximum();
    QTextCursor cursor(box->document());
    cursor.movePosition(QTextCursor::End);
    if (!box->document()->isEmpty()) {
        cursor.insertBlock();
    }
    cursor.insertText(text);
    // Follow the end while the reader is there, as the box's own append does.
    if (atBottom) {
        bar->setValue(bar->maximum());
    }
}
} // namespace

void Dialog::appendLog(const QString &log, bool newLine)
{
    QPointer<Dialog> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, log, newLine]() {
            if (!self) {
                return;
            }
            appendPlainParagraph(self->ui->outEdit, log);
            if (newLine) {
                // An empty paragraph between entries.
                appendPlainParagraph(self->ui->outEdit, QString());
            }
        },
        Qt::QueuedConnection);
}

bool Dialog::adbBusy()
{
    if (m_adb.isRunning()) {
        appendLog("wait for the end of the current command to run", true);
        return true;
    }
    return false;
}

void Dialog::runAdbCommand(const QString &serial, const QStringList &args)
{
    m_adb.runAdb(serial, args);
}

void Dialog::on_adbCommandBtn_clicked()
{
    if (adbBusy()) {
        return;
    }
    const QString text = ui->adbCommandEdt->text().trimmed();
    appendLog("adb " + text, false);
    runAdbCommand(ui->serialBox->currentText().trimmed(), text.split(' ', Qt::SkipEmptyParts));
}

void Dialog::on_stopAdbBtn_clicked()
{
    m_adb.kill();
}

void Dialog::on_clearOut_clicked()
{
    ui->outEdit->clear();
}

void Dialog::onAdbProcessResult(orvex::AdbProcess::ADB_EXEC_RESULT result)
{
    const QStringList args = m_adb.arguments();
    switch (result) {
    case orvex::AdbProcess::ADB_STARTED:
        appendLog("adb run", false);
        break;
    case orvex::AdbProcess::ADB_FINISHED_OK:
        if (args.contains("devices")) {
            rebuildDeviceList(m_adb.parseDeviceSerials());
        } else if ((args.contains("show") && args.contains("wlan0"))
                   || (args.contains("ifconfig") && args.contains("wlan0"))) {
            const QString ip = m_adb.parseIpFromIfconfig();
            if (ip.isEmpty()) {
                appendLog("ip not find, connect to wifi?", true);
            } else {
                ui->deviceIpEdt->setText(ip);
            }
        } else if (args.contains("ip -o a")) {
            const QString ip = m_adb.parseIpFromIpAddr();
            if (ip.isEmpty()) {
                appendLog("ip not find, connect to wifi?", true);
            } else {
                ui->deviceIpEdt->setText(ip);
            }
        }
        break;
    case orvex::AdbProcess::ADB_FINISHED_ERROR:
        if (args.contains("ifconfig") && args.contains("wlan0")) {
            // Phones without ifconfig: ask ip for the addresses instead.
            if (!adbBusy()) {
                runAdbCommand(ui->serialBox->currentText().trimmed(), {"shell", "ip -o a"});
            }
        }
        break;
    case orvex::AdbProcess::ADB_MISSING:
        appendLog("adb not found", true);
        break;
    case orvex::AdbProcess::ADB_START_FAILED:
        break;
    }
}
