#include "video/displayawake.h"

#include <windows.h>

namespace DisplayAwake {

void setKeepDisplayOn(bool on)
{
    if (on) {
        SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED);
    } else {
        SetThreadExecutionState(ES_CONTINUOUS);
    }
}

} // namespace DisplayAwake
