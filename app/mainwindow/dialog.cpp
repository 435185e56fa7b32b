// The main window: construction and teardown, its look and title bar, the
// simple/full layout, the refresh timer, the tray on close and the two small
// dialogs. The rest of Dialog lives beside this file, one file per concern.
#include "mainwindow/dialog.h"

#include <QCheckBox>
#include <QDebug>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QIntValidator>
#include <QScreen>

#include "audio/audiooutput.h"
#include "config/config.h"
#include "dialogs/contactserverdialog.h"
#include "dialogs/userguidedialog.h"
#include "session/idevicemanage.h"
#include "tray/traycontroller.h"
#include "ui_dialog.h"

namespace {
// The period of the automatic device refresh while the auto-refresh box is checked.
const int kAutoUpdateIntervalMs = 5000;
// The gap kept between the window and each edge of the screen's available area.
const int kScreenMargin = 20;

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
} // namespace

// The order matters: initUi creates the auto-refresh box that addListHeader and the timer check
// below rely on. The layout mode is applied before the first device refresh is requested.
Dialog::Dialog(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::Dialog)
{
    ui->setupUi(this);
    initUi();

    applyLayoutMode();
    on_updateDevice_clicked();

    // Each tick runs the same handler as the refresh button, so a tick is skipped with a log line
    // while another adb command is still running.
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
    watchSavedControls();

    // The tray controller is created here and used by closeEvent, so the window must not be closed
    // before construction ends.
    m_audioOutput = new AudioOutput(this);
    m_tray = new TrayController(this);
}

Dialog::~Dialog()
{
    qDebug() << "~Dialog()";
    // Settings are saved first, while every option control still exists.
    saveUserSettings();
    m_autoUpdateTimer.stop();
    // Destroying the runner kills a command still running and reports its end;
    // by then the widgets are gone, so that report must not reach this window.
    disconnect(&m_adb, nullptr, this, nullptr);
    // Sessions are closed while the widgets still exist. Only afterwards are the manager's signals
    // detached, and then the UI is deleted.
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
    // The floor before the first layout mode is applied; applyLayoutMode replaces it.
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
    // Goes through closeEvent, so the window is handed to the tray rather than destroyed.
    connect(ui->closeBtn, &QPushButton::clicked, this, &QWidget::close);

    // Accepts whole numbers from 1 to 99999 only.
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

    // Parented to the window first, then moved into the list header by addListHeader. It starts
    // checked, so the constructor starts the refresh timer.
    m_autoUpdateCheck = new QCheckBox(tr("自动刷新"), this);
    m_autoUpdateCheck->setObjectName("autoUpdatecheckBox");
    m_autoUpdateCheck->setChecked(true);
    connect(m_autoUpdateCheck, &QCheckBox::toggled, this, &Dialog::on_autoUpdatecheckBox_toggled);
    addListHeader();

    centerOnScreen();
}

bool Dialog::eventFilter(QObject *watched, QEvent *event)
{
    // Only the title buttons carry the icon properties; any other watched object and any other
    // event pass straight through. The event is never consumed.
    if (event->type() == QEvent::Enter || event->type() == QEvent::Leave) {
        if (auto *button = qobject_cast<QPushButton *>(watched)) {
            const char *which = event->type() == QEvent::Enter ? "hoverIcon" : "normalIcon";
            const QString icon = button->property(which).toString();
            // A button without the property keeps its current icon.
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
    // Shrinks the screen's available area by the margin on every side: for an area of 1920x1040 at
    // the origin, the window must fit in 1880x1000 starting at (20, 20).
    const QRect area = screen->availableGeometry().adjusted(kScreenMargin, kScreenMargin,
                                                            -kScreenMargin, -kScreenMargin);
    QRect frame = geometry();
    // A window larger than that area is cut down to it; a smaller one keeps its size. Either way
    // it is centered in the area.
    frame.setSize(frame.size().boundedTo(area.size()));
    frame.moveCenter(area.center());
    setGeometry(frame);
}

void Dialog::applyLayoutMode()
{
    // Simple mode hides the right-hand pane and uses 500x700; full mode uses 1000x735. The minimum
    // is set before the resize, so the previous, larger minimum cannot block the shrink to
    // 500x700.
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

void Dialog::on_useSingleModeCheck_clicked()
{
    applyLayoutMode();
}

void Dialog::on_autoUpdatecheckBox_toggled(bool checked)
{
    // Unchecking stops the timer, so no refresh runs until the box is checked again or the button
    // is pressed.
    if (checked) {
        m_autoUpdateTimer.start(kAutoUpdateIntervalMs);
    } else {
        m_autoUpdateTimer.stop();
    }
}

void Dialog::on_contactServerBtn_clicked()
{
    showCustomerServiceDialog();
}

void Dialog::on_userGuideBtn_clicked()
{
    showUserGuideDialog();
}

void Dialog::showCustomerServiceDialog()
{
    // Modal and on the stack: exec blocks until the dialog closes, and the dialog is destroyed on
    // return.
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
    // The decision, including whether the event is accepted, is left entirely to the tray
    // controller.
    m_tray->handleClose(event);
}
