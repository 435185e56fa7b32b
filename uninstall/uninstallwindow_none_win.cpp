// Builds of the uninstaller without its skinned window: the removal job and
// the start-up are complete, but nothing asks the user to confirm, so nothing
// is removed. The windowed build replaces this file with the window's own
// implementation of RunUninstallWindow.
#include "uninstallwindow.h"

int RunUninstallWindow(UninstallTask& task)
{
    (void)task;
    return 2;
}
