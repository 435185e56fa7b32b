// Windows cursor confinement through ClipCursor. The confinement is held by
// Windows itself until it is freed or replaced. GUI thread only.
#include "control/mousetap.h"

#include <windows.h>

namespace {

class WinMouseTap : public MouseTap
{
public:
    void initCapture() override {}
    void quitCapture() override {}

    void confineCursor(const QRect rect, bool enabled) override
    {
        if (!enabled) {
            ClipCursor(nullptr);
            return;
        }
        if (rect.isEmpty()) {
            return;
        }
        // Windows' right and bottom edges are exclusive, Qt's inclusive: one
        // past Qt's edge keeps the last column and row inside the confinement.
        RECT clip;
        clip.left = rect.left();
        clip.top = rect.top();
        clip.right = rect.right() + 1;
        clip.bottom = rect.bottom() + 1;
        ClipCursor(&clip);
    }
};

} // namespace

MouseTap *MouseTap::instance()
{
    static WinMouseTap tap;
    return &tap;
}
