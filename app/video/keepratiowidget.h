#ifndef KEEPRATIOWIDGET_H
#define KEEPRATIOWIDGET_H

#include <QPointer>
#include <QWidget>

// Holds one content widget and lays it out at a fixed width-to-height ratio,
// centred, with the rest of the container left empty (the letterbox). A
// negative ratio lets the content fill the container.
class KeepRatioWidget : public QWidget
{
    Q_OBJECT
public:
    explicit KeepRatioWidget(QWidget *parent = nullptr);

    void setContent(QWidget *widget);
    void setAspectRatio(float ratio);
    float aspectRatio() const { return m_widthHeightRatio; }
    // Invalid without content or without a ratio; else the content's size.
    QSize contentSize() const;

    // Where the content goes for a container size and ratio.
    static QRect contentRect(const QSize &container, float ratio);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void adjustContent();

    float m_widthHeightRatio = -1.0f;
    QPointer<QWidget> m_content;
};

#endif // KEEPRATIOWIDGET_H
