#ifndef DIALOG_H
#define DIALOG_H

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "adb/adbprocess.h"
#include "session/sessionparams.h"

namespace Ui {
class Dialog;
}
class QCheckBox;
class QListWidgetItem;
class VideoForm;
class AudioOutput;
class TrayController;

// The main window: device list, adb console with the log box, session options.
// One class; its member functions are spread over this folder by concern:
// dialog.cpp (construction, look, layout mode, tray, small dialogs),
// framelesswindow.cpp (move and resize), devicelist.cpp, adbconsole.cpp,
// wirelessadb.cpp, oneclick.cpp (USB / Wi-Fi one-click flows),
// dialogsettings.cpp (userdata.ini and the option controls), filelocations.cpp,
// keymapscripts.cpp, sessions.cpp (session start/stop and video windows) and
// audioforwarding.cpp.
class Dialog : public QWidget
{
    Q_OBJECT
public:
    explicit Dialog(QWidget *parent = nullptr);
    ~Dialog() override;

    // Callable from any thread: the append itself is queued to this window's thread.
    void appendLog(const QString &log, bool newLine = false);

    bool adbBusy();
    // Whether an adb command of this window is still running (nothing logged).
    bool adbBusyQuiet() const { return m_adb.isRunning(); }
    quint32 bitRateFromControls();
    int findSerialIndex(bool wireless);
    QString readKeyMapFile(const QString &name);
    static void waitMs(int ms);
    static bool isNetworkAddress(const QString &serial);
    static QString keyMapDirectory();
    static QString serverFilePath();
    // The session record for the current serial, from the controls and the settings.
    SessionParams sessionParamsFromControls();
    // The video window of a running session, if it has one.
    static VideoForm *videoFormOf(const QString &serial);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void enterEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    // Closing only hides the window into the tray.
    void closeEvent(QCloseEvent *event) override;

public slots:
    void onDeviceConnected(bool success, const QString &serial, const QString &deviceName, const QSize &size);
    void onDeviceDisconnected(QString serial);

private slots:
    void on_startServerBtn_clicked();
    void on_stopServerBtn_clicked();
    void on_stopAllServerBtn_clicked();
    void on_applyScriptBtn_clicked();
    void on_usbConnectBtn_clicked();
    void on_wifiConnectBtn_clicked();
    void on_connectedPhoneList_itemDoubleClicked(QListWidgetItem *item);
    void on_startAudioBtn_clicked();
    void on_installSndcpyBtn_clicked();
    void on_stopAudioBtn_clicked();
    void on_contactServerBtn_clicked();
    void on_userGuideBtn_clicked();
    void on_updateDevice_clicked();
    void on_adbCommandBtn_clicked();
    void on_stopAdbBtn_clicked();
    void on_clearOut_clicked();
    void on_wirelessConnectBtn_clicked();
    void on_wirelessDisConnectBtn_clicked();
    void on_startAdbdBtn_clicked();
    void on_getIPBtn_clicked();
    void on_selectRecordPathBtn_clicked();
    void on_recordPathEdt_textChanged(const QString &text);
    void on_recordScreenCheck_clicked(bool checked);
    void on_refreshGameScriptBtn_clicked();
    void on_updateNameBtn_clicked();
    void on_useSingleModeCheck_clicked();
    void on_serialBox_currentIndexChanged(const QString &text);

private:
    // Connected by hand: the auto-refresh box is created in code, after setupUi.
    void on_autoUpdatecheckBox_toggled(bool checked);
    void initUi();
    void applyLayoutMode();
    void centerOnScreen();
    void onAdbProcessResult(orvex::AdbProcess::ADB_EXEC_RESULT result);
    void rebuildDeviceList(const QStringList &serials);
    void addListHeader();
    void loadUserSettings();
    void saveUserSettings();
    void watchSavedControls();
    // A bit-rate entry larger than the field holds is shown as the largest
    // that fits, with a warning.
    void clampBitRateEdit();
    void runAdbCommand(const QString &serial, const QStringList &args);
    void startSessionRetryingOnce(bool mayRetry);
    void refreshAndSettle();
    void settleAdb(int ms);

    // Group control, audio forwarding and the two small dialogs come with the
    // tray and group-control work; these are the places they plug into.
    void joinGroupControl(const QString &serial);
    void leaveGroupControl(const QString &serial);
    void startAudioForwarding(const QString &serial, int port);
    void installAudioApp(const QString &serial, int port);
    void stopAudioForwarding();
    void showCustomerServiceDialog();
    void showUserGuideDialog();

    // Frameless move and resize.
    enum Edge { EdgeNone = 0, EdgeLeft = 1, EdgeRight = 2, EdgeTop = 4, EdgeBottom = 8 };
    int edgesAt(const QPoint &pos) const;
    void updateEdgeCursor(int edges);

    Ui::Dialog *ui;
    orvex::AdbProcess m_adb;
    QTimer m_autoUpdateTimer;
    QCheckBox *m_autoUpdateCheck = nullptr;

    bool m_resizing = false;
    bool m_moving = false;
    int m_edges = EdgeNone;
    QPoint m_pressGlobal;
    QPoint m_windowTopLeft;
    QRect m_pressGeometry;

    AudioOutput *m_audioOutput = nullptr;
    TrayController *m_tray = nullptr;
};

#endif // DIALOG_H
