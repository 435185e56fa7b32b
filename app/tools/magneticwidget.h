#ifndef MAGNETICWIDGET_H
#define MAGNETICWIDGET_H

#include <QPoint>
#include <QPointer>
#include <QWidget>

// A tool window that snaps to a side of its host window when it is moved
// within 30 px of it, and from then on follows the host as it moves and
// resizes. The host is also the Qt parent; the tool window watches it through
// an event filter. Both windows count by their outer (frame) rectangles, so
// a host with a window-system frame is docked against the frame's edge.
class MagneticWidget : public QWidget
{
    Q_OBJECT
public:
    enum DockSide {
        DS_OUTSIDE_LEFT = 0x1,
        DS_OUTSIDE_TOP = 0x2,
        DS_OUTSIDE_RIGHT = 0x4,
        DS_OUTSIDE_BOTTOM = 0x8,
        DS_INSIDE_LEFT = 0x10,
        DS_INSIDE_TOP = 0x20,
        DS_INSIDE_RIGHT = 0x40,
        DS_INSIDE_BOTTOM = 0x80,
    };
    Q_DECLARE_FLAGS(DockSides, DockSide)

    // Distance below which a side snaps.
    static constexpr int SNAP_DISTANCE = 30;

    MagneticWidget(QWidget *host, DockSides allowedSides);
    ~MagneticWidget() override;

    bool isDocked() const { return m_docked; }
    DockSide dockSide() const { return m_dockSide; }
    // Host position minus this window's position while docked.
    QPoint relativePosition() const { return m_relativePos; }
    DockSides allowedSides() const { return m_allowedSides; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void moveEvent(QMoveEvent *event) override;

private:
    void placeBySide();

    DockSides m_allowedSides;
    QPoint m_relativePos;
    bool m_docked = false;
    QPointer<QWidget> m_host;
    DockSide m_dockSide = DS_OUTSIDE_RIGHT;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(MagneticWidget::DockSides)

#endif // MAGNETICWIDGET_H
