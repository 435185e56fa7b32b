// The windowed installation: the installer window runs the message loop
// until it closes.
#include "window/installerwindow.h"

#include "window/mainwindow.h"

int RunInstallerWindow(InstallTask& task, const std::wstring& proposedDir)
{
    MainWindow window(task, proposedDir);
    if (!window.Create())
        return 1;
    ShowWindow(window.window().hwnd(), SW_SHOW);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    // Closed during the installation: the worker is called off and ends
    // before the program goes on to let go of what it uses.
    if (!task.IsDone())
        task.CancelAndWait();
    // An installation that ended without installing says so here too.
    const InstallOutcome outcome = task.Outcome();
    return outcome == InstallOutcome::Running || outcome == InstallOutcome::Installed ? 0
                                                                                    : UnattendedExitCode(outcome);
}
