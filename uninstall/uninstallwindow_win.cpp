// The uninstaller window runs the message loop until it closes.
#include "uninstallwindow.h"

#include "mainwindow.h"

int RunUninstallWindow(UninstallTask& task)
{
    MainWindow window(task);
    if (!window.Create())
        return 1;
    ShowWindow(window.window().hwnd(), SW_SHOW);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}
