#ifndef TRAYCONTROLLER_H
#define TRAYCONTROLLER_H

#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

class QAction;
class QCloseEvent;
class QMenu;
class QWidget;

// The notification-area icon of the main window. Closing the main window only
// hides it (the sessions and video windows keep running); the icon brings it
// back or quits the program. The first hide explains itself once with a
// balloon, remembered in the user settings. Owned by the main window.
class TrayController : public QObject
{
    Q_OBJECT
public:
    explicit TrayController(QWidget *mainWindow);
    ~TrayController() override;

    // For the main window's closeEvent: hides the window, shows the one-time
    // notice and ignores the close request.
    void handleClose(QCloseEvent *event);

    QSystemTrayIcon *trayIcon() const { return m_trayIcon; }
    QMenu *menu() const { return m_menu; }
    QAction *showAction() const { return m_showAction; }
    QAction *quitAction() const { return m_quitAction; }

public slots:
    void showMainWindow();
    // Hides the icon, then ends the event loop; start-up tears the rest down.
    void quit();
    void onActivated(QSystemTrayIcon::ActivationReason reason);

private:
    QPointer<QWidget> m_mainWindow;
    QSystemTrayIcon *m_trayIcon = nullptr;
    QMenu *m_menu = nullptr;
    QAction *m_showAction = nullptr;
    QAction *m_quitAction = nullptr;
};

#endif // TRAYCONTROLLER_H
