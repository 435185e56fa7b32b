#ifndef INPUTCONVERTBASE_H
#define INPUTCONVERTBASE_H

#include <QObject>
#include <QPointer>
#include <QSize>

class Controller;
class ControlMsg;
class QKeyEvent;
class QMouseEvent;
class QWheelEvent;

// Turns the video window's mouse, wheel and key events into control messages
// for one device. The frame size is the size of the decoded video frame; the
// shown size is the size of the area the frame is drawn in, in the coordinates
// of the event positions. Lives on the GUI thread, as a child of its Controller.
class InputConvertBase : public QObject
{
    Q_OBJECT
public:
    explicit InputConvertBase(Controller *controller);
    ~InputConvertBase() override;

    virtual void handleMouseEvent(const QMouseEvent *from, const QSize &frameSize, const QSize &showSize) = 0;
    virtual void handleWheelEvent(const QWheelEvent *from, const QSize &frameSize, const QSize &showSize) = 0;
    virtual void handleKeyEvent(const QKeyEvent *from, const QSize &frameSize, const QSize &showSize) = 0;
    virtual bool isCustomKeyMapActive();

    // Ends whatever this converter holds down on the phone (fingers, keys),
    // stops its timers and gives the cursor back, while messages can still
    // be sent: for a new map or a closing session.
    virtual void releaseHeldInput();

    // Whether the event is this converter's own mode switch, which is never
    // input for the phone.
    virtual bool isModeSwitch(const QKeyEvent *from) const;
    virtual bool isModeSwitch(const QMouseEvent *from) const;

    // While set, the events handled are repeated from another phone's window
    // (group control): they drive this phone's fingers and keys as the user's
    // own would, but never switch the mode or take, free, hide or move the
    // cursor, which belong to the window the user is in.
    void setReplaying(bool replaying) { m_replaying = replaying; }

signals:
    // Asks the video window to confine (true) or free (false) the cursor.
    void grabCursor(bool grab);

protected:
    // Hands the message to the controller's queue; discards it when the
    // controller is gone. Takes ownership of msg.
    void sendControlMsg(ControlMsg *msg);

    QPointer<Controller> m_controller;
    // How many automatic repeats the current key has produced so far.
    qint32 m_repeat = 0;
    bool m_replaying = false;
};

#endif // INPUTCONVERTBASE_H
