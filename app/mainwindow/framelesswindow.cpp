// Dialog: moving the frameless main window by its body and resizing it by its edges.
#include "mainwindow/dialog.h"

#include <QCursor>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>

namespace {
const int kBorderWidth = 10;
} // namespace

int Dialog::edgesAt(const QPoint &pos) const
{
    int edges = EdgeNone;
    if (pos.x() <= kBorderWidth) {
        edges |= EdgeLeft;
    } else if (pos.x() >= width() - kBorderWidth) {
        edges |= EdgeRight;
    }
    if (pos.y() <= kBorderWidth) {
        edges |= EdgeTop;
    } else if (pos.y() >= height() - kBorderWidth) {
        edges |= EdgeBottom;
    }
    return edges;
}

// The resize handles lie in the window's transparent margin, beside its card.
// Windows (and Wine after it) passes clicks on fully transparent pixels of a
// translucent window through to whatever lies below, which would leave only
// the handles the card's shadow happens to cover alive. Covered with the
// faintest alpha there is, the band stays invisible but takes the clicks.
void Dialog::paintEvent(QPaintEvent *event)
{
    const QRect inner(kBorderWidth + 1, kBorderWidth + 1, width() - 2 * kBorderWidth - 1,
                      height() - 2 * kBorderWidth - 1);
    QPainter painter(this);
    for (const QRect &r : QRegion(rect()).subtracted(QRegion(inner))) {
        painter.fillRect(r, QColor(0, 0, 0, 1));
    }
    painter.end();
    QWidget::paintEvent(event);
}

void Dialog::updateEdgeCursor(int edges)
{
    if ((edges == (EdgeLeft | EdgeTop)) || (edges == (EdgeRight | EdgeBottom))) {
        setCursor(Qt::SizeFDiagCursor);
    } else if ((edges == (EdgeRight | EdgeTop)) || (edges == (EdgeLeft | EdgeBottom))) {
        setCursor(Qt::SizeBDiagCursor);
    } else if (edges & (EdgeLeft | EdgeRight)) {
        setCursor(Qt::SizeHorCursor);
    } else if (edges & (EdgeTop | EdgeBottom)) {
        setCursor(Qt::SizeVerCursor);
    } else {
        setCursor(Qt::ArrowCursor);
    }
}

void Dialog::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_pressGlobal = event->globalPos();
    m_edges = edgesAt(event->pos());
    if (m_edges != EdgeNone) {
        m_resizing = true;
        m_pressGeometry = geometry();
        updateEdgeCursor(m_edges);
    } else {
        m_moving = true;
        m_windowTopLeft = frameGeometry().topLeft();
        setCursor(Qt::ArrowCursor);
    }
    event->accept();
}

void Dialog::mouseMoveEvent(QMouseEvent *event)
{
    if (m_resizing) {
        const int dx = event->globalPos().x() - m_pressGlobal.x();
        const int dy = event->globalPos().y() - m_pressGlobal.y();
        QRect g = m_pressGeometry;
        bool shrunk = false;
        if (m_edges & EdgeLeft) {
            if (g.width() - dx >= minimumWidth()) {
                g.setLeft(g.left() + dx);
            }
            shrunk |= dx > 0;
        }
        if (m_edges & EdgeRight) {
            g.setWidth(qMax(minimumWidth(), m_pressGeometry.width() + dx));
            shrunk |= dx < 0;
        }
        if (m_edges & EdgeTop) {
            if (g.height() - dy >= minimumHeight()) {
                g.setTop(g.top() + dy);
            }
            shrunk |= dy > 0;
        }
        if (m_edges & EdgeBottom) {
            g.setHeight(qMax(minimumHeight(), m_pressGeometry.height() + dy));
            shrunk |= dy < 0;
        }
        setGeometry(g);
        if (shrunk) {
            // Shrinking is measured from where the window now stands.
            m_pressGlobal = event->globalPos();
            m_pressGeometry = geometry();
        }
    } else if (m_moving) {
        move(m_windowTopLeft + (event->globalPos() - m_pressGlobal));
    } else if (event->buttons() == Qt::NoButton) {
        updateEdgeCursor(edgesAt(event->pos()));
    }
    QWidget::mouseMoveEvent(event);
}

void Dialog::mouseReleaseEvent(QMouseEvent *event)
{
    m_moving = false;
    m_resizing = false;
    m_edges = EdgeNone;
    setCursor(Qt::ArrowCursor);
    QWidget::mouseReleaseEvent(event);
}

void Dialog::enterEvent(QEvent *event)
{
    updateEdgeCursor(edgesAt(mapFromGlobal(QCursor::pos())));
    QWidget::enterEvent(event);
}
