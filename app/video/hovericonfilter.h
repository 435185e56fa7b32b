#ifndef HOVERICONFILTER_H
#define HOVERICONFILTER_H

#include <QIcon>
#include <QObject>

// Swaps a button's icon while the pointer is over it. Installed as the
// button's event filter and owned by it; a null icon is never set.
class HoverIconFilter : public QObject
{
    Q_OBJECT
public:
    HoverIconFilter(const QIcon &normal, const QIcon &hover, QObject *parent);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QIcon m_normal;
    QIcon m_hover;
};

#endif // HOVERICONFILTER_H
