#ifndef MOUSETAP_H
#define MOUSETAP_H

#include <QRect>

// Confines the system cursor to a screen rectangle while a key map's mouse-look
// mode is active. One implementation per platform; GUI thread only.
class MouseTap
{
public:
    static MouseTap *instance();

    virtual void initCapture() = 0;
    virtual void quitCapture() = 0;
    // rect is in global screen pixels; enabled=false frees the cursor.
    virtual void confineCursor(const QRect rect, bool enabled) = 0;
    virtual ~MouseTap() = default;

protected:
    MouseTap() = default;
};

#endif // MOUSETAP_H
