/*
 * Turns user actions and input events into control messages for one device and hands device
 * messages back to a receiver. Simple actions build a ControlMsg directly, while mouse, wheel and
 * key events go to the current input converter. Every message is posted to this object. When the
 * event loop delivers it, event() serialises it and passes the bytes to the sendData callback.
 * releaseHeldInput and the destructor deliver pending messages at once with sendPostedEvents, and
 * incoming bytes are split by the DeviceMsgReader and applied by the Receiver.
 */
#include "control/controller.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDebug>
#include <QGuiApplication>

#include "control/controlmsg.h"
#include "control/devicemsg.h"
#include "control/inputconvertgame.h"
#include "control/inputconvertnormal.h"
#include "control/keycodes.h"
#include "control/receiver.h"

namespace {

QString computerClipboardText()
{
    // Without a QGuiApplication, for example under a plain QCoreApplication, there is no clipboard
    // to read, so the text is empty.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        return QString();
    }
    QClipboard *board = QGuiApplication::clipboard();
    return board ? board->text() : QString();
}

} // namespace

Controller::Controller(SendData sendData, const QString &gameScript, QObject *parent)
    : QObject(parent)
    , m_sendData(std::move(sendData))
{
    // Parented to this controller, so it is deleted with it; m_receiver is a QPointer and reads as
    // null once that has happened.
    m_receiver = new Receiver(this);
    // Creates the first converter; an empty script gives plain input.
    setKeyMapScript(gameScript);
}

Controller::~Controller()
{
    // The converter goes first, while messages can still be sent: it lets
    // go of what it holds, and those messages are written out at once.
    if (m_inputConvert) {
        m_inputConvert->releaseHeldInput();
        delete m_inputConvert;
    }
    // Delivers now the Control events still posted to this object, including those the release
    // just queued, while m_sendData is still valid; Qt would otherwise discard them with the
    // object.
    QCoreApplication::sendPostedEvents(this, OrvexEvent::Control);
}

void Controller::setKeyMapScript(const QString &gameScript)
{
    // The old converter lets go of what it holds; those messages are
    // queued ahead of anything the new one sends.
    if (m_inputConvert) {
        m_inputConvert->releaseHeldInput();
        delete m_inputConvert;
    }

    InputConvertBase *convert;
    if (!gameScript.isEmpty()) {
        auto *game = new InputConvertGame(this);
        game->loadScript(gameScript);
        convert = game;
    } else {
        convert = new InputConvertNormal(this);
    }
    m_inputConvert = convert;
    // Only grabCursor is forwarded; the old converter's connections ended when it was deleted.
    connect(convert, &InputConvertBase::grabCursor, this, &Controller::grabCursor);
}

void Controller::releaseHeldInput()
{
    if (m_inputConvert) {
        m_inputConvert->releaseHeldInput();
    }
    QCoreApplication::sendPostedEvents(this, OrvexEvent::Control);
}

void Controller::queueControlMsg(ControlMsg *msg)
{
    if (!msg) {
        return;
    }
    // postEvent takes ownership; delivery later runs event(), so messages leave in the order they
    // were posted.
    QCoreApplication::postEvent(this, msg, Qt::NormalEventPriority);
}

bool Controller::event(QEvent *event)
{
    // Every Control event is consumed here, even one that is not a ControlMsg or that serialises
    // to nothing, so none reaches QObject::event.
    if (event && event->type() == static_cast<QEvent::Type>(OrvexEvent::Control)) {
        auto *msg = dynamic_cast<ControlMsg *>(event);
        if (msg) {
            const QByteArray bytes = msg->serialize();
            // An empty result, such as a CM_SET_CLIPBOARD without text, or a missing callback
            // drops the message; Qt deletes the posted event after delivery either way.
            if (!bytes.isEmpty() && m_sendData) {
                m_sendData(bytes);
            }
        }
        return true;
    }
    return QObject::event(event);
}

void Controller::clickKeycode(int keycode)
{
    // Down then up, queued in that order; repeat 0 and AMETA_NONE make it a single plain press.
    auto *down = new ControlMsg(ControlMsg::CM_KEYCODE);
    down->setKeycode(AKEY_EVENT_ACTION_DOWN, keycode, 0, AMETA_NONE);
    queueControlMsg(down);

    auto *up = new ControlMsg(ControlMsg::CM_KEYCODE);
    up->setKeycode(AKEY_EVENT_ACTION_UP, keycode, 0, AMETA_NONE);
    queueControlMsg(up);
}

void Controller::pressBack() { clickKeycode(AKEYCODE_BACK); }
void Controller::pressHome() { clickKeycode(AKEYCODE_HOME); }
void Controller::pressMenu() { clickKeycode(AKEYCODE_MENU); }
void Controller::pressAppSwitch() { clickKeycode(AKEYCODE_APP_SWITCH); }
void Controller::pressPower() { clickKeycode(AKEYCODE_POWER); }
void Controller::pressVolumeUp() { clickKeycode(AKEYCODE_VOLUME_UP); }
void Controller::pressVolumeDown() { clickKeycode(AKEYCODE_VOLUME_DOWN); }
void Controller::pressCopy() { clickKeycode(AKEYCODE_COPY); }
void Controller::pressCut() { clickKeycode(AKEYCODE_CUT); }

