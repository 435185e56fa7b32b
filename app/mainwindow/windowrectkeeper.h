#ifndef WINDOWRECTKEEPER_H
#define WINDOWRECTKEEPER_H

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

// Writes a video window's place and size to userdata.ini (the device's
// WindowRect keys) whenever the user moves or resizes it, so that a crash or
// a kill does not lose it. Moves come in bursts while a window is dragged:
// the rectangle is written once the window has been still for a moment.
// Full-screen and minimised states are not a place of their own and are not
// written. Lives as the window's child; GUI thread only.
class WindowRectKeeper : public QObject
{
    Q_OBJECT
public:
    // Watches `window`, which shows the device `serial`.
    WindowRectKeeper(QWidget *window, const QString &serial);

    // How long a window must stay still before its rectangle is written.
    static constexpr int kSettleMs = 300;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void save();

    QPointer<QWidget> m_window;
    QString m_serial;
    QTimer m_settle;
};

#endif // WINDOWRECTKEEPER_H
