/*
 * Writes a watched window's geometry to Config once the window has stopped moving. The constructor
 * parents the keeper to the window and installs it as an event filter. Each Move or Resize
 * restarts a single-shot timer, so a drag produces one write after it ends.
 */
#include "mainwindow/windowrectkeeper.h"

#include <QEvent>

#include "config/config.h"
#include "session/idevicemanage.h"

WindowRectKeeper::WindowRectKeeper(QWidget *window, const QString &serial)
    : QObject(window)
    , m_window(window)
    , m_serial(serial)
{
    m_settle.setSingleShot(true);
    m_settle.setInterval(kSettleMs);
    connect(&m_settle, &QTimer::timeout, this, &WindowRectKeeper::save);
    window->installEventFilter(this);
}

bool WindowRectKeeper::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
        // A restart pushes the deadline back by kSettleMs from the latest event.
        m_settle.start();
    }
    return QObject::eventFilter(watched, event);
}

void WindowRectKeeper::save()
{
    // As the window's close handler: only while its session is there.
    if (!m_window || !m_window->isVisible() || m_window->isFullScreen() || m_window->isMinimized()
        || !orvex::IDeviceManage::instance().device(m_serial)) {
        return;
    }
    Config::instance().setWindowRect(m_serial, m_window->geometry());
}
