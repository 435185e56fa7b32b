// The installer window's last page for an installation that installed and
// for one that could not write its files, driven in this process: the
// window's progress timer is called as the system would call it.
#include "window/mainwindow.h"
#include "description/setupconfig.h"
#include "modalscript.h"
#include "system/pathutil.h"
#include "testutil.h"

#include <doctest/doctest.h>

#include <shlobj.h>

#include <string>

using namespace testutil;

namespace {

const wchar_t kUninstallKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

bool uninstallEntryExists(const std::wstring& name)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (std::wstring(kUninstallKey) + name).c_str(), 0, KEY_READ, &key)
        != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

} // namespace

TEST_CASE("Installer window: the last page says whether the product was installed")
{
    EnsureGdiplus();
    using W = MainWindow;
    const SetupConfig saved = SetupConfig::instance();
    SetupConfig& config = SetupConfig::instance();
    config.name = L"Mirovia Unit Window";
    config.product_dir = L"Unit Window";
    config.parent_dir = L"Unit Vendor";
    config.exe = L"unit.exe";
    config.is_need_down = false;

    struct Case
    {
        const char* what;
        bool locked;
        std::wstring title;
        std::wstring line;
        std::wstring button;
    };
    const Case cases[] = {
        {"installed", false, L"安装完成", L"已安装100%", L"立即打开"},
        {"files not written", true, L"安装失败", L"文件无法写入安装目录，安装未完成", L"关闭"},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.what));
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, (std::wstring(kUninstallKey) + config.name).c_str());
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, (std::wstring(kUninstallKey) + config.name).c_str());
        TempDir temp;
        const std::wstring dir = temp / L"Product";
        REQUIRE(CreateDirectoryChain(dir + L"\\bin"));
        // A file of the payload held open without sharing cannot be written.
        HANDLE held = INVALID_HANDLE_VALUE;
        if (c.locked) {
            held = CreateFileW((dir + L"\\bin\\program.exe").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
            REQUIRE(held != INVALID_HANDLE_VALUE);
        }
        InstallTask task;
        task.read = true;  // the settings above stand in for the description
        W window(task, dir);
        task.StartInstall(dir, false, false);
        REQUIRE(WaitFor([&] { return task.IsDone(); }, 60000));
        // The page follows a few ticks after the worker.
        for (int tick = 0; tick < 10; ++tick)
            window.OnTimer(W::kProgressTimer);
        if (held != INVALID_HANDLE_VALUE)
            CloseHandle(held);

        BaseWindow& w = window.window();
        CHECK(w.FindElement(W::ID_FINISH_TEXT)->text == c.title);
        CHECK(w.IsElementVisible(W::ID_FINISH_TEXT));
        CHECK(w.FindElement(W::ID_PROGRESS_TEXT)->text == c.line);
        CHECK(w.IsElementVisible(W::ID_PROGRESS_TEXT) == c.locked);
        CHECK(w.IsElementVisible(W::ID_FINISH_IMAGE) == !c.locked);
        CHECK(w.FindElement(W::ID_INSTALL)->text == c.button);
        CHECK(w.IsElementVisible(W::ID_INSTALL));
        CHECK(task.Outcome() == (c.locked ? InstallOutcome::FilesNotWritten : InstallOutcome::Installed));
        // Nothing is registered for files that are not there.
        CHECK(uninstallEntryExists(config.name) == !c.locked);
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, (std::wstring(kUninstallKey) + config.name).c_str());
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, (std::wstring(kUninstallKey) + config.name).c_str());
    }
    wchar_t programs[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, CSIDL_COMMON_PROGRAMS, nullptr, SHGFP_TYPE_DEFAULT, programs);
    RemoveTree(std::wstring(programs) + L"\\Unit Vendor");
    SetupConfig::instance() = saved;
}

TEST_CASE("Installer window: a chosen folder of any length gets the product folder, uncut")
{
    const SetupConfig saved = SetupConfig::instance();
    struct Case
    {
        std::wstring folder;
        std::wstring productDir;
        std::wstring installDir;
    };
    const std::wstring deep = L"D:\\" + std::wstring(300, L'x');
    const Case cases[] = {
        {L"D:\\Apps", L"Mirovia", L"D:\\Apps\\Mirovia"},
        {L"D:\\", L"Mirovia", L"D:\\Mirovia"},
        // Longer than MAX_PATH: joined whole, or kept whole when there is
        // nothing to join.
        {deep, L"Mirovia", deep + L"\\Mirovia"},
        {deep, L"", deep},
    };
    for (const Case& c : cases) {
        CAPTURE(c.folder.size());
        CAPTURE(c.productDir.size());
        SetupConfig::instance().product_dir = c.productDir;
        CHECK(MainWindow::InstallDirForChosenFolder(c.folder) == c.installDir);
    }
    SetupConfig::instance() = saved;
}
