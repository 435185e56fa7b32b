// The uninstaller window on real Win32 and GDI+, driven by calls to its
// click handler while a script answers its message boxes: what each page
// shows against the window's design table (written out here, not taken from
// the code), the answer when nothing is installed, and the questions the
// user declines.
#include "mainwindow.h"
#include "modalscript.h"
#include "testutil.h"

#include "description/setupconfig.h"
#include "skin/msgbox2.h"
#include "system/pathutil.h"
#include "system/textconv.h"
#include "system/winservices.h"

#include <doctest/doctest.h>

#include <shlobj.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

using namespace testutil;

namespace {

const wchar_t kUninstallKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const wchar_t kVendor[] = L"Unit Window Vendor";

std::wstring shellFolder(int csidl)
{
    wchar_t buffer[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_DEFAULT, buffer);
    return buffer;
}

bool keyExists(const std::wstring& path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// An installation as the setup program leaves it: the folder with a file,
// the uninstall entry (32-bit view), the desktop shortcut and the
// start-menu group. Everything is removed again when the test ends.
class Installed
{
public:
    explicit Installed(const std::wstring& name) : m_saved(SetupConfig::instance()), m_name(name)
    {
        SetupConfig::instance().name = name;
        SetupConfig::instance().parent_dir = kVendor;
        dir = m_temp / name;
        REQUIRE(CreateDirectoryChain(dir + L"\\bin"));
        REQUIRE(WriteFileBytes(dir + L"\\bin\\data.bin", "d"));
        REQUIRE(CopyFileW(HelperPath().c_str(), (dir + L"\\product.exe").c_str(), FALSE));
        entry = std::wstring(kUninstallKey) + name;
        HKEY key = nullptr;
        REQUIRE(RegCreateKeyExW(HKEY_LOCAL_MACHINE, entry.c_str(), 0, nullptr, 0, KEY_WRITE | KEY_WOW64_32KEY, nullptr,
                                &key, nullptr) == ERROR_SUCCESS);
        const std::wstring command = L"\"" + dir + L"\\uninstall.exe\"";
        RegSetValueExW(key, L"UninstallString", 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                       static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
        desktopLink = shellFolder(CSIDL_COMMON_DESKTOPDIRECTORY) + L"\\" + name + L".lnk";
        group = shellFolder(CSIDL_COMMON_PROGRAMS) + L"\\" + kVendor + L"\\" + name;
        REQUIRE(CreateDirectoryChain(group));
        REQUIRE(WriteFileBytes(desktopLink, "lnk"));
        REQUIRE(WriteFileBytes(group + L"\\" + name + L".lnk", "lnk"));
    }
    ~Installed()
    {
        StopProduct();
        RegDeleteKeyExW(HKEY_LOCAL_MACHINE, entry.c_str(), KEY_WOW64_32KEY, 0);
        DeleteFileW(desktopLink.c_str());
        DeleteFileW((group + L"\\" + m_name + L".lnk").c_str());
        RemoveDirectoryW(group.c_str());
        RemoveDirectoryW(FolderOf(group).c_str());
        SetupConfig::instance() = m_saved;
    }

    // The product runs from its folder.
    void RunProduct()
    {
        std::wstring commandLine = L"\"" + dir + L"\\product.exe\" window unit-window-product";
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        REQUIRE(CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, dir.c_str(), &startup,
                               &m_product));
        REQUIRE(WaitFor([&] { return IsAnyProcessIn(dir); }, 30000));
    }
    bool ProductRuns() const
    {
        return m_product.hProcess && WaitForSingleObject(m_product.hProcess, 0) == WAIT_TIMEOUT;
    }
    void StopProduct()
    {
        if (!m_product.hProcess)
            return;
        TerminateProcess(m_product.hProcess, 0);
        WaitForSingleObject(m_product.hProcess, 5000);
        CloseHandle(m_product.hThread);
        CloseHandle(m_product.hProcess);
        m_product = {};
    }

    // Every part of the installation is still there.
    void CheckUntouched() const
    {
        CHECK(FileExists(dir + L"\\bin\\data.bin"));
        CHECK(FileExists(dir + L"\\product.exe"));
        CHECK(keyExists(entry));
        CHECK(FileExists(desktopLink));
        CHECK(FileExists(group + L"\\" + m_name + L".lnk"));
    }

    std::wstring dir, entry, desktopLink, group;

private:
    SetupConfig m_saved;
    std::wstring m_name;
    TempDir m_temp;
    PROCESS_INFORMATION m_product{};
};

// Answers the message boxes that open one after the other with `answers`
// (1 confirm, 2 decline) and records their texts, from a timer of this
// thread that runs while their modal loops pump messages.
class BoxAnswers
{
public:
    explicit BoxAnswers(std::vector<int> answers) : m_answers(std::move(answers))
    {
        s_current = this;
        m_timer = SetTimer(nullptr, 0, 50, &BoxAnswers::tick);
    }
    ~BoxAnswers()
    {
        KillTimer(nullptr, m_timer);
        s_current = nullptr;
    }
    BoxAnswers(const BoxAnswers&) = delete;
    BoxAnswers& operator=(const BoxAnswers&) = delete;
    const std::vector<std::wstring>& texts() const { return m_texts; }

private:
    static void CALLBACK tick(HWND, UINT, UINT_PTR, DWORD)
    {
        if (s_current)
            s_current->step();
    }
    void step()
    {
        if (m_current && IsWindow(m_current))
            return;  // the last one answered is still closing
        HWND box = FindWindowW(kSkinWindowClass, L"\u63d0\u793a");
        if (!box || !IsWindowVisible(box))
            return;
        auto* window = reinterpret_cast<BaseWindow*>(GetWindowLongPtrW(box, GWLP_USERDATA));
        if (!window)
            return;
        const SkinElement* message = window->FindElement(Msgbox2::ID_MESSAGE);
        m_texts.push_back(message ? message->text : std::wstring());
        // More boxes than answers: the rest are declined.
        const int answer = m_texts.size() <= m_answers.size() ? m_answers[m_texts.size() - 1] : 2;
        Click(box, answer == 1 ? 236 + 60 : 106 + 60, 115 + 18);
        m_current = box;
    }

    static inline BoxAnswers* s_current = nullptr;
    std::vector<int> m_answers;
    std::vector<std::wstring> m_texts;
    HWND m_current = nullptr;
    UINT_PTR m_timer = 0;
};

// Runs the window's messages until `condition` holds or `timeoutMs` passed.
bool PumpUntil(const std::function<bool()>& condition, DWORD timeoutMs)
{
    const DWORD start = GetTickCount();
    for (;;) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (condition())
            return true;
        if (GetTickCount() - start > timeoutMs)
            return false;
        Sleep(10);
    }
}

std::set<int> visibleIds(MainWindow& window)
{
    std::set<int> ids;
    for (const SkinElement& e : window.window().elements().elements()) {
        if (e.visible)
            ids.insert(e.id);
    }
    return ids;
}

SIZE windowSize(HWND hwnd)
{
    RECT r{};
    GetWindowRect(hwnd, &r);
    return SIZE{r.right - r.left, r.bottom - r.top};
}

// The window's own text: the running-product question and the removal
// question, with the product name in place.
std::wstring runningQuestion(const std::wstring& name)
{
    return name + L"\u6b63\u5728\u8fd0\u884c\uff0c\u7ee7\u7eed\u5378\u8f7d\u5c06\u5173\u95ed" + name + L"\u3002";
}
std::wstring removalQuestion(const std::wstring& name)
{
    return L"\u4f60\u786e\u5b9a\u8981\u5b8c\u5168\u5220\u9664" + name + L"\u53ca\u6240\u6709\u7ec4\u4ef6\uff1f";
}
const wchar_t kNothingInstalled[] = L"\u672a\u77e5\u9519\u8bef\uff0c\u8c8c\u4f3c\u5df2\u7ecf\u5378\u8f7d\u4e86\uff01";

// Closes the window and takes the quit message it leaves for its loop.
void CloseWindow(MainWindow& window)
{
    window.window().Close();
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message != WM_QUIT) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
}

