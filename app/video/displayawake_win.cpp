#include "video/displayawake.h"

#include <windows.h>

namespace DisplayAwake {

// The request belongs to the calling thread; every call comes from the GUI
// thread, so the end call ends the start call's request.
void setSystemRequest(bool on)
{
    if (on) {
        SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED);
    } else {
        SetThreadExecutionState(ES_CONTINUOUS);
    }
}

} // namespace DisplayAwake
