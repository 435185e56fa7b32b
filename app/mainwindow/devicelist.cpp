// Dialog: the device list and the serial box, their refresh from adb, the
// nicknames shown in them, and telling network serials from USB ones.
#include "mainwindow/dialog.h"

#include <QCheckBox>
#include <QDebug>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QListWidgetItem>
#include <QRegularExpression>

#include "config/config.h"
#include "ui_dialog.h"

namespace {
// An IPv4 address with octets 0-255, a colon and a port 0-65535.
const char *const kNetworkAddressPattern =
    "\\b(?:(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\\.){3}"
    "(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\\:"
    "([0-9]|[1-9]\\d|[1-9]\\d{2}|[1-9]\\d{3}|[1-5]\\d{4}|6[0-4]\\d{3}|65[0-4]\\d{2}|655[0-2]\\d|6553[0-5])\\b";
} // namespace

// Builds row 0 of the device list: a title label plus the auto-refresh box. The row is not a
// phone, which the double-click handler accounts for.
void Dialog::addListHeader()
{
    auto *header = new QWidget();
    header->setObjectName("DeviceListHeader");
    auto *layout = new QHBoxLayout(header);
    layout->setContentsMargins(5, 3, 5, 3);
    layout->setSpacing(8);
    auto *title = new QLabel(tr("设备列表：（双击设备可同屏连接）"), header);
    QFont font("Microsoft YaHei");
    font.setPointSize(12);
    title->setFont(font);
    layout->addWidget(title);
    layout->addStretch();
    // Reparenting hides a widget in Qt, so the box must be shown again after it moves into the
    // header.
    m_autoUpdateCheck->setParent(header);
    layout->addWidget(m_autoUpdateCheck);
    layout->addSpacing(10);
    m_autoUpdateCheck->show();

    auto *item = new QListWidgetItem(ui->connectedPhoneList);
    // No flags, so the header row cannot be selected or take focus like a phone row.
    item->setFlags(Qt::NoItemFlags);
    item->setSizeHint(header->sizeHint());
    ui->connectedPhoneList->setItemWidget(item, header);
}

void Dialog::rebuildDeviceList(const QStringList &serials)
{
    ui->serialBox->clear();
    // The header owns the auto-refresh box: take it out before the list drops the header.
    m_autoUpdateCheck->setParent(this);
    ui->connectedPhoneList->clear();
    addListHeader();

    // Serial-box index i and list row i + 1 always name the same phone; the double-click handler
    // relies on this pairing.
    for (const QString &serial : serials) {
        ui->serialBox->addItem(serial);

        auto *row = new QWidget();
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(15, 10, 15, 10);
        layout->setSpacing(8);
        auto *name = new QLabel(Config::instance().getNickName(serial) + "-" + serial, row);
        // The serial comes from the phone and the nickname from the user: text, never markup.
        name->setTextFormat(Qt::PlainText);
        name->setWordWrap(false);
        name->setStyleSheet("color: #424242;");
        layout->addWidget(name, 0, Qt::AlignLeft);
        layout->addStretch();
        auto *icon = new QLabel(row);
        icon->setFixedSize(16, 16);
        icon->setPixmap(QIcon(":/image/tray/airplay.svg").pixmap(16, 16));
        layout->addWidget(icon);

        auto *item = new QListWidgetItem(ui->connectedPhoneList);
        item->setSizeHint(row->sizeHint());
        ui->connectedPhoneList->setItemWidget(item, row);
    }
    // Selects the first phone, so the serial box never shows nothing while phones exist.
    if (!serials.isEmpty()) {
        ui->serialBox->setCurrentIndex(0);
    }
}

bool Dialog::isNetworkAddress(const QString &serial)
{
    static const QRegularExpression re(
        QRegularExpression::anchoredPattern(QString::fromLatin1(kNetworkAddressPattern)));
    return re.match(serial).hasMatch();
}

// Returns the first serial of the requested kind (network when wireless is true, otherwise
// non-network), or -1 when the box holds none.
int Dialog::findSerialIndex(bool wireless)
{
    for (int i = 0; i < ui->serialBox->count(); ++i) {
        if (isNetworkAddress(ui->serialBox->itemText(i)) == wireless) {
            return i;
        }
    }
    return -1;
}

void Dialog::on_updateDevice_clicked()
{
    if (adbBusy()) {
        return;
    }
    appendLog("update devices...", false);
    // The result arrives through onAdbProcessResult, which rebuilds the list from the parsed
    // serials.
    runAdbCommand("", {"devices"});
}

void Dialog::on_updateNameBtn_clicked()
{
    if (ui->serialBox->count() == 0) {
        qWarning("No device is connected!");
        return;
    }
    // An empty name field stores "Phone". The list is then refreshed so that its rows show the new
    // nickname.
    const QString name = ui->userNameEdt->text().isEmpty() ? QString("Phone") : ui->userNameEdt->text();
    Config::instance().setNickName(ui->serialBox->currentText(), name);
    on_updateDevice_clicked();
    qDebug() << "Update OK!";
}

void Dialog::on_serialBox_currentIndexChanged(const QString &text)
{
    ui->userNameEdt->setText(Config::instance().getNickName(text));
}

void Dialog::on_connectedPhoneList_itemDoubleClicked(QListWidgetItem *item)
{
    // Row 0 is the header: no phone stands behind it.
    const int row = ui->connectedPhoneList->row(item) - 1;
    if (row < 0 || row >= ui->serialBox->count()) {
        return;
    }
    ui->serialBox->setCurrentIndex(row);
    // Selects the phone first, so the session start reads this serial from the box.
    on_startServerBtn_clicked();
}
