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
        // Qt's inclusive right and bottom become Windows' exclusive edges.
        RECT clip;
        clip.left = rect.left();
        clip.top = rect.top();
        clip.right = rect.right();
        clip.bottom = rect.bottom();
        ClipCursor(&clip);
    }
};

} // namespace

MouseTap *MouseTap::instance()
{
    static WinMouseTap tap;
    return &tap;
}
