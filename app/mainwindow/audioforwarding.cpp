// Dialog: the audio buttons, handing the current phone to the audio forwarder.
#include "mainwindow/dialog.h"

#include "audio/audiooutput.h"
#include "ui_dialog.h"

namespace {
// The single port used both to start forwarding and to run the forwarder's script for the current
// phone.
const int kAudioPort = 28200;
} // namespace

void Dialog::on_startAudioBtn_clicked()
{
    // With no phone in the serial box, only a warning is logged and nothing is started.
    if (ui->serialBox->count() == 0) {
        qWarning("No device is connected!");
        return;
    }
    startAudioForwarding(ui->serialBox->currentText(), kAudioPort);
}

void Dialog::on_installSndcpyBtn_clicked()
{
    if (ui->serialBox->count() == 0) {
        qWarning("No device is connected!");
        return;
    }
    installAudioApp(ui->serialBox->currentText(), kAudioPort);
}

void Dialog::on_stopAudioBtn_clicked()
{
    stopAudioForwarding();
}

void Dialog::startAudioForwarding(const QString &serial, int port)
{
    m_audioOutput->startAudio(serial, port);
}

void Dialog::installAudioApp(const QString &serial, int port)
{
    // The false flag is passed through to the forwarder unchanged.
    m_audioOutput->runScript(serial, port, false);
}

void Dialog::stopAudioForwarding()
{
    m_audioOutput->stopAudio();
}
