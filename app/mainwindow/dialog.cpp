#include "mainwindow/dialog.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QListWidgetItem>
#include <QMouseEvent>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScreen>
#include <QTextEdit>
#include <QTimer>

#include "audio/audiooutput.h"
#include "config/config.h"
#include "dialogs/contactserverdialog.h"
#include "dialogs/userguidedialog.h"
#include "group/groupcontroller.h"
#include "session/idevicemanage.h"
#include "startup/startup.h"
#include "tray/traycontroller.h"
#include "ui_dialog.h"
#include "video/videoform.h"

namespace {
const int kAutoUpdateIntervalMs = 5000;
const int kScreenMargin = 20;
const int kBorderWidth = 10;
const int kAudioPort = 28200;
// The one-click flows wait this long at most for an adb command they started.
const int kAdbSettleMs = 15000;

// An IPv4 address with octets 0-255, a colon and a port 0-65535.
const char *const kNetworkAddressPattern =
    "\\b(?:(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\\.){3}"
    "(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\\:"
    "([0-9]|[1-9]\\d|[1-9]\\d{2}|[1-9]\\d{3}|[1-5]\\d{4}|6[0-4]\\d{3}|65[0-4]\\d{2}|655[0-2]\\d|6553[0-5])\\b";

// The main window's own light look, over the application's dark theme.
const char *const kDialogStyle = R"(
QWidget { font-family: "Microsoft YaHei"; font-size: 14px; color: rgb(66, 66, 66); }
QWidget#widget_17 { background: rgb(245, 245, 245); border-radius: 10px; }
QWidget#widget { background: transparent; }
QWidget#leftWidget, QWidget#rightWidget { background: white; border-radius: 8px; }
QWidget#configWidget, QWidget#usbWidget, QWidget#wirelessWidget { background: transparent; }
QLabel { color: rgb(66, 66, 66); background: transparent; border: none; }
QLabel#startConfigLabel, QLabel#usbLineLabel, QLabel#wirelessLabel { font-weight: bold; }
QLabel#adbCommandLabel, QLabel#bitRateLabel, QLabel#maxSizeLabel, QLabel#formatLabel,
QLabel#lockOrientationLabel, QLabel#recordPathLabel, QLabel#userNameLabel { font-size: 12px; color: rgb(117, 117, 117); }
QFrame#startConfigRule, QFrame#usbLineRule, QFrame#wirelessRule { border: none; background: #E0E0E0; max-height: 1px; min-height: 1px; }
QTextEdit, QLineEdit, QComboBox { background: white; color: rgb(66, 66, 66); border: 1px solid #C2C2C2; border-radius: 4px; padding: 2px 4px; selection-background-color: #BFDBFE; selection-color: rgb(66, 66, 66); }
QTextEdit:focus, QLineEdit:focus, QComboBox:focus, QTextEdit:hover, QLineEdit:hover, QComboBox:hover { border: 1px solid rgb(0, 122, 255); }
QComboBox QAbstractItemView { background: white; color: rgb(66, 66, 66); selection-background-color: #EFF6FF; }
QPushButton { background: rgb(245, 245, 245); color: rgb(66, 66, 66); border: 1px solid #C2C2C2; border-radius: 4px; padding: 4px 10px; min-height: 18px; }
QPushButton:hover { background: rgb(235, 235, 235); }
QPushButton:pressed { background: rgb(224, 224, 224); }
QPushButton#adbCommandBtn { background: rgb(0, 122, 255); color: white; border: 1px solid rgb(0, 122, 255); }
QPushButton#adbCommandBtn:hover { background: rgb(30, 140, 255); }
QPushButton#wifiConnectBtn, QPushButton#usbConnectBtn, QPushButton#stopAdbBtn { background: rgb(239, 246, 255); color: rgb(0, 122, 255); border: 1px solid #93C5FD; }
QPushButton#wifiConnectBtn:hover, QPushButton#usbConnectBtn:hover, QPushButton#stopAdbBtn:hover { background: rgb(219, 234, 254); }
QPushButton#userGuideBtn { min-width: 80px; max-width: 80px; min-height: 28px; max-height: 28px; padding: 0px; font-size: 12px; }
QPushButton#minBtn, QPushButton#maxBtn, QPushButton#closeBtn { background: transparent; border: none; border-radius: 4px; padding: 0px; min-height: 24px; }
QPushButton#minBtn:hover, QPushButton#maxBtn:hover { background: rgba(0, 0, 0, 0.06); }
QPushButton#closeBtn:hover { background: rgba(255, 0, 0, 0.1); }
QListWidget#connectedPhoneList { background: white; border: 1px solid #E0E0E0; border-radius: 8px; outline: 0; }
QListWidget#connectedPhoneList::item:selected { background: #EFF6FF; }
QListWidget#connectedPhoneList::item:hover { background: #F5F9FF; }
QWidget#DeviceListHeader { background: #F5F5F5; border-bottom: 1px solid #E0E0E0; border-top-left-radius: 4px; border-top-right-radius: 4px; }
QCheckBox { color: rgb(66, 66, 66); background: transparent; }
)";

QString cachedLocation(QString &cache, const char *variable, const QString &fallback, bool wantDir)
{
    if (cache.isEmpty()) {
        cache = Startup::resolveLocation(variable, fallback,
                                         wantDir ? Startup::LocationKind::Directory : Startup::LocationKind::File);
    }
    return cache;
}
} // namespace

Dialog::Dialog(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::Dialog)
{
    ui->setupUi(this);
    initUi();

    applyLayoutMode();
    on_updateDevice_clicked();

    connect(&m_autoUpdateTimer, &QTimer::timeout, this, &Dialog::on_updateDevice_clicked);
    if (m_autoUpdateCheck->isChecked()) {
        m_autoUpdateTimer.start(kAutoUpdateIntervalMs);
    }
    connect(&m_adb, &orvex::AdbProcess::adbProcessResult, this, &Dialog::onAdbProcessResult);

    orvex::IDeviceManage &manager = orvex::IDeviceManage::instance();
    connect(&manager, &orvex::IDeviceManage::deviceConnected, this, &Dialog::onDeviceConnected);
    connect(&manager, &orvex::IDeviceManage::deviceDisconnected, this, &Dialog::onDeviceDisconnected);

    setMouseTracking(true);
    loadUserSettings();

    m_audioOutput = new AudioOutput(this);
    m_tray = new TrayController(this);
}

Dialog::~Dialog()
{
    qDebug() << "~Dialog()";
    saveUserSettings();
    m_autoUpdateTimer.stop();
    // Destroying the runner kills a command still running and reports its end;
    // by then the widgets are gone, so that report must not reach this window.
    disconnect(&m_adb, nullptr, this, nullptr);
    orvex::IDeviceManage::instance().closeAllDevices();
    disconnect(&orvex::IDeviceManage::instance(), nullptr, this, nullptr);
    delete ui;
}

void Dialog::initUi()
{
    setStyleSheet(QString::fromLatin1(kDialogStyle));
    setWindowTitle(Config::instance().getWindowTitle());
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setMinimumSize(241, 400);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    ui->titleLabel->setText(Config::instance().getWindowTitle());
    ui->logoLabel->setPixmap(QPixmap(":/image/tray/logo.png"));
    ui->serviceIconLabel->setPixmap(QPixmap(":/image/tray/service.png"));
    ui->userGuideBtn->setIcon(QIcon(":/image/tray/info.png"));
    ui->userGuideBtn->setIconSize(QSize(14, 14));
    // Title-bar buttons swap to their hover image while the pointer is over them.
    const struct { QPushButton *button; const char *normal; const char *hover; } titleButtons[] = {
        {ui->minBtn, ":/image/tray/minus.svg", ":/image/tray/minus2.svg"},
        {ui->maxBtn, ":/image/tray/stop.png", ":/image/tray/stop2.png"},
        {ui->closeBtn, ":/image/tray/close.svg", ":/image/tray/close2.png"},
    };
    for (const auto &b : titleButtons) {
        b.button->setIcon(QIcon(b.normal));
        b.button->setIconSize(QSize(24, 24));
        b.button->setProperty("normalIcon", QString(b.normal));
        b.button->setProperty("hoverIcon", QString(b.hover));
        b.button->installEventFilter(this);
    }
    connect(ui->minBtn, &QPushButton::clicked, this, &QWidget::showMinimized);
    connect(ui->maxBtn, &QPushButton::clicked, this, [this]() {
        isMaximized() ? showNormal() : showMaximized();
    });
    connect(ui->closeBtn, &QPushButton::clicked, this, &QWidget::close);

    ui->bitRateEdit->setValidator(new QIntValidator(1, 99999, this));
    ui->lockOrientationBox->setCurrentIndex(0);

    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor(0, 0, 0, 26));
    shadow->setOffset(2, 4);
    shadow->setBlurRadius(8);
    ui->widget_17->setGraphicsEffect(shadow);

    ui->widget->setFixedHeight(40);
    for (QWidget *row : {ui->startConfigTitle, ui->usbLineTitle, ui->wirelessTitle}) {
        row->setFixedHeight(30);
    }

    m_autoUpdateCheck = new QCheckBox(tr("自动刷新"), this);
    m_autoUpdateCheck->setObjectName("autoUpdatecheckBox");
    m_autoUpdateCheck->setChecked(true);
    connect(m_autoUpdateCheck, &QCheckBox::toggled, this, &Dialog::on_autoUpdatecheckBox_toggled);
    addListHeader();

    centerOnScreen();
}

bool Dialog::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Enter || event->type() == QEvent::Leave) {
        if (auto *button = qobject_cast<QPushButton *>(watched)) {
            const char *which = event->type() == QEvent::Enter ? "hoverIcon" : "normalIcon";
            const QString icon = button->property(which).toString();
            if (!icon.isEmpty()) {
                button->setIcon(QIcon(icon));
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void Dialog::centerOnScreen()
{
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen) {
        return;
    }
    const QRect area = screen->availableGeometry().adjusted(kScreenMargin, kScreenMargin,
                                                            -kScreenMargin, -kScreenMargin);
    QRect frame = geometry();
    frame.setSize(frame.size().boundedTo(area.size()));
    frame.moveCenter(area.center());
    setGeometry(frame);
}

void Dialog::applyLayoutMode()
{
    if (ui->useSingleModeCheck->isChecked()) {
        ui->rightWidget->hide();
        setMinimumSize(500, 700);
        resize(500, 700);
    } else {
        ui->rightWidget->show();
        setMinimumSize(1000, 735);
        resize(1000, 735);
    }
    centerOnScreen();
    adjustSize();
    update();
}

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
    m_autoUpdateCheck->setParent(header);
    layout->addWidget(m_autoUpdateCheck);
    layout->addSpacing(10);
    m_autoUpdateCheck->show();

    auto *item = new QListWidgetItem(ui->connectedPhoneList);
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

    for (const QString &serial : serials) {
        ui->serialBox->addItem(serial);

        auto *row = new QWidget();
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(15, 10, 15, 10);
        layout->setSpacing(8);
        auto *name = new QLabel(Config::instance().getNickName(serial) + "-" + serial, row);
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
    if (!serials.isEmpty()) {
        ui->serialBox->setCurrentIndex(0);
    }
}

void Dialog::appendLog(const QString &log, bool newLine)
{
    QPointer<Dialog> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, log, newLine]() {
            if (!self) {
                return;
            }
            self->ui->outEdit->append(log);
            if (newLine) {
                self->ui->outEdit->append("<br/>");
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

quint32 Dialog::bitRateFromControls()
{
    const quint32 value = ui->bitRateEdit->text().trimmed().toUInt();
    if (ui->bitRateBox->currentText() == QLatin1String("Mbps")) {
        return value * 1000000;
    }
    return value * 1000;
}

bool Dialog::isNetworkAddress(const QString &serial)
{
    static const QRegularExpression re(
        QRegularExpression::anchoredPattern(QString::fromLatin1(kNetworkAddressPattern)));
    return re.match(serial).hasMatch();
}

int Dialog::findSerialIndex(bool wireless)
{
    for (int i = 0; i < ui->serialBox->count(); ++i) {
        if (isNetworkAddress(ui->serialBox->itemText(i)) == wireless) {
            return i;
        }
    }
    return -1;
}

QString Dialog::keyMapDirectory()
{
    static QString cache;
    return cachedLocation(cache, "ORVEX_KEYMAP_PATH",
                          QCoreApplication::applicationDirPath() + "/keymap", true);
}

QString Dialog::serverFilePath()
{
    static QString cache;
    return cachedLocation(cache, "ORVEX_SERVER_PATH",
                          QCoreApplication::applicationDirPath() + "/scrcpy-server", false);
}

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

void Dialog::waitMs(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    }
}

void Dialog::on_updateDevice_clicked()
{
    if (adbBusy()) {
        return;
    }
    appendLog("update devices...", false);
    runAdbCommand("", {"devices"});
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
    runAdbCommand("", {"connect", address});
}

void Dialog::on_wirelessDisConnectBtn_clicked()
{
    if (adbBusy()) {
        return;
    }
    appendLog("wireless disconnect...", true);
    runAdbCommand("", {"disconnect", ui->deviceIpEdt->text().trimmed()});
}

void Dialog::on_startAdbdBtn_clicked()
{
    if (adbBusy()) {
        return;
    }
    appendLog("start devices adbd...", true);
    runAdbCommand(ui->serialBox->currentText().trimmed(), {"tcpip", "5555"});
}

void Dialog::on_getIPBtn_clicked()
{
    if (adbBusy()) {
        return;
    }
    appendLog("get ip...", true);
    runAdbCommand(ui->serialBox->currentText().trimmed(), {"shell", "ifconfig", "wlan0"});
}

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
    ui->notDisplayCheck->setCheckable(!text.trimmed().isEmpty());
}

void Dialog::on_recordScreenCheck_clicked(bool checked)
{
    if (checked && ui->recordPathEdt->text().trimmed().isEmpty()) {
        qWarning("please select record save path!!!");
        ui->recordScreenCheck->setChecked(false);
    }
}

void Dialog::on_refreshGameScriptBtn_clicked()
{
    ui->gameBox->clear();
    QDir dir(keyMapDirectory());
    if (!dir.exists()) {
        appendLog("keymap directory not find", true);
        return;
    }
    dir.setFilter(QDir::Files | QDir::NoSymLinks);
    dir.setSorting(QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo &info : dir.entryInfoList()) {
        ui->gameBox->addItem(info.fileName());
    }
}

void Dialog::on_updateNameBtn_clicked()
{
    if (ui->serialBox->count() == 0) {
        qWarning("No device is connected!");
        return;
    }
    const QString name = ui->userNameEdt->text().isEmpty() ? QString("Phone") : ui->userNameEdt->text();
    Config::instance().setNickName(ui->serialBox->currentText(), name);
    on_updateDevice_clicked();
    qDebug() << "Update OK!";
}

void Dialog::on_useSingleModeCheck_clicked()
{
    applyLayoutMode();
}

void Dialog::on_serialBox_currentIndexChanged(const QString &text)
{
    ui->userNameEdt->setText(Config::instance().getNickName(text));
}

void Dialog::on_autoUpdatecheckBox_toggled(bool checked)
{
    if (checked) {
        m_autoUpdateTimer.start(kAutoUpdateIntervalMs);
    } else {
        m_autoUpdateTimer.stop();
    }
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
    params.lockVideoOrientation = ui->lockOrientationBox->currentIndex() - 1;
    params.stayAwake = ui->stayAwakeCheck->isChecked();
    params.serverVersion = config.getServerVersion();
    params.logLevel = config.getLogLevel();
    params.codecOptions = config.getCodecOptions();
    params.codecName = config.getCodecName();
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
    orvex::IDeviceManage::instance().openDevice(sessionParamsFromControls());
}

void Dialog::on_stopServerBtn_clicked()
{
    if (orvex::IDeviceManage::instance().closeDevice(ui->serialBox->currentText().trimmed())) {
        appendLog("stop server", true);
    }
}

void Dialog::on_stopAllServerBtn_clicked()
{
    orvex::IDeviceManage::instance().closeAllDevices();
}

void Dialog::on_applyScriptBtn_clicked()
{
    QPointer<orvex::IDevice> device = orvex::IDeviceManage::instance().device(ui->serialBox->currentText().trimmed());
    if (!device) {
        return;
    }
    device->setKeyMapScript(readKeyMapFile(ui->gameBox->currentText()));
}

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
    auto *videoForm = new VideoForm(ui->framelessCheck->isChecked());
    videoForm->setDeviceSerial(serial);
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
    if (stored.isValid() && (size.width() < size.height()) == (stored.width() < stored.height())) {
        videoForm->resize(stored.size());
        videoForm->setGeometry(stored);
    }

    QPointer<VideoForm> guard(videoForm);
    QTimer::singleShot(200, videoForm, [guard]() {
        if (guard) {
            guard->show();
        }
    });

    joinGroupControl(serial);
}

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
    device->removeObserver(videoForm);
    device->setUserData(nullptr);
    videoForm->close();
    videoForm->deleteLater();
}

