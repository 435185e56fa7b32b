/*
 * A frameless button column that docks beside its host window through MagneticWidget and drives
 * one phone's session. The constructor builds the generated form, styles it and lays a grip child
 * over it. The grip's paint events are drawn from this window's event filter, and all other
 * filtered events go on to MagneticWidget. Dragging with the left button moves the window, and
 * every move passes through MagneticWidget's snapping. Each device button looks the session up by
 * the stored serial when clicked and returns if none is found.
 */
#include "tools/toolform.h"
#include "ui_toolform.h"

#include <QDebug>
#include <QHideEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QShowEvent>
#include <QStyle>

#include "group/groupcontroller.h"
#include "session/idevice.h"
#include "session/idevicemanage.h"
#include "video/videoform.h"

namespace {
// Grip colours: the tab's fill, its three short lines, and the one-pixel rule beneath it.
const QColor kGripColor(0xED, 0xED, 0xED);
const QColor kGripLineColor(0xC2, 0xC2, 0xC2);
const QColor kGripRuleColor(0xCC, 0xCC, 0xCC);
} // namespace

ToolForm::ToolForm(QWidget *adsorbWidget, DockSides adsorbPos)
    : MagneticWidget(adsorbWidget, adsorbPos), ui(new Ui::ToolForm)
{
    // The form must exist before initStyle, which sizes the buttons under ui->widget and raises
    // the grip above the children made here.
    ui->setupUi(this);
    initStyle();
    // The serial is not known yet, so this finds no device; it keeps group
    // control's view of this phone in step from the first moment.
    GroupController::instance().refreshHostState(m_serial);
}

ToolForm::~ToolForm()
{
    delete ui;
}

void ToolForm::initStyle()
{
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    // Qt's style sheets know no shadow property; the request is kept for
    // styles that do and otherwise ignored.
    setStyleSheet(QStringLiteral(
        "#ToolForm { background-color: #F5F5F5 !important; border-radius: 10px !important;"
        " border: 2px solid #E0E0E0 !important; box-shadow: 0px 0px 10px rgba(0, 0, 0, 60); }"
        "#widget { background-color: rgb(245, 245, 245); border-radius: 10px; border: 2px solid #E0E0E0; }"
        "QPushButton { border-radius: 4px; background-color: white; border: 1px solid #E0E0E0; }"
        "QPushButton:hover { background-color: #3B82F6; border: 2px solid #1E3A8A; }"
        "QPushButton[switchedOn=\"true\"] { background-color: #DBEAFE; border: 2px solid #3B82F6; }"));

    // 32 x 32 outside, whatever border the hover look adds.
    for (QPushButton *button : ui->widget->findChildren<QPushButton *>()) {
        button->setFixedSize(32, 32);
    }

    // The grip is drawn over the card, so it sits on a child of its own that
    // lets every mouse event through to the window (dragging starts there too).
    m_grip = new QWidget(this);
    m_grip->setObjectName(QStringLiteral("grip"));
    m_grip->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_grip->setAttribute(Qt::WA_NoSystemBackground);
    // 63 by 21 covers the 61 by 20 tab plus the rule that paintGrip draws across the full 63 px at
    // row 20.
    m_grip->setGeometry(0, 0, 63, 21);
    // This window's eventFilter catches the grip's paint events, draws the tab and swallows them,
    // so the grip never paints itself.
    m_grip->installEventFilter(this);
    m_grip->raise();
}

bool ToolForm::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_grip && event->type() == QEvent::Paint) {
        paintGrip(m_grip);
        return true;
    }
    return MagneticWidget::eventFilter(watched, event);
}

void ToolForm::paintGrip(QWidget *on)
{
    QPainter painter(on);
    painter.setRenderHint(QPainter::Antialiasing);
    // 61 x 20 with the top corners rounded by 10 px.
    QPainterPath path;
    const QRectF area(0, 0, 61, 20);
    path.moveTo(area.left(), area.bottom());
    path.lineTo(area.left(), area.top() + 10);
    // Each arc is a quarter of a 20 px circle, giving corners of radius 10: this one runs from
    // (0,10) up to (10,0), the second from (51,0) down to (61,10).
    path.arcTo(QRectF(area.left(), area.top(), 20, 20), 180, -90);
    path.lineTo(area.right() - 10, area.top());
    path.arcTo(QRectF(area.right() - 20, area.top(), 20, 20), 90, -90);
    path.lineTo(area.right(), area.bottom());
    path.closeSubpath();
    painter.fillPath(path, kGripColor);

    // Antialiasing is off so the 1 px lines land on whole pixel rows; the three lines are 3 px
    // apart.
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (int y : {7, 10, 13}) {
        painter.fillRect(QRect(27, y, 10, 1), kGripLineColor);
    }
    painter.fillRect(QRect(0, 20, 63, 1), kGripRuleColor);
}

