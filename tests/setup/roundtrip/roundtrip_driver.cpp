// Installs the round-trip product with the real setup program and removes it
// again with the real uninstaller, both driven by clicks posted to their
// windows. At each step the test script acts (prefix snapshot, screenshots):
// the driver writes "<step>.ready" (with the window rectangle) into the
// exchange folder and waits for "<step>.done".
//   roundtrip_driver <installer.exe> <uninstall.exe> <exchange folder>
// Exit code 0 when the whole round trip behaved; the reasons of a failure
// are printed.
#include "gui/guidriver.h"

#include <shlobj.h>
#include <tlhelp32.h>

#include <string>
#include <tuple>

using namespace guidriver;

namespace {

const wchar_t kProduct[] = L"Mirovia RT";
const wchar_t kVendor[] = L"Mirovia RT Vendor";
const wchar_t kUninstallKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Mirovia RT";
const wchar_t kRunKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

std::wstring ShellFolder(int csidl)
{
    wchar_t buffer[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buffer);
    return buffer;
}

bool KeyExists(HKEY root, const wchar_t* path, REGSAM view)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path, 0, KEY_READ | view, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

std::wstring MultiString(HKEY root, const wchar_t* path, const wchar_t* name)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return std::wstring();
    std::wstring data(32768, L'\0');
    DWORD size = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    if (RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&data[0]), &size) != ERROR_SUCCESS)
        size = 0;
    RegCloseKey(key);
    data.resize(size / sizeof(wchar_t));
    return data;  // the strings with their zeros in between
}

std::wstring ProcessImage(DWORD pid)
{
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process)
        return std::wstring();
    wchar_t path[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    if (!QueryFullProcessImageNameW(process, 0, path, &size))
        path[0] = 0;
    CloseHandle(process);
    return path;
}

std::wstring Lower(std::wstring text)
{
    CharLowerBuffW(&text[0], static_cast<DWORD>(text.size()));
    return text;
}

HWND ProductWindow()
{
    HWND hwnd = FindWindowW(kWindowClass, kProduct);
    return hwnd && IsWindowVisible(hwnd) ? hwnd : nullptr;
}

// The message box over `owner`'s process; confirms it.
bool ConfirmBox(const char* what)
{
    HWND box = nullptr;
    if (!WaitFor([&] { return (box = FindWindowW(kWindowClass, L"提示")) && IsWindowVisible(box); }, 30000)) {
        Fail(what);
        return false;
    }
    Sleep(200);  // the box takes its clicks once its loop runs
    Click(box, 236 + 60, 115 + 18);
    if (!WaitFor([&] { return !IsWindow(box); }, 20000)) {
        Fail("confirming does not close the message box");
        return false;
    }
    return true;
}

struct Footprint
{
    std::wstring installDir, vendorDir, desktopLink, group, groupParent;
};

