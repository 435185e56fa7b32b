// X11 cursor confinement. The pointer-barrier implementation arrives with the
// control path; until then confinement requests are accepted and ignored.
#include "mousetap.h"

namespace {
class X11MouseTap : public MouseTap
{
public:
    void initCapture() override {}
    void quitCapture() override {}
    void confineCursor(const QRect, bool) override {}
};
} // namespace

MouseTap *MouseTap::instance()
{
    static X11MouseTap tap;
    return &tap;
}
