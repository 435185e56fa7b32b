// Builds of the setup program without the skinned installer window: only the
// unattended installation is available. The windowed build replaces this
// file with the window's own implementation of RunInstallerWindow.
#include "installerwindow.h"

#include "setuplog.h"

#include <windows.h>

int RunInstallerWindow(InstallTask& task, const std::wstring& proposedDir)
{
    (void)task;
    (void)proposedDir;
    LogLine(L"This build has no installer window; start it with /S for an unattended installation");
    return 2;
}
