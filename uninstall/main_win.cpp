// Entry point of the uninstaller: COM and GDI+ start-up, the single-instance
// rule, the relaunch from a temporary copy (a program cannot delete the folder
// it runs from), then the window.
#include "tempcopy.h"
#include "uninstallrules.h"
#include "uninstalltask.h"
#include "uninstallwindow.h"
#include "system/pathutil.h"
#include "description/setupresource.h"
#include "system/dllsearch.h"
#include "system/winservices.h"

#include <windows.h>
#include <commctrl.h>
#include <gdiplus.h>
#include <objbase.h>

#include <string>

namespace {

const wchar_t kInstanceMutexPrefix[] = L"Global\\{A7E16560-0455-4FF3-A4BC-A2FF82A6B5D0}Uninstall_";

// InitCommonControlsEx from the common controls the manifest names, loaded
// once the search is restricted.
void initCommonControls()
{
    HMODULE controls = LoadLibraryW(L"comctl32.dll");
    if (!controls)
        return;
    using InitFn = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
    const auto init = reinterpret_cast<InitFn>(reinterpret_cast<void*>(GetProcAddress(controls, "InitCommonControlsEx")));
    if (!init)
        return;
    INITCOMMONCONTROLSEX settings{};
    settings.dwSize = sizeof(settings);
    settings.dwICC = ICC_BAR_CLASSES | ICC_COOL_CLASSES;
    init(&settings);
}

// Starts a copy of this program from a new folder that only administrators
// can change (a copy in the user's temporary folder could be swapped, or
// get a DLL put beside it, before it runs as administrator). True when the
// copy runs (this instance then ends).
bool relaunchFromTemp(HANDLE& instance)
{
    wchar_t self[MAX_PATH + 1] = {};
    wchar_t temp[MAX_PATH + 1] = {};
    if (!GetModuleFileNameW(nullptr, self, MAX_PATH))
        return false;
    // Already a temporary copy (or run from a temporary folder): stay.
    if (!TempCopyFolderOf(self).empty() || (GetTempPathW(MAX_PATH, temp) && IsInsideFolder(temp, self)))
        return false;
    TempCopy copy;
    if (!copy.Make(self))
        return false;
    if (instance) {
        CloseHandle(instance);
        instance = nullptr;
    }
    std::wstring folder = self;
    folder = folder.substr(0, folder.rfind(L'\\') + 1);
    // The copy stays locked until it has started; it is released when
    // `copy` goes, after the start.
    if (LaunchProgram(copy.program(), TempCopyArguments(folder), 0, true))
        return true;
    copy.Discard();
    return false;
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int)
{
    // The program runs as administrator from a folder the user may be able
    // to write (the install folder, or a copy's): a DLL looked for by name
    // must come from System32 only. Everything it imports at start-up is a
    // DLL that Windows always takes from System32; the others load after this.
    RestrictDllSearchToSystem32();
    CoInitialize(nullptr);
    initCommonControls();
    Gdiplus::GdiplusStartupInput gdiplusInput;
    ULONG_PTR gdiplusToken = 0;
    const bool gdiplus = Gdiplus::GdiplusStartup(&gdiplusToken, &gdiplusInput, nullptr) == Gdiplus::Ok;
    auto shutdown = [&] {
        CoUninitialize();
        if (gdiplus)
            Gdiplus::GdiplusShutdown(gdiplusToken);
    };

    const wchar_t* commandLine = GetCommandLineW();
    UninstallTask task(commandLine);
    ReadSetupDescription(task);  // a malformed description ends the program here
    const std::wstring& name = SetupConfig::instance().name;

    // The mutex keeps the default security of an elevated process: an empty
    // (null) access list would let any unprivileged program take it over and
    // hold it, or change its rights; both programs always run elevated, so
    // every real instance can still open it.
    HANDLE instance = CreateMutexW(nullptr, TRUE, (std::wstring(kInstanceMutexPrefix) + name).c_str());
    if (instance && GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(instance);
        RaiseFirstInstance(kUninstallWindowClass, name, commandLine);
        shutdown();
        return 0;
    }

    if (std::wstring(commandLine).find(kTempUninstallSwitch) == std::wstring::npos && relaunchFromTemp(instance)) {
        shutdown();
        return 0;
    }

    const int exitCode = RunUninstallWindow(task);
    // The window may close while the removal runs: its worker ends before
    // what it uses goes.
    task.Stop();
    shutdown();
    if (instance) {
        ReleaseMutex(instance);
        CloseHandle(instance);
    }
    return exitCode;
}
