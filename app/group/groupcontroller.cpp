/*
 * Mirrors what the user does on host phones onto the other phones of a group. The group is an
 * ordered list of serials; membership only decides who can be a target, while observer
 * registration decides whose operations are heard. Every operation reported through the observer
 * callbacks passes through forEachTarget, which looks each serial up again in the device manager
 * and calls the same operation on the members that are live, have a video window and are not
 * hosts. refreshHostState must be called whenever a member's host switch changes, so that
 * registration follows the switch.
 */
#include "group/groupcontroller.h"

#include "session/idevice.h"
#include "session/idevicemanage.h"
#include "video/qyuvopenglwidget.h"
#include "video/videoform.h"

// A function-local static, so the one controller is built on first use and lives until program
// exit.
GroupController &GroupController::instance()
{
    static GroupController controller;
    return controller;
}

// The device's user data is read as its video window; a null or already destroyed device gives
// null.
VideoForm *GroupController::videoWindow(const QPointer<orvex::IDevice> &device)
{
    return device ? static_cast<VideoForm *>(device->userData()) : nullptr;
}

// A null device has no window and so counts as host; isHostDevice therefore answers true for a
// serial the manager does not know.
bool GroupController::countsAsHost(const QPointer<orvex::IDevice> &device)
{
    VideoForm *window = videoWindow(device);
    return !window || window->isGroupControlHost();
}

void GroupController::joinGroup(const QString &serial)
{
    // Joining twice keeps a single entry and the original position.
    if (!m_group.contains(serial)) {
        m_group.append(serial);
    }
}

void GroupController::leaveGroup(const QString &serial)
{
    // Serials that never joined are ignored, so leaving twice is harmless.
    if (!m_group.contains(serial)) {
        return;
    }
    m_group.removeAll(serial);
    QPointer<orvex::IDevice> device = orvex::IDeviceManage::instance().device(serial);
    // Only a host is unregistered here; a non-host member was already unregistered by
    // refreshHostState.
    if (device && countsAsHost(device)) {
        device->removeObserver(this);
    }
}

void GroupController::refreshHostState(const QString &serial)
{
    if (!m_group.contains(serial)) {
        return;
    }
    QPointer<orvex::IDevice> device = orvex::IDeviceManage::instance().device(serial);
    if (!device) {
        return;
    }
    // Adding and removing are both driven from the current switch state, so calling this again
    // after any change brings registration back in line.
    if (countsAsHost(device)) {
        device->addObserver(this);
    } else {
        device->removeObserver(this);
    }
}

bool GroupController::isHostDevice(const QString &serial)
{
    return countsAsHost(orvex::IDeviceManage::instance().device(serial));
}

template <typename Fn> void GroupController::forEachTarget(Fn fn)
{
    // A copy: a replayed operation may end a session and change the group.
    const QStringList serials = m_group;
    for (const QString &serial : serials) {
        QPointer<orvex::IDevice> device = orvex::IDeviceManage::instance().device(serial);
        VideoForm *window = videoWindow(device);
        // Skips serials whose session is gone, members without a video window, and hosts, so a
        // host never replays onto itself or onto another host.
        if (!device || !window || window->isGroupControlHost()) {
            continue;
        }
        fn(device.data(), window);
    }
}

namespace {
// The frame size the target's own window converts its input with.
QSize targetFrameSize(VideoForm *window)
{
    // A window without a video widget yields an empty size.
    QYUVOpenGLWidget *view = window->videoWidget();
    return view ? view->frameSize() : QSize();
}
} // namespace

// The host's frame size is dropped: each target gets its own frame size paired with the host's
// shown size, so the position is mapped onto that target's screen.
void GroupController::onSendMouseEvent(const QMouseEvent *from, const QSize &frameSize, const QSize &showSize)
{
    Q_UNUSED(frameSize)
    forEachTarget([&](orvex::IDevice *d, VideoForm *w) { d->replayMouseEvent(from, targetFrameSize(w), showSize); });
}

void GroupController::onSendWheelEvent(const QWheelEvent *from, const QSize &frameSize, const QSize &showSize)
{
    Q_UNUSED(frameSize)
    forEachTarget([&](orvex::IDevice *d, VideoForm *w) { d->replayWheelEvent(from, targetFrameSize(w), showSize); });
}

void GroupController::onSendKeyEvent(const QKeyEvent *from, const QSize &frameSize, const QSize &showSize)
{
    Q_UNUSED(frameSize)
    forEachTarget([&](orvex::IDevice *d, VideoForm *w) { d->replayKeyEvent(from, targetFrameSize(w), showSize); });
}

// Defines one parameterless observer slot that replays the operation of the same name on every
// target.
#define REPLAY(notification, operation)                                                                      \
    void GroupController::notification()                                                                     \
    {                                                                                                        \
        forEachTarget([](orvex::IDevice *d, VideoForm *) { d->operation(); });                             \
    }

REPLAY(onPressBack, pressBack)
REPLAY(onPressHome, pressHome)
REPLAY(onPressMenu, pressMenu)
REPLAY(onPressAppSwitch, pressAppSwitch)
REPLAY(onPressPower, pressPower)
REPLAY(onPressVolumeUp, pressVolumeUp)
REPLAY(onPressVolumeDown, pressVolumeDown)
REPLAY(onPressCopy, pressCopy)
REPLAY(onPressCut, pressCut)
REPLAY(onExpandNotifications, expandNotifications)
REPLAY(onCollapsePanels, collapsePanels)
REPLAY(onRequestClipboard, requestClipboard)
REPLAY(onPasteClipboardAsText, pasteClipboardAsText)
REPLAY(onTakeScreenshot, takeScreenshot)
#undef REPLAY

void GroupController::onSetScreenPower(bool on)
{
    // The flag is captured by value and passed unchanged to each target.
    forEachTarget([on](orvex::IDevice *d, VideoForm *) { d->setScreenPower(on); });
}

void GroupController::onSendBackOrScreenOn(bool down)
{
    forEachTarget([down](orvex::IDevice *d, VideoForm *) { d->sendBackOrScreenOn(down); });
}

void GroupController::onSendText(const QString &text)
{
    forEachTarget([&text](orvex::IDevice *d, VideoForm *) { d->sendText(text); });
}

void GroupController::onSendClipboard(bool paste)
{
    forEachTarget([paste](orvex::IDevice *d, VideoForm *) { d->sendClipboard(paste); });
}

void GroupController::onPushFile(const QString &file, const QString &devicePath)
{
    // Every target receives the same local file and the same destination path on the phone.
    forEachTarget([&](orvex::IDevice *d, VideoForm *) { d->pushFile(file, devicePath); });
}

void GroupController::onInstallApk(const QString &apkFile)
{
    forEachTarget([&apkFile](orvex::IDevice *d, VideoForm *) { d->installApk(apkFile); });
}

void GroupController::onSetShowTouches(bool show)
{
    forEachTarget([show](orvex::IDevice *d, VideoForm *) { d->setShowTouches(show); });
}
