#ifndef TOOLFORM_H
#define TOOLFORM_H

#include <QPointer>
#include <QString>

#include "tools/magneticwidget.h"

namespace Ui {
class ToolForm;
}
namespace orvex {
class IDevice;
}

// The narrow button column beside a video window: phone keys, screen power,
// notifications, touch display, screenshot, full screen, and the switch that
// makes this phone lead group control. Docks to its video window. Every action
// looks the session up by serial and does nothing once it is gone.
class ToolForm : public MagneticWidget
{
    Q_OBJECT
    // Read by the video window to tell group control whether this phone leads.
    Q_PROPERTY(bool groupControlHost READ isGroupControlOn)
public:
    ToolForm(QWidget *adsorbWidget, DockSides adsorbPos);
    ~ToolForm() override;

    void setDeviceSerial(const QString &serial);
    bool isGroupControlOn() const { return m_isGroupControl; }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void on_groupControlBtn_clicked();
    void on_fullScreenBtn_clicked();
    void on_expandNotifyBtn_clicked();
    void on_touchBtn_clicked();
    void on_openScreenBtn_clicked();
    void on_closeScreenBtn_clicked();
    void on_powerBtn_clicked();
    void on_volumeUpBtn_clicked();
    void on_volumeDownBtn_clicked();
    void on_appSwitchBtn_clicked();
    void on_menuBtn_clicked();
    void on_homeBtn_clicked();
    void on_returnBtn_clicked();
    void on_screenShotBtn_clicked();

private:
    void initStyle();
    void paintGrip(QWidget *on);
    QPointer<orvex::IDevice> device() const;

    Ui::ToolForm *ui;
    QWidget *m_grip = nullptr;
    QPoint m_dragPosition;
    QString m_serial;
    bool m_showTouch = false;
    bool m_isGroupControl = false;
};

#endif // TOOLFORM_H
