// The interactive side of the setup program: the installer window with its
// welcome, progress and finish pages. The entry point hands over to it when
// no unattended installation was asked for.
#pragma once

#include "install/installtask.h"

#include <string>

// Window class of the installer window; a second start of the setup program
// finds the first one by this class and the product name.
constexpr wchar_t kInstallerWindowClass[] = L"vokrin_widget_window";

// Creates and shows the installer window for `task`, proposing
// `proposedDir`, and runs the message loop until the window closes.
// Returns the process exit code.
int RunInstallerWindow(InstallTask& task, const std::wstring& proposedDir);
