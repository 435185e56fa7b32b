#include "tools/magneticwidget.h"

#include <QEvent>
#include <QMoveEvent>
#include <QRect>

#include <cstdlib>

namespace {

bool near(int a, int b)
{
    return std::abs(a - b) < MagneticWidget::SNAP_DISTANCE;
}

// Edges as coordinates: right and bottom lie just past the last pixel, so a
// window placed at the host's right edge touches it without overlapping.
int rightEdge(const QRect &r)
{
    return r.x() + r.width();
}
int bottomEdge(const QRect &r)
{
    return r.y() + r.height();
}

} // namespace

MagneticWidget::MagneticWidget(QWidget *host, DockSides allowedSides)
    : QWidget(host), m_allowedSides(allowedSides), m_host(host)
{
    setWindowFlags(windowFlags() | Qt::Tool);
    if (host) {
        host->installEventFilter(this);
    }
}

MagneticWidget::~MagneticWidget()
{
    if (m_host) {
        m_host->removeEventFilter(this);
    }
}

void MagneticWidget::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    if (!m_host) {
        return;
    }
    // Both windows by their outer rectangles: pos() and move() are the
    // frame's, so the sizes must be the frame's too (a framed host's client
    // size would put the tool window over the host's right border and its
    // bottom edge up by the caption's height).
    const QRect p = m_host->frameGeometry();
    const QRect t = frameGeometry();
    const int sd = SNAP_DISTANCE;
    QPoint target = pos();
    m_docked = false;

    // Horizontal sides first, then vertical; a later passing test wins on its axis.
    if (m_allowedSides.testFlag(DS_INSIDE_LEFT) && p.intersects(t) && near(p.left(), t.left())) {
        target.setX(p.left());
        m_docked = true;
        m_dockSide = DS_INSIDE_LEFT;
    }
    if (m_allowedSides.testFlag(DS_OUTSIDE_RIGHT) && p.intersects(t.translated(-sd, 0))
        && near(rightEdge(p), t.left())) {
        target.setX(rightEdge(p));
        m_docked = true;
        m_dockSide = DS_OUTSIDE_RIGHT;
    }
    if (m_allowedSides.testFlag(DS_OUTSIDE_LEFT) && p.intersects(t.translated(sd, 0))
        && near(p.left(), rightEdge(t))) {
        target.setX(p.left() - t.width());
        m_docked = true;
        m_dockSide = DS_OUTSIDE_LEFT;
    }
    if (m_allowedSides.testFlag(DS_INSIDE_RIGHT) && p.intersects(t) && near(rightEdge(p), rightEdge(t))) {
        target.setX(rightEdge(p) - t.width());
        m_docked = true;
        m_dockSide = DS_INSIDE_RIGHT;
    }
    if (m_allowedSides.testFlag(DS_INSIDE_TOP) && p.intersects(t) && near(p.top(), t.top())) {
        target.setY(p.top());
        m_docked = true;
        m_dockSide = DS_INSIDE_TOP;
    }
    if (m_allowedSides.testFlag(DS_OUTSIDE_TOP) && p.intersects(t.translated(0, sd))
        && near(p.top(), bottomEdge(t))) {
        target.setY(p.top() - t.height());
        m_docked = true;
        m_dockSide = DS_OUTSIDE_TOP;
    }
    if (m_allowedSides.testFlag(DS_OUTSIDE_BOTTOM) && p.intersects(t.translated(0, -sd))
        && near(bottomEdge(p), t.top())) {
        target.setY(bottomEdge(p));
        m_docked = true;
        m_dockSide = DS_OUTSIDE_BOTTOM;
    }
    if (m_allowedSides.testFlag(DS_INSIDE_BOTTOM) && p.intersects(t) && near(bottomEdge(p), bottomEdge(t))) {
        target.setY(bottomEdge(p) - t.height());
        m_docked = true;
        m_dockSide = DS_INSIDE_BOTTOM;
    }

    if (m_docked) {
        m_relativePos = m_host->pos() - pos();
    }
    if (target != pos()) {
        move(target); // comes back here with the window in place and settles the relative position
    }
}

bool MagneticWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_host || !event || !m_host) {
        return QWidget::eventFilter(watched, event);
    }
    switch (event->type()) {
    case QEvent::Resize:
        if (m_docked) {
            placeBySide();
        }
        break;
    case QEvent::Move:
        if (m_docked) {
            move(m_host->pos() - m_relativePos);
        }
        break;
    case QEvent::Show:
    case QEvent::FocusIn:
    case QEvent::WindowActivate:
        if (m_docked) {
            show();
            raise();
        }
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void MagneticWidget::placeBySide()
{
    // The host's outer rectangle at its new size (a resize event comes after
    // the geometry has changed) and this window's outer size.
    const QRect p = m_host->frameGeometry();
    const QSize own = frameGeometry().size();
    const QPoint r = m_relativePos;
    QPoint target;
    switch (m_dockSide) {
    case DS_OUTSIDE_LEFT:
        target = QPoint(p.left() - own.width(), p.top() - r.y());
        break;
    case DS_OUTSIDE_TOP:
        target = QPoint(p.left() - r.x(), p.top() - own.height());
        break;
    case DS_OUTSIDE_RIGHT:
        target = QPoint(rightEdge(p), p.top() - r.y());
        break;
    case DS_OUTSIDE_BOTTOM:
        target = QPoint(p.left() - r.x(), p.top() + p.height());
        break;
    case DS_INSIDE_LEFT:
        target = QPoint(p.left(), p.top() - r.y());
        break;
    case DS_INSIDE_TOP:
        target = QPoint(p.left() - r.x(), p.top());
        break;
    case DS_INSIDE_RIGHT:
        target = QPoint(rightEdge(p) - own.width(), p.top() - r.y());
        break;
    case DS_INSIDE_BOTTOM:
        target = QPoint(p.left() - r.x(), bottomEdge(p) - own.height());
        break;
    }
    move(target);
}
