/*
 * Puts the program in the system tray and turns closing the main window into hiding it. The
 * window's close handling must call handleClose, which hides the window, shows a notice once
 * (remembered in Config) and ignores the event. The show action or a click restores the window;
 * the quit action hides the icon and ends the event loop.
 */
#include "tray/traycontroller.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QIcon>
#include <QMenu>
#include <QWidget>

#include "config/config.h"

TrayController::TrayController(QWidget *mainWindow) : QObject(mainWindow), m_mainWindow(mainWindow)
{
    // The tray icon does not own its context menu, so the main window does.
    m_menu = new QMenu(mainWindow);
    m_menu->setObjectName(QStringLiteral("trayMenu"));
    m_showAction = m_menu->addAction(tr("show"));
    m_quitAction = m_menu->addAction(tr("quit"));
    connect(m_showAction, &QAction::triggered, this, &TrayController::showMainWindow);
    connect(m_quitAction, &QAction::triggered, this, &TrayController::quit);

    m_trayIcon = new QSystemTrayIcon(QIcon(QStringLiteral(":/image/tray/logo.png")), this);
    m_trayIcon->setToolTip(QCoreApplication::applicationName());
    m_trayIcon->setContextMenu(m_menu);
    connect(m_trayIcon, &QSystemTrayIcon::activated, this, &TrayController::onActivated);
    m_trayIcon->show();
}

TrayController::~TrayController()
{
    m_trayIcon->hide();
}

void TrayController::handleClose(QCloseEvent *event)
{
    if (m_mainWindow) {
        m_mainWindow->hide();
    }
    Config &config = Config::instance();
    if (!config.getTrayMessageShown()) {
        config.setTrayMessageShown(true);
        m_trayIcon->showMessage(tr("Notice"), tr("Hidden here!"), QSystemTrayIcon::Information, 3000);
    }
    event->ignore();
}

void TrayController::showMainWindow()
{
    if (!m_mainWindow) {
        return;
    }
    // show() alone would leave a minimised window minimised.
    if (m_mainWindow->isMinimized()) {
        m_mainWindow->showNormal();
    } else {
        m_mainWindow->show();
    }
    m_mainWindow->raise();
    m_mainWindow->activateWindow();
}

void TrayController::quit()
{
    m_trayIcon->hide();
    QCoreApplication::quit();
}

void TrayController::onActivated(QSystemTrayIcon::ActivationReason reason)
{
    // Only a plain click restores the window; a context click opens the menu instead.
    if (reason == QSystemTrayIcon::Trigger) {
        showMainWindow();
    }
}
