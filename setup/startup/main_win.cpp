// Entry point of the setup program: log, COM and GDI+ start-up, the command
// line, the single-instance rule, and the choice between the unattended
// installation and the installer window.
#include "window/installerwindow.h"
#include "install/installrules.h"
#include "install/installtask.h"
#include "startup/options.h"
#include "startup/setuplog.h"
#include "system/dllsearch.h"
#include "system/logsink.h"
#include "system/pathutil.h"
#include "description/setupresource.h"
#include "system/textconv.h"
#include "system/winservices.h"

#include <windows.h>
#include <commctrl.h>
#include <gdiplus.h>
#include <objbase.h>

#include <string>

namespace {

const wchar_t kInstanceMutexPrefix[] = L"Global\\{8FEC8A5B-E740-4D1E-9A14-ED8A2BA65C11}";

// The unattended installation: no window and no question. The folder still
// must not be a drive or system root, since the installer terminates every
// program inside it and takes its rights over.
int installUnattended(InstallTask& task, const std::wstring& installDir)
{
    CreateDirectoryChain(installDir);
    if (!InstallTask::IsUsableInstallDir(installDir)) {
        LogLine(L"Refused install folder: " + installDir);
        return kExitRefusedFolder;
    }
    // The autostart box starts checked and nobody unticked it.
    const bool autostart = true;
    task.StartInstall(installDir, autostart, autostart);
    task.WaitUntilDone(100);
    // Whoever ran the setup program silently learns from the exit code (and
    // the log) whether the product is there.
    const int code = UnattendedExitCode(task.Outcome());
    if (code != kExitInstalled)
        LogLine(L"Not installed (exit code " + std::to_wstring(code) + L"): " + InstallFailureReason(task.Outcome()));
    return code;
}

void logToFile(const std::wstring& line)
{
    LogLine(line);
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR commandLine, int)
{
    // Before anything else can load a DLL: nothing from the folder this
    // program was started from.
    const bool dllSearchRestricted = RestrictDllSearchToSystem32();

    const std::wstring logPath = DefaultLogPath();
    if (!logPath.empty())
        OpenLog(logPath);
    LogLine(L"Installer started");
    if (!dllSearchRestricted)
        LogLine(L"DLL search could not be limited to the system folder");
    SetSetupLogSink(&logToFile);

    CoInitialize(nullptr);

    const wchar_t* args = commandLine ? commandLine : L"";
    const OptionMap options = ParseOptions(WideToUtf8(args));

    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof(controls);
    controls.dwICC = ICC_BAR_CLASSES | ICC_COOL_CLASSES;
    InitCommonControlsEx(&controls);
    Gdiplus::GdiplusStartupInput gdiplusInput;
    ULONG_PTR gdiplusToken = 0;
    const bool gdiplus = Gdiplus::GdiplusStartup(&gdiplusToken, &gdiplusInput, nullptr) == Gdiplus::Ok;

    InstallTask task;
    ReadSetupDescription(task);  // a malformed description ends the program here
    const std::wstring proposedDir = task.DefaultInstallDir(options);
    const std::wstring& name = SetupConfig::instance().name;

    // One setup program per product at a time; a second start raises the first.
    // The mutex keeps the default security of an elevated process: an empty
    // (null) access list would let any unprivileged program take it over and
    // hold it, or change its rights; both programs always run elevated, so
    // every real instance can still open it.
    HANDLE instance = CreateMutexW(nullptr, TRUE, (std::wstring(kInstanceMutexPrefix) + name).c_str());
    if (instance && GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(instance);
        RaiseFirstInstance(kInstallerWindowClass, name, args);
        if (gdiplus)
            Gdiplus::GdiplusShutdown(gdiplusToken);
        CoUninitialize();
        // A second window start has done its part by raising the first one;
        // a silent one has installed nothing.
        if (!WantsUnattendedInstall(options))
            return 0;
        LogLine(L"Not installed (exit code " + std::to_wstring(kExitAlreadyRunning)
                + L"): another setup program of this product is running");
        return kExitAlreadyRunning;
    }

    int exitCode;
    if (WantsUnattendedInstall(options)) {
        exitCode = installUnattended(task, proposedDir);
        CoUninitialize();
    } else {
        exitCode = RunInstallerWindow(task, proposedDir);
        CoUninitialize();
        if (gdiplus)
            Gdiplus::GdiplusShutdown(gdiplusToken);
    }
    if (instance) {
        ReleaseMutex(instance);
        CloseHandle(instance);
    }
    return exitCode;
}