void ToolForm::setDeviceSerial(const QString &serial)
{
    m_serial = serial;
}

QPointer<orvex::IDevice> ToolForm::device() const
{
    return orvex::IDeviceManage::instance().device(m_serial);
}

void ToolForm::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        // The offset is taken from the frame's top-left because move() places the frame. Pressing
        // at (130,60) on a frame at (100,50) keeps (30,10), so dragging the cursor to (200,90)
        // moves the frame to (170,80).
        m_dragPosition = event->globalPos() - frameGeometry().topLeft();
        event->accept();
    }
}

void ToolForm::mouseReleaseEvent(QMouseEvent *event)
{
    Q_UNUSED(event)
}

void ToolForm::mouseMoveEvent(QMouseEvent *event)
{
    if (event->buttons() & Qt::LeftButton) {
        // The move runs MagneticWidget::moveEvent, which may snap the window to the host and dock
        // it.
        move(event->globalPos() - m_dragPosition);
        event->accept();
    }
}

void ToolForm::showEvent(QShowEvent *event)
{
    Q_UNUSED(event)
    qDebug() << "show event";
}

void ToolForm::hideEvent(QHideEvent *event)
{
    Q_UNUSED(event)
    qDebug() << "hide event";
}

void ToolForm::on_groupControlBtn_clicked()
{
    m_isGroupControl = !m_isGroupControl;
    ui->groupControlBtn->setProperty("switchedOn", m_isGroupControl);
    // A style sheet selector on a dynamic property is not re-evaluated when the property changes,
    // so the button is unpolished and polished to pick up the switchedOn rule.
    ui->groupControlBtn->style()->unpolish(ui->groupControlBtn);
    ui->groupControlBtn->style()->polish(ui->groupControlBtn);
    GroupController::instance().refreshHostState(m_serial);
}

void ToolForm::on_fullScreenBtn_clicked()
{
    if (!device()) {
        return;
    }
    // The parent is the host passed to the constructor; when it is not a VideoForm the click does
    // nothing.
    if (auto *videoForm = qobject_cast<VideoForm *>(parentWidget())) {
        videoForm->toggleFullScreen();
    }
}

void ToolForm::on_expandNotifyBtn_clicked()
{
    if (QPointer<orvex::IDevice> d = device()) {
        d->expandNotifications();
    }
}

void ToolForm::on_touchBtn_clicked()
{
    QPointer<orvex::IDevice> d = device();
    if (!d) {
        return;
    }
    // The touch setting lives only in this flag, which starts off and is not read back from the
    // phone.
    m_showTouch = !m_showTouch;
    d->setShowTouches(m_showTouch);
}

void ToolForm::on_openScreenBtn_clicked()
{
    if (QPointer<orvex::IDevice> d = device()) {
        d->setScreenPower(true);
    }
}

void ToolForm::on_closeScreenBtn_clicked()
{
    if (QPointer<orvex::IDevice> d = device()) {
        d->setScreenPower(false);
    }
}

void ToolForm::on_powerBtn_clicked()
{
    if (QPointer<orvex::IDevice> d = device()) {
        d->pressPower();
    }
}

void ToolForm::on_volumeUpBtn_clicked()
{
    if (QPointer<orvex::IDevice> d = device()) {
        d->pressVolumeUp();
    }
}

void ToolForm::on_volumeDownBtn_clicked()
{
    if (QPointer<orvex::IDevice> d = device()) {
        d->pressVolumeDown();
    }
}

void ToolForm::on_appSwitchBtn_clicked()
{
    if (QPointer<orvex::IDevice> d = device()) {
        d->pressAppSwitch();
    }
}

void ToolForm::on_menuBtn_clicked()
{
    if (QPointer<orvex::IDevice> d = device()) {
        d->pressMenu();
    }
}

void ToolForm::on_homeBtn_clicked()
{
    if (QPointer<orvex::IDevice> d = device()) {
        d->pressHome();
    }
}

void ToolForm::on_returnBtn_clicked()
{
    if (QPointer<orvex::IDevice> d = device()) {
        d->pressBack();
    }
}

void ToolForm::on_screenShotBtn_clicked()
{
    if (QPointer<orvex::IDevice> d = device()) {
        d->takeScreenshot();
    }
}
