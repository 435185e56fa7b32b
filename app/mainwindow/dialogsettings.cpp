// Dialog: the session options kept in userdata.ini (load, save), the bit
// rate read from its controls, and the record-path controls.
#include "mainwindow/dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDebug>
#include <QLineEdit>
#include <QFileDialog>

#include "config/config.h"
#include "ui_dialog.h"

namespace {
// The bit rate travels as an unsigned 32-bit count of bit/s (the session
// record, userdata.ini, the server's option); 4294 Mbps is the most that fits
// in whole megabits. A larger entry is clamped to it, never wrapped.
const quint64 kMaxBitRate = 4294000000ull;
// 4294000000 / 1000000 = 4294, the number written into the edit box when an entry is clamped.
const quint64 kMaxBitRateMbps = kMaxBitRate / 1000000;
} // namespace

// Reads the rate as a count in the chosen unit: 1000000 per unit for Mbps, 1000 for anything else.
// For example, "8" with Mbps gives 8000000, while "5000" with Mbps is over 4294 and gives
// 4294000000. Text that does not parse gives 0.
quint32 Dialog::bitRateFromControls()
{
    const quint64 unit = ui->bitRateBox->currentText() == QLatin1String("Mbps") ? 1000000 : 1000;
    const quint64 value = ui->bitRateEdit->text().trimmed().toULongLong();
    // The limit is divided by the unit rather than the entry multiplied, so the test cannot
    // overflow quint64 even for a very long entry.
    if (value > kMaxBitRate / unit) {
        return quint32(kMaxBitRate);
    }
    return quint32(value * unit);
}

// Rewrites the controls only when the entry is over the limit, leaving them alone otherwise. The
// same test is used as in bitRateFromControls, so the controls end up showing the rate a session
// gets.
void Dialog::clampBitRateEdit()
{
    const quint64 unit = ui->bitRateBox->currentText() == QLatin1String("Mbps") ? 1000000 : 1000;
    const quint64 value = ui->bitRateEdit->text().trimmed().toULongLong();
    if (value <= kMaxBitRate / unit) {
        return;
    }
    qWarning("%s", QStringLiteral("bit rate %1 %2 is more than can be asked for; %3 Mbps is used")
                       .arg(value)
                       .arg(ui->bitRateBox->currentText())
                       .arg(kMaxBitRateMbps)
                       .toUtf8()
                       .constData());
    // The unit is set before the number, so the pair ends as 4294 Mbps. Each of the two changes
    // emits the signals connected in watchSavedControls.
    ui->bitRateBox->setCurrentText("Mbps");
    ui->bitRateEdit->setText(QString::number(kMaxBitRateMbps));
}