// Every item the installation leaves behind, present or absent.
void CheckFootprint(const Footprint& f, bool present)
{
    auto expect = [present](bool there, const char* what) {
        if (there != present) {
            char line[200];
            std::snprintf(line, sizeof(line), "%s is %s", what, there ? "still there" : "missing");
            Fail(line);
        }
    };
    expect(Exists(f.installDir), "the install folder");
    expect(Exists(f.installDir + L"\\mirovia.exe"), "the main program");
    expect(Exists(f.desktopLink), "the desktop shortcut");
    expect(Exists(f.group + L"\\Mirovia RT.lnk"), "the start-menu shortcut");
    expect(Exists(f.group + L"\\卸载.lnk"), "the start-menu uninstall shortcut");
    expect(Exists(f.group), "the start-menu group");
    expect(ValueExists(HKEY_CURRENT_USER, kRunKey, L"MiroviaRT"), "the autostart value");
    expect(ValueExists(HKEY_CURRENT_USER, kRunKey, L"MiroviaRTQuiet"), "the second autostart value");
    expect(ValueExists(HKEY_LOCAL_MACHINE, kUninstallKey, L"UninstallString", KEY_WOW64_32KEY),
           "the uninstall entry (32-bit view)");
    expect(KeyExists(HKEY_CURRENT_USER, L"Software\\Mirovia RT", 0), "the product's own registry key");
    expect(Exists(f.vendorDir), "the vendor folder around the install folder");
    if (!present) {
        for (auto [root, view, what] : {std::make_tuple(HKEY_LOCAL_MACHINE, REGSAM(KEY_WOW64_32KEY), "32-bit"),
                                        std::make_tuple(HKEY_LOCAL_MACHINE, REGSAM(KEY_WOW64_64KEY), "64-bit"),
                                        std::make_tuple(HKEY_CURRENT_USER, REGSAM(0), "user")}) {
            if (KeyExists(root, kUninstallKey, view)) {
                char line[120];
                std::snprintf(line, sizeof(line), "an uninstall key is left (%s)", what);
                Fail(line);
            }
        }
    }
    // The vendor folder holds a shortcut of another product: it stays.
    if (!Exists(f.groupParent + L"\\Other.lnk"))
        Fail("the other product's shortcut beside the group is gone");
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 4) {
        std::printf("usage: roundtrip_driver <installer.exe> <uninstall.exe> <exchange folder>\n");
        return 2;
    }
    const std::wstring installer = argv[1];
    const std::wstring uninstaller = argv[2];
    Exchange() = argv[3];

    Footprint f;
    f.vendorDir = ShellFolder(CSIDL_LOCAL_APPDATA) + L"\\" + kVendor;
    f.installDir = f.vendorDir + L"\\" + kProduct;
    f.desktopLink = ShellFolder(CSIDL_COMMON_DESKTOPDIRECTORY) + L"\\" + kProduct + L".lnk";
    f.groupParent = ShellFolder(CSIDL_COMMON_PROGRAMS) + L"\\" + kVendor;
    f.group = f.groupParent + L"\\" + kProduct;
    const std::wstring log = ShellFolder(CSIDL_APPDATA) + L"\\installer.log";

    // Another product's shortcut in the same vendor folder, made before the
    // snapshot: the removal must leave it and its folder alone.
    CreateDirectoryW(f.groupParent.c_str(), nullptr);
    HANDLE other = CreateFileW((f.groupParent + L"\\Other.lnk").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               0, nullptr);
    CloseHandle(other);
    if (!Step(L"before"))
        return 1;

    // Installation through the installer window: install, then close.
    PROCESS_INFORMATION setup = Start(installer, L"");
    if (!setup.hProcess) {
        Fail("the installer did not start");
        return 1;
    }
    HWND hwnd = nullptr;
    if (!WaitFor([&] { return (hwnd = ProductWindow()) != nullptr; }, 60000)) {
        Fail("no installer window");
        TerminateProcess(setup.hProcess, 1);
        return 1;
    }
    Click(hwnd, 430 + 110, 440 + 30);
    if (!WaitFor([&] { return LogHas(log, L"thread2..."); }, 180000))
        Fail("the installation does not finish");
    Sleep(1000);  // the installer turns to its finish page
    Click(hwnd, 1026 + 12, 10 + 12);
    ConfirmBox("closing the installer asks nothing");
    if (WaitForSingleObject(setup.hProcess, 30000) != WAIT_OBJECT_0) {
        Fail("the installer does not end");
        TerminateProcess(setup.hProcess, 1);
    }
    CloseHandle(setup.hProcess);
    CheckFootprint(f, true);
    if (Failures())
        return 1;

    // The real uninstaller replaces the staged stand-in, and the product runs.
    if (!CopyFileW(uninstaller.c_str(), (f.installDir + L"\\uninstall.exe").c_str(), FALSE)) {
        Fail("the real uninstaller cannot be put in place");
        return 1;
    }
    PROCESS_INFORMATION product = Start(f.installDir + L"\\mirovia.exe", L"-stay");
    if (!product.hProcess || !WaitFor([&] { return Exists(f.installDir + L"\\mirovia.exe.started"); }, 30000)) {
        Fail("the product does not run");
        return 1;
    }

    // Started from the install folder, the uninstaller hands over to a copy
    // of itself in the temporary folder and ends.
    PROCESS_INFORMATION first = Start(f.installDir + L"\\uninstall.exe", L"");
    if (!first.hProcess) {
        Fail("the uninstaller did not start");
        return 1;
    }
    if (WaitForSingleObject(first.hProcess, 60000) != WAIT_OBJECT_0)
        Fail("the uninstaller started from the install folder does not end");
    CloseHandle(first.hProcess);
    if (!WaitFor([&] { return (hwnd = ProductWindow()) != nullptr; }, 60000)) {
        Fail("no uninstaller window");
        return 1;
    }
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    const std::wstring copy = ProcessImage(pid);
    // The copy runs from a "kqx" folder of its own in the Windows folder's
    // "Temp", which the user cannot change (not from the user's own).
    wchar_t windows[MAX_PATH] = {};
    GetSystemWindowsDirectoryW(windows, MAX_PATH);
    {
        const std::wstring lower = Lower(copy);
        const std::wstring base = Lower(std::wstring(windows) + L"\\temp\\kqx");
        const size_t slash = lower.rfind(L'\\');
        if (lower.compare(0, base.size(), base) != 0 || slash == std::wstring::npos ||
            lower.find(L'\\', base.size()) != slash || lower.compare(slash + 1, 3, L"kqx") != 0 ||
            lower.size() < 8 || lower.compare(lower.size() - 8, 8, L".tmp.exe") != 0)
            Fail("the uninstaller window does not belong to a kqx copy in a folder of its own in the Windows temporary folder");
    }
    HANDLE running = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    const SIZE startSize = WindowSize(hwnd);
    if (startSize.cx != 1060 || startSize.cy != 680)
        Fail("the start page is not 1060 x 680");
    Step(L"start", hwnd);

    // "卸载": the product runs, so the uninstaller says so first, then asks
    // about the removal itself.
    Click(hwnd, 338 + 90, 480 + 30);
    ConfirmBox("the running product is not mentioned");
    if (WaitForSingleObject(product.hProcess, 0) != WAIT_TIMEOUT)
        Fail("the product was ended before the removal was confirmed");
    ConfirmBox("the removal is not asked for");
    // A small product is removed at once, and the progress page then lasts
    // three timer ticks: a screenshot on a loaded machine can miss it. Once
    // the click handler, which draws the progress page, has returned, the
    // window thread is held while the page is photographed (the page stays
    // as drawn, the removal goes on).
    if (!HandlerReturned(hwnd))
        Fail("the uninstaller does not answer after the box closes");
    HANDLE windowThread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, GetWindowThreadProcessId(hwnd, nullptr));
    if (!windowThread || SuspendThread(windowThread) == static_cast<DWORD>(-1))
        Fail("the uninstaller's window thread cannot be held for the screenshot");
    Step(L"progress", hwnd);
    if (windowThread) {
        ResumeThread(windowThread);
        CloseHandle(windowThread);
    }

    if (!WaitFor([&] { return WindowSize(hwnd).cy == 792; }, 180000))
        Fail("the finish page does not follow");
    Step(L"finish", hwnd);
    if (WaitForSingleObject(product.hProcess, 0) != WAIT_OBJECT_0)
        Fail("the running product was not ended");
    CloseHandle(product.hProcess);

    Click(hwnd, 440 + 90, 480 + 30);  // "完成"
    if (!running || WaitForSingleObject(running, 30000) != WAIT_OBJECT_0)
        Fail("the finish button does not end the uninstaller");
    if (running)
        CloseHandle(running);

    CheckFootprint(f, false);
    // The temporary copy is left for the next restart to delete.
    const std::wstring pending = Lower(MultiString(
        HKEY_LOCAL_MACHINE, L"System\\CurrentControlSet\\Control\\Session Manager", L"PendingFileRenameOperations"));
    if (pending.find(Lower(copy)) == std::wstring::npos)
        Fail("the temporary copy is not scheduled for deletion");
    const std::wstring copyFolder = copy.substr(0, copy.rfind(L'\\'));
    if (pending.find(Lower(copyFolder) + std::wstring(1, L'\0')) == std::wstring::npos)
        Fail("the temporary copy's folder is not scheduled for deletion");

    // The prefix is compared while this session still runs: a new one would
    // carry out the scheduled deletion.
    Step(L"after");
    Note(Failures() ? "round trip FAILED" : "round trip passed");
    return Failures() ? 1 : 0;
}