// The ids each page shows, from the window's design.
const std::set<int> kStartPage = {0, 3, 4, 5, 6, 7, 8};
const std::set<int> kProgressPage = {0, 7, 8, 10, 11, 12, 13, 14};
const std::set<int> kFinishPage = {0, 2, 6, 7, 8, 15};

} // namespace

TEST_CASE("Uninstaller window: its elements and the pages it shows, as designed")
{
    EnsureGdiplus();
    const std::wstring name = L"Mirovia Unit Window";
    Installed product(name);
    UninstallTask task(L"uninstall.exe --tempUnistall");
    task.SetSelfPath(std::wstring());
    MainWindow window(task);

    // The elements, in the order they are added, with their rectangles.
    struct Element
    {
        int id;
        SkinRect rect;
        bool visible;
        std::wstring text;
    };
    const std::vector<Element> designed = {
        {0, {0, 0, 1060, 680}, true, L""},
        {12, {456, 160, 148, 148}, false, L""},
        {13, {395, 344, 270, 44}, false, name},
        {4, {464, 174, 132, 132}, true, L""},
        {3, {328, 344, 434, 44}, true, L"\u5378\u8f7d" + name},
        {15, {464, 174, 132, 132}, false, L""},
        {2, {323, 344, 414, 44}, false, L"\u611f\u8c22\u4f7f\u7528" + name},
        {5, {338, 480, 180, 60}, true, L"\u5378\u8f7d"},
        {6, {542, 480, 180, 60}, true, L"\u53d6\u6d88"},
        {7, {982, 10, 24, 24}, true, L""},
        {8, {1026, 10, 24, 24}, true, L""},
        {9, {0, 0, 1060, 680}, false, L""},
        {10, {144, 468, 772, 10}, false, L""},
        {11, {144, 468, 1, 9}, false, L""},
        {14, {0, 503, 1060, 28}, false, L"\u6b63\u5728\u5378\u8f7d0%"},
    };
    const std::vector<SkinElement>& elements = window.window().elements().elements();
    REQUIRE(elements.size() == designed.size());
    for (size_t i = 0; i < designed.size(); ++i) {
        CAPTURE(i);
        CHECK(elements[i].id == designed[i].id);
        CHECK(elements[i].rect == designed[i].rect);
        CHECK(elements[i].visible == designed[i].visible);
        CHECK(elements[i].text == designed[i].text);
    }

    HWND hwnd = window.Create();
    REQUIRE(hwnd);
    ShowWindow(hwnd, SW_SHOW);
    PumpUntil([] { return false; }, 100);

    // Start page.
    CHECK(visibleIds(window) == kStartPage);
    SIZE size = windowSize(hwnd);
    CHECK(size.cx == 1060);
    CHECK(size.cy == 680);

    // "卸载", the removal confirmed: the progress page.
    {
        BoxAnswers boxes({1});
        window.OnClick(UninstallIds::UninstallButton);
        CHECK(boxes.texts() == std::vector<std::wstring>{removalQuestion(name)});
    }
    CHECK(visibleIds(window) == kProgressPage);
    size = windowSize(hwnd);
    CHECK(size.cx == 1060);
    CHECK(size.cy == 680);

    // The finish page once the removal is done.
    REQUIRE(PumpUntil([&] { return windowSize(hwnd).cy == 792; }, 60000));
    CHECK(task.IsDone());
    CHECK(visibleIds(window) == kFinishPage);
    CHECK(windowSize(hwnd).cx == 1060);
    const SkinElement* done = window.window().FindElement(UninstallIds::CancelButton);
    REQUIRE(done);
    CHECK(done->rect.x == 440);
    CHECK(done->text == L"\u5b8c\u6210");
    CHECK(done->state == SKIN_STATE_NORMAL);
    CHECK_FALSE(DirExists(product.dir));
    CloseWindow(window);
}

