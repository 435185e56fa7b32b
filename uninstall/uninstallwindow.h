// The uninstaller's window: confirmation, progress and finish pages. The
// entry point hands over to it once the single-instance and relaunch steps
// are done.
#pragma once

#include "uninstalltask.h"

// Window class shared with the setup program; a second start finds the
// running uninstaller by it and the product name.
constexpr wchar_t kUninstallWindowClass[] = L"vokrin_widget_window";

// Creates and shows the uninstaller window for `task` and runs the message
// loop until it closes. Returns the process exit code.
int RunUninstallWindow(UninstallTask& task);