// A cancelled dialog returns an empty string, which clears the path. The textChanged handlers then
// run as for any edit.
void Dialog::on_selectRecordPathBtn_clicked()
{
    const QString dir = QFileDialog::getExistingDirectory(
        this, tr("select path"), "",
        QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    ui->recordPathEdt->setText(dir);
}

void Dialog::on_recordPathEdt_textChanged(const QString &text)
{
    ui->recordPathEdt->setToolTip(text.trimmed());
    // Background recording is offered only once a record path is set.
    ui->notDisplayCheck->setCheckable(!text.trimmed().isEmpty());
}

void Dialog::on_recordScreenCheck_clicked(bool checked)
{
    // clicked comes only from the user, not from setChecked, so restoring a saved state in
    // loadUserSettings passes unchecked.
    if (checked && ui->recordPathEdt->text().trimmed().isEmpty()) {
        qWarning("please select record save path!!!");
        ui->recordScreenCheck->setChecked(false);
    }
}

// The bit rate is shown in the largest unit that holds it exactly. For example, 8000000 shows as 8
// Mbps and 2500000 as 2500 Kbps. A stored 0 leaves the edit text as it is and only picks Mbps.
void Dialog::loadUserSettings()
{
    const UserSettings s = Config::instance().getUserSettings();
    if (s.bitRate == 0) {
        ui->bitRateBox->setCurrentText("Mbps");
    } else if (s.bitRate % 1000000 != 0) {
        ui->bitRateEdit->setText(QString::number(s.bitRate / 1000));
        ui->bitRateBox->setCurrentText("Kbps");
    } else {
        ui->bitRateEdit->setText(QString::number(s.bitRate / 1000000));
        ui->bitRateBox->setCurrentText("Mbps");
    }
    ui->maxSizeBox->setCurrentIndex(s.maxSizeIndex);
    ui->formatBox->setCurrentIndex(s.recordFormatIndex);
    ui->lockOrientationBox->setCurrentIndex(s.lockDirectionIndex);
    ui->recordPathEdt->setText(s.recordPath);
    ui->framelessCheck->setChecked(s.framelessWindow);
    ui->recordScreenCheck->setChecked(s.recordScreen);
    ui->notDisplayCheck->setChecked(s.recordBackground);
    ui->useReverseCheck->setChecked(s.reverseConnect);
    ui->fpsCheck->setChecked(s.showFps);
    ui->alwaysTopCheck->setChecked(s.windowOnTop);
    ui->closeScreenCheck->setChecked(s.autoOffScreen);
    ui->stayAwakeCheck->setChecked(s.keepAlive);
    ui->useSingleModeCheck->setChecked(s.simpleMode);
    m_autoUpdateCheck->setChecked(s.autoUpdateDevice);
}

// Every saved control writes userdata.ini as soon as it changes, so a crash
// or a kill loses nothing. Connected after the settings are loaded: a save
// while loading would write the controls not yet loaded over their values.
void Dialog::watchSavedControls()
{
    connect(ui->recordPathEdt, &QLineEdit::textChanged, this, &Dialog::saveUserSettings);
    connect(ui->bitRateEdit, &QLineEdit::textChanged, this, &Dialog::saveUserSettings);
    // editingFinished fires when the user presses Enter or leaves the field, so an oversized
    // number stays visible while typing. Meanwhile each keystroke still saves the clamped value.
    connect(ui->bitRateEdit, &QLineEdit::editingFinished, this, &Dialog::clampBitRateEdit);
    for (QComboBox *box : {ui->bitRateBox, ui->maxSizeBox, ui->formatBox, ui->lockOrientationBox}) {
        connect(box, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &Dialog::saveUserSettings);
    }
    // A change of unit alone can go over the limit: 5000 Kbps switched to Mbps reads as 5000 Mbps
    // and is clamped to 4294.
    connect(ui->bitRateBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &Dialog::clampBitRateEdit);
    for (QCheckBox *check : {ui->framelessCheck, ui->recordScreenCheck, ui->notDisplayCheck, ui->useReverseCheck,
                             ui->fpsCheck, ui->alwaysTopCheck, ui->closeScreenCheck, ui->stayAwakeCheck,
                             ui->useSingleModeCheck, m_autoUpdateCheck}) {
        connect(check, &QCheckBox::toggled, this, &Dialog::saveUserSettings);
    }
}

// Builds a whole new record from every control, so any single change rewrites all the fields. The
// bit rate is clamped the same way a session's is.
void Dialog::saveUserSettings()
{
    UserSettings s;
    s.recordPath = ui->recordPathEdt->text();
    s.bitRate = bitRateFromControls();
    s.maxSizeIndex = ui->maxSizeBox->currentIndex();
    s.recordFormatIndex = ui->formatBox->currentIndex();
    s.lockDirectionIndex = ui->lockOrientationBox->currentIndex();
    s.framelessWindow = ui->framelessCheck->isChecked();
    s.recordScreen = ui->recordScreenCheck->isChecked();
    s.recordBackground = ui->notDisplayCheck->isChecked();
    s.reverseConnect = ui->useReverseCheck->isChecked();
    s.showFps = ui->fpsCheck->isChecked();
    s.windowOnTop = ui->alwaysTopCheck->isChecked();
    s.autoOffScreen = ui->closeScreenCheck->isChecked();
    s.keepAlive = ui->stayAwakeCheck->isChecked();
    s.simpleMode = ui->useSingleModeCheck->isChecked();
    s.autoUpdateDevice = m_autoUpdateCheck->isChecked();
    Config::instance().setUserSettings(s);
}
