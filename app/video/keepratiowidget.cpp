/*
 * Places one reparented content widget inside this container at the stored ratio; setContent,
 * setAspectRatio and every resize end in adjustContent, which takes the geometry from contentRect.
 */
#include "video/keepratiowidget.h"

#include <QResizeEvent>

#include <cmath>

KeepRatioWidget::KeepRatioWidget(QWidget *parent)
    : QWidget(parent)
{
}

void KeepRatioWidget::setContent(QWidget *widget)
{
    if (!widget) {
        return;
    }
    widget->setParent(this);
    m_content = widget;
    adjustContent();
}

void KeepRatioWidget::setAspectRatio(float ratio)
{
    // An unchanged ratio, within float noise, skips the relayout.
    if (std::fabs(m_widthHeightRatio - ratio) < 1e-6f) {
        return;
    }
    m_widthHeightRatio = ratio;
    adjustContent();
}

QSize KeepRatioWidget::contentSize() const
{
    if (!m_content || m_widthHeightRatio < 0.0f) {
        return QSize();
    }
    return m_content->size();
}

QRect KeepRatioWidget::contentRect(const QSize &container, float ratio)
{
    const int w = container.width();
    const int h = container.height();
    // Wider than tall: full width, centred vertically. Example: a 1000x800 container at ratio 2.0
    // gives height 500 at y 150.
    if (ratio > 1.0f) {
        const int height = int(w / ratio);
        return QRect(0, (h - height) / 2, w, height);
    }
    // Tall or square: full height, centred horizontally; 1000x800 at ratio 0.5 gives width 400 at
    // x 300. A zero or negative ratio falls through to the whole container.
    if (ratio > 0.0f) {
        const int width = int(h * ratio);
        return QRect((w - width) / 2, 0, width, h);
    }
    return QRect(0, 0, w, h);
}

void KeepRatioWidget::resizeEvent(QResizeEvent *event)
{
    Q_UNUSED(event)
    adjustContent();
}

void KeepRatioWidget::adjustContent()
{
    if (m_content) {
        m_content->setGeometry(contentRect(size(), m_widthHeightRatio));
    }
}
