#ifndef DIALOG_H
#define DIALOG_H

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "adb/adbprocess.h"

namespace Ui {
class Dialog;
}
class QCheckBox;
class QListWidgetItem;

// The main window: device list, adb console with the log box, session options.
class Dialog : public QWidget
{
    Q_OBJECT
public:
    explicit Dialog(QWidget *parent = nullptr);
    ~Dialog() override;

    // Callable from any thread: the append itself is queued to this window's thread.
    void appendLog(const QString &log, bool newLine = false);

    bool adbBusy();
    quint32 bitRateFromControls();
    int findSerialIndex(bool wireless);
    QString readKeyMapFile(const QString &name);
    static void waitMs(int ms);
    static bool isNetworkAddress(const QString &serial);
    static QString keyMapDirectory();
    static QString serverFilePath();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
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
    void runAdbCommand(const QString &serial, const QStringList &args);

    Ui::Dialog *ui;
    orvex::AdbProcess m_adb;
    QTimer m_autoUpdateTimer;
    QCheckBox *m_autoUpdateCheck = nullptr;
};

#endif // DIALOG_H
