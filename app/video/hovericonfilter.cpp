/*
 * Swaps a watched button's icon on Enter and Leave events, then passes every event on so the
 * button still gets its hover styling and clicks.
 */
#include "video/hovericonfilter.h"

#include <QAbstractButton>
#include <QEvent>

HoverIconFilter::HoverIconFilter(const QIcon &normal, const QIcon &hover, QObject *parent)
    : QObject(parent)
    , m_normal(normal)
    , m_hover(hover)
{
}

bool HoverIconFilter::eventFilter(QObject *watched, QEvent *event)
{
    auto *button = qobject_cast<QAbstractButton *>(watched);
    if (button) {
        const QIcon *icon = nullptr;
        if (event->type() == QEvent::Enter) {
            icon = &m_hover;
        } else if (event->type() == QEvent::Leave) {
            icon = &m_normal;
        }
        if (icon && !icon->isNull()) {
            button->setIcon(*icon);
        }
    }
    // Never consumes the event: the base filter returns false, so the button itself still receives
    // Enter and Leave.
    return QObject::eventFilter(watched, event);
}
