#define DOCTEST_CONFIG_IMPLEMENT
#include <doctest/doctest.h>

#ifdef _WIN32
#include <windows.h>
#endif

int main(int argc, char** argv)
{
#ifdef _WIN32
    // A signed-in session always has its desktop shell, which the setup side
    // asks to start programs with the user's rights. Wine ends its shell
    // once no other program uses the desktop; a hidden window of the test
    // program keeps this program on the desktop, and so the shell running,
    // for the whole run.
    HWND keeper = CreateWindowExW(0, L"STATIC", L"mirovia-test-desktop-user", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                  nullptr, nullptr);
    GetDesktopWindow();
#endif
    doctest::Context context(argc, argv);
    const int result = context.run();
#ifdef _WIN32
    if (keeper)
        DestroyWindow(keeper);
#endif
    return result;
}
