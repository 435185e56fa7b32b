#include "startup/quitsignals.h"

// Windows ends GUI programs through window messages (WM_CLOSE / WM_ENDSESSION),
// which Qt already turns into a normal quit.
void QuitSignals::install() {}
