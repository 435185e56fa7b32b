// Installs the product with the local AI model through its window and goes
// through the model download that follows, with the stand-in download
// program of the staged payload (installer_fakepython). The test script
// takes a screenshot at each step (guidriver.h).
//   download_driver <installer.exe> <exchange folder>
// The Wine machine must pass the hardware check: the driver names an
// accepted processor in the registry first (Wine describes the host's) and
// picks Wine's renderer without 3D, whose software adapter DXGI offers.
// Exit code 0 when the whole flow behaved; the reasons of a failure are
// printed.
#include "gui/guidriver.h"

#include <string>

using namespace guidriver;

namespace {

const wchar_t kProduct[] = L"TavrelAI语音助手";
const wchar_t kDownloadTitle[] = L"Tavrel AI 模型和组件下载";

bool SetString(HKEY root, const wchar_t* path, const wchar_t* name, const wchar_t* value)
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    const bool ok = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                                   static_cast<DWORD>((wcslen(value) + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 3) {
        std::printf("usage: download_driver <installer.exe> <exchange folder>\n");
        return 2;
    }
    const std::wstring installer = argv[1];
    Exchange() = argv[2];

    if (!SetString(HKEY_LOCAL_MACHINE, L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0",
                   L"ProcessorNameString", L"Intel(R) Core(TM) i7-12700H"))
        Fail("the processor name cannot be set");
    // Wine's OpenGL renderer needs 32-bit OpenGL libraries for DXGI to start;
    // the renderer without 3D offers its software adapter (not Intel) anyway.
    if (!SetString(HKEY_CURRENT_USER, L"Software\\Wine\\Direct3D", L"renderer", L"no3d"))
        Fail("Wine's renderer cannot be set");
    // The stand-in download program waits for this file after its progress,
    // so that the downloading page can be looked at.
    const std::wstring release = Exchange() + L"\\release-download";
    SetEnvironmentVariableW(L"MIROVIA_FAKE_DOWNLOAD_HOLD", release.c_str());
    SetEnvironmentVariableW(L"MIROVIA_FAKE_DOWNLOAD", L"ok");

    const std::wstring target = MakeTempFolder(L"mirovia-download-target");
    const std::wstring installDir = target + L"\\" + kProduct;
    const std::wstring service = installDir + L"\\resources\\service";
    const std::wstring log = SetupLogPath();

    HWND hwnd = nullptr;
    PROCESS_INFORMATION pi = StartInstaller(installer, L"--install_path=\"" + target + L"\"", kProduct, hwnd);
    if (!hwnd)
        return 1;
    Click(hwnd, 430 + 110, 440 + 30);
    if (!WaitFor([&] { return LogHas(log, L"After passing the detection"); }, 30000)) {
        Fail("the installation does not start (hardware check refused?)");
        if (HWND box = WaitForWindow(L"提示", 1000))
            Step(L"refusal", box);
        TerminateProcess(pi.hProcess, 1);
        return 1;
    }

    // After the installation the download window opens over the installer.
    HWND download = WaitForWindow(kDownloadTitle, 180000);
    if (!download) {
        Fail("no download window after the installation");
        TerminateProcess(pi.hProcess, 1);
        return 1;
    }
    if (!LogHas(log, L"thread2..."))
        Fail("the download window opened before the installation finished");
    if (!WaitFor([&] { return !IsWindowEnabled(hwnd); }, 10000))
        Fail("the installer window stays enabled under the download window");
    const SIZE size = WindowSize(download);
    if (size.cx != 408 || size.cy != 466)
        Fail("the download window is not 408 x 466");
    // Aside, so that the installer's progress page shows beside it.
    SetWindowPos(download, nullptr, 1180, 100, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    Step(L"installer70", hwnd);
    Step(L"question", download);

    Click(download, 140 + 60, 330 + 18);  // "立即下载"
    Step(L"downloading", download);  // the script waits for the progress line
    if (Exists(service + L"\\model"))
        Fail("the model was moved before the download ended");
    HANDLE f = CreateFileW(release.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    CloseHandle(f);

    if (!WaitFor([&] { return !IsWindow(download); }, 60000))
        Fail("the download window does not close when the download has ended");
    if (!Exists(service + L"\\model\\weights.bin") || !Exists(service + L"\\model\\sub\\config.json"))
        Fail("the downloaded model is not in place");
    if (Exists(service + L"\\models"))
        Fail("the download folder is left behind");
    if (!WaitFor([&] { return IsWindowEnabled(hwnd) != FALSE; }, 10000))
        Fail("the installer window stays disabled after the download");
    Step(L"finish", hwnd);

    Click(hwnd, 430 + 110, 440 + 30);  // "立即打开"
    if (WaitForSingleObject(pi.hProcess, 30000) != WAIT_OBJECT_0)
        Fail("the finish button does not end the installer");
    CloseHandle(pi.hProcess);
    if (!WaitFor([&] { return Exists(installDir + L"\\mirovia.exe.started"); }, 20000))
        Fail("the finish button did not start the product");

    Note(Failures() ? "download flow FAILED" : "download flow passed");
    return Failures() ? 1 : 0;
}