void Dialog::on_connectedPhoneList_itemDoubleClicked(QListWidgetItem *item)
{
    // Row 0 is the header: no phone stands behind it.
    const int row = ui->connectedPhoneList->row(item) - 1;
    if (row < 0 || row >= ui->serialBox->count()) {
        return;
    }
    ui->serialBox->setCurrentIndex(row);
    on_startServerBtn_clicked();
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

void Dialog::on_startAudioBtn_clicked()
{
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

void Dialog::on_contactServerBtn_clicked()
{
    showCustomerServiceDialog();
}

void Dialog::on_userGuideBtn_clicked()
{
    showUserGuideDialog();
}

void Dialog::joinGroupControl(const QString &serial)
{
    GroupController::instance().joinGroup(serial);
}

void Dialog::leaveGroupControl(const QString &serial)
{
    GroupController::instance().leaveGroup(serial);
}

void Dialog::startAudioForwarding(const QString &serial, int port)
{
    m_audioOutput->startAudio(serial, port);
}

void Dialog::installAudioApp(const QString &serial, int port)
{
    m_audioOutput->runScript(serial, port, false);
}

void Dialog::stopAudioForwarding()
{
    m_audioOutput->stopAudio();
}

void Dialog::showCustomerServiceDialog()
{
    ContactServerDialog dialog(this);
    dialog.exec();
}

void Dialog::showUserGuideDialog()
{
    UserGuideDialog dialog(this);
    dialog.exec();
}

void Dialog::closeEvent(QCloseEvent *event)
{
    m_tray->handleClose(event);
}

int Dialog::edgesAt(const QPoint &pos) const
{
    int edges = EdgeNone;
    if (pos.x() <= kBorderWidth) {
        edges |= EdgeLeft;
    } else if (pos.x() >= width() - kBorderWidth) {
        edges |= EdgeRight;
    }
    if (pos.y() <= kBorderWidth) {
        edges |= EdgeTop;
    } else if (pos.y() >= height() - kBorderWidth) {
        edges |= EdgeBottom;
    }
    return edges;
}

void Dialog::updateEdgeCursor(int edges)
{
    if ((edges == (EdgeLeft | EdgeTop)) || (edges == (EdgeRight | EdgeBottom))) {
        setCursor(Qt::SizeFDiagCursor);
    } else if ((edges == (EdgeRight | EdgeTop)) || (edges == (EdgeLeft | EdgeBottom))) {
        setCursor(Qt::SizeBDiagCursor);
    } else if (edges & (EdgeLeft | EdgeRight)) {
        setCursor(Qt::SizeHorCursor);
    } else if (edges & (EdgeTop | EdgeBottom)) {
        setCursor(Qt::SizeVerCursor);
    } else {
        setCursor(Qt::ArrowCursor);
    }
}

void Dialog::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_pressGlobal = event->globalPos();
    m_edges = edgesAt(event->pos());
    if (m_edges != EdgeNone) {
        m_resizing = true;
        m_pressGeometry = geometry();
        updateEdgeCursor(m_edges);
    } else {
        m_moving = true;
        m_windowTopLeft = frameGeometry().topLeft();
        setCursor(Qt::ArrowCursor);
    }
    event->accept();
}

void Dialog::mouseMoveEvent(QMouseEvent *event)
{
    if (m_resizing) {
        const int dx = event->globalPos().x() - m_pressGlobal.x();
        const int dy = event->globalPos().y() - m_pressGlobal.y();
        QRect g = m_pressGeometry;
        bool shrunk = false;
        if (m_edges & EdgeLeft) {
            if (g.width() - dx >= minimumWidth()) {
                g.setLeft(g.left() + dx);
            }
            shrunk |= dx > 0;
        }
        if (m_edges & EdgeRight) {
            g.setWidth(qMax(minimumWidth(), m_pressGeometry.width() + dx));
            shrunk |= dx < 0;
        }
        if (m_edges & EdgeTop) {
            if (g.height() - dy >= minimumHeight()) {
                g.setTop(g.top() + dy);
            }
            shrunk |= dy > 0;
        }
        if (m_edges & EdgeBottom) {
            g.setHeight(qMax(minimumHeight(), m_pressGeometry.height() + dy));
            shrunk |= dy < 0;
        }
        setGeometry(g);
        if (shrunk) {
            // Shrinking is measured from where the window now stands.
            m_pressGlobal = event->globalPos();
            m_pressGeometry = geometry();
        }
    } else if (m_moving) {
        move(m_windowTopLeft + (event->globalPos() - m_pressGlobal));
    } else if (event->buttons() == Qt::NoButton) {
        updateEdgeCursor(edgesAt(event->pos()));
    }
    QWidget::mouseMoveEvent(event);
}

void Dialog::mouseReleaseEvent(QMouseEvent *event)
{
    m_moving = false;
    m_resizing = false;
    m_edges = EdgeNone;
    setCursor(Qt::ArrowCursor);
    QWidget::mouseReleaseEvent(event);
}

void Dialog::enterEvent(QEvent *event)
{
    updateEdgeCursor(edgesAt(mapFromGlobal(QCursor::pos())));
    QWidget::enterEvent(event);
}