void Controller::sendScreenPowerMode(int mode)
{
    auto *msg = new ControlMsg(ControlMsg::CM_SET_SCREEN_POWER_MODE);
    msg->setPowerMode(mode);
    queueControlMsg(msg);
}

void Controller::expandNotifications()
{
    queueControlMsg(new ControlMsg(ControlMsg::CM_EXPAND_NOTIFICATION_PANEL));
}

void Controller::collapsePanels()
{
    queueControlMsg(new ControlMsg(ControlMsg::CM_COLLAPSE_PANELS));
}

void Controller::sendBackOrScreenOn(bool down)
{
    auto *msg = new ControlMsg(ControlMsg::CM_BACK_OR_SCREEN_ON);
    msg->setBackOrScreenOn(down);
    queueControlMsg(msg);
}

void Controller::sendText(const QString &text)
{
    auto *msg = new ControlMsg(ControlMsg::CM_TEXT);
    msg->setText(text);
    queueControlMsg(msg);
}

void Controller::pasteClipboardAsText()
{
    // An empty clipboard, or no GUI application, sends a CM_TEXT of zero length.
    sendText(computerClipboardText());
}

void Controller::sendClipboard(bool paste)
{
    // An empty text leaves the message without a payload; it serialises to
    // nothing and is dropped, so the device clipboard is not wiped.
    auto *msg = new ControlMsg(ControlMsg::CM_SET_CLIPBOARD);
    msg->setClipboard(computerClipboardText(), paste);
    queueControlMsg(msg);
}

void Controller::requestClipboard()
{
    queueControlMsg(new ControlMsg(ControlMsg::CM_GET_CLIPBOARD));
}

void Controller::sendMouseEvent(const QMouseEvent *from, const QSize &frameSize, const QSize &showSize)
{
    if (m_inputConvert) {
        m_inputConvert->handleMouseEvent(from, frameSize, showSize);
    }
}

void Controller::sendWheelEvent(const QWheelEvent *from, const QSize &frameSize, const QSize &showSize)
{
    if (m_inputConvert) {
        m_inputConvert->handleWheelEvent(from, frameSize, showSize);
    }
}

void Controller::sendKeyEvent(const QKeyEvent *from, const QSize &frameSize, const QSize &showSize)
{
    if (m_inputConvert) {
        m_inputConvert->handleKeyEvent(from, frameSize, showSize);
    }
}

template <typename Fn> void Controller::replay(Fn handle)
{
    if (!m_inputConvert) {
        return;
    }
    // Held as a QPointer because the converter may be deleted while it handles the event; the
    // replaying flag is then cleared only on a converter that still exists.
    QPointer<InputConvertBase> convert = m_inputConvert;
    convert->setReplaying(true);
    handle(convert.data());
    if (convert) {
        convert->setReplaying(false);
    }
}

void Controller::replayMouseEvent(const QMouseEvent *from, const QSize &frameSize, const QSize &showSize)
{
    replay([&](InputConvertBase *c) { c->handleMouseEvent(from, frameSize, showSize); });
}

void Controller::replayWheelEvent(const QWheelEvent *from, const QSize &frameSize, const QSize &showSize)
{
    replay([&](InputConvertBase *c) { c->handleWheelEvent(from, frameSize, showSize); });
}

void Controller::replayKeyEvent(const QKeyEvent *from, const QSize &frameSize, const QSize &showSize)
{
    replay([&](InputConvertBase *c) { c->handleKeyEvent(from, frameSize, showSize); });
}

bool Controller::isModeSwitch(const QKeyEvent *from) const
{
    // With no converter, nothing counts as a mode switch.
    return m_inputConvert && m_inputConvert->isModeSwitch(from);
}

bool Controller::isModeSwitch(const QMouseEvent *from) const
{
    return m_inputConvert && m_inputConvert->isModeSwitch(from);
}

bool Controller::isCustomKeyMapActive()
{
    return m_inputConvert ? m_inputConvert->isCustomKeyMapActive() : false;
}

void Controller::handleDeviceMsg(DeviceMsg *deviceMsg)
{
    if (m_receiver) {
        // Once the receiver has been deleted, the message is not applied.
        m_receiver->applyDeviceMsg(deviceMsg);
    }
}

void Controller::readDeviceMsgs(QIODevice *controlSocket)
{
    QPointer<Controller> self(this);
    // self guards the callback: once the controller has been destroyed, it applies nothing.
    m_deviceMsgReader.readFrom(controlSocket, [self](DeviceMsg *msg) {
        if (self) {
            self->handleDeviceMsg(msg);
        }
    });
}
