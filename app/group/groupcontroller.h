#ifndef GROUPCONTROLLER_H
#define GROUPCONTROLLER_H

#include <QObject>
#include <QPointer>
#include <QStringList>

#include "session/deviceobserver.h"

namespace orvex {
class IDevice;
}
class VideoForm;

// Group control: whatever the user does on a "host" phone is done on every
// other connected phone too. The controller keeps the serials of the connected
// phones in the order they came and observes exactly the phones marked as host
// (the group-control switch of their tool window). Each operation a host
// reports is replayed on every phone of the group that is not a host itself,
// so replays never come back to the controller. Input events carry the
// target's own frame size and the host's shown size, so a position lands on
// the same relative place of every screen. GUI thread only.
class GroupController : public QObject, public orvex::DeviceObserver
{
    Q_OBJECT
public:
    static GroupController &instance();

    void joinGroup(const QString &serial);
    void leaveGroup(const QString &serial);
    // Registers with the device when it counts as host, otherwise unregisters.
    void refreshHostState(const QString &serial);
    // A device counts as host when its video window says so; a session
    // without a video window counts as host (and is never a target).
    bool isHostDevice(const QString &serial);

    // The serials of the group, in the order they joined.
    QStringList group() const { return m_group; }

    // DeviceObserver (operations only; frames, frame rate and cursor grabs are not replayed)
    void onSendMouseEvent(const QMouseEvent *from, const QSize &frameSize, const QSize &showSize) override;
    void onSendWheelEvent(const QWheelEvent *from, const QSize &frameSize, const QSize &showSize) override;
    void onSendKeyEvent(const QKeyEvent *from, const QSize &frameSize, const QSize &showSize) override;
    void onPressBack() override;
    void onPressHome() override;
    void onPressMenu() override;
    void onPressAppSwitch() override;
    void onPressPower() override;
    void onPressVolumeUp() override;
    void onPressVolumeDown() override;
    void onPressCopy() override;
    void onPressCut() override;
    void onSetScreenPower(bool on) override;
    void onExpandNotifications() override;
    void onCollapsePanels() override;
    void onSendBackOrScreenOn(bool down) override;
    void onSendText(const QString &text) override;
    void onRequestClipboard() override;
    void onSendClipboard(bool paste) override;
    void onPasteClipboardAsText() override;
    void onPushFile(const QString &file, const QString &devicePath) override;
    void onInstallApk(const QString &apkFile) override;
    void onTakeScreenshot() override;
    void onSetShowTouches(bool show) override;

private:
    GroupController() = default;
    ~GroupController() override = default;

    static VideoForm *videoWindow(const QPointer<orvex::IDevice> &device);
    static bool countsAsHost(const QPointer<orvex::IDevice> &device);
    // Calls fn(target, targetWindow) on every group member that is a target.
    template <typename Fn> void forEachTarget(Fn fn);

    QStringList m_group;
};

#endif // GROUPCONTROLLER_H