TEST_CASE("Uninstaller window: nothing installed is said once, and nothing else happens")
{
    EnsureGdiplus();
    const std::wstring name = L"Mirovia Unit Window Missing";
    Installed other(L"Mirovia Unit Window Other");  // another product, which must stay
    SetupConfig::instance().name = name;  // restored with `other`
    // No entry, and a --from= folder that is not the product's.
    UninstallTask task(L"uninstall.exe --tempUnistall --from=\"" + other.dir + L"\\\"");
    task.SetSelfPath(std::wstring());
    {
        MainWindow window(task);
        HWND hwnd = window.Create();
        REQUIRE(hwnd);
        for (int answer : {1, 2}) {
            CAPTURE(answer);
            BoxAnswers boxes({answer});
            window.OnClick(UninstallIds::UninstallButton);
            CHECK(boxes.texts() == std::vector<std::wstring>{kNothingInstalled});
            CHECK(visibleIds(window) == kStartPage);
            CHECK(windowSize(hwnd).cy == 680);
        }
        PumpUntil([] { return false; }, 1500);
        CHECK_FALSE(task.IsDone());
        CHECK(visibleIds(window) == kStartPage);
        CloseWindow(window);
    }
    other.CheckUntouched();
    // The lookup leaves an empty entry of the name it looked for.
    for (REGSAM view : {REGSAM(KEY_WOW64_32KEY), REGSAM(KEY_WOW64_64KEY)})
        RegDeleteKeyExW(HKEY_LOCAL_MACHINE, (std::wstring(kUninstallKey) + name).c_str(), view, 0);
}

TEST_CASE("Uninstaller window: a declined question removes nothing")
{
    EnsureGdiplus();
    const std::wstring name = L"Mirovia Unit Window Declined";
    struct Case
    {
        const char* what;
        bool running;
        std::vector<int> answers;
        std::vector<std::wstring> asked;
    };
    const Case cases[] = {
        {"running: the first question declined", true, {2}, {runningQuestion(name)}},
        {"running: the second question declined", true, {1, 2}, {runningQuestion(name), removalQuestion(name)}},
        {"not running: the removal declined", false, {2}, {removalQuestion(name)}},
    };
    for (const Case& c : cases) {
        const std::string what = c.what;
        CAPTURE(what);
        Installed product(name);
        if (c.running)
            product.RunProduct();
        UninstallTask task(L"uninstall.exe --tempUnistall");
        task.SetSelfPath(std::wstring());
        MainWindow window(task);
        HWND hwnd = window.Create();
        REQUIRE(hwnd);
        {
            BoxAnswers boxes(c.answers);
            window.OnClick(UninstallIds::UninstallButton);
            CHECK(boxes.texts() == c.asked);
        }
        // Time for a removal that was started after all.
        PumpUntil([] { return false; }, 2000);
        CHECK_FALSE(task.IsDone());
        CHECK(visibleIds(window) == kStartPage);
        CHECK(windowSize(hwnd).cy == 680);
        product.CheckUntouched();
        CHECK(product.ProductRuns() == c.running);
        CloseWindow(window);
    }
}
