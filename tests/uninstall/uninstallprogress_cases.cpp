// What the uninstaller window shows while the removal runs. Which elements
// each page shows is checked on the window itself (uninstallwindow_cases).
#include "uninstallprogress.h"

#include <doctest/doctest.h>


TEST_CASE("Uninstall progress advances with time while the removal runs")
{
    struct Case
    {
        int ticks;  // ticks so far, the removal still running
        int width;
        const wchar_t* text;
    };
    const Case cases[] = {
        {1, 7, L"正在卸载1%"},       // 1 * 772 / 100 = 7
        {2, 15, L"正在卸载2%"},
        {50, 386, L"正在卸载50%"},
        {99, 764, L"正在卸载99%"},
        {100, 764, L"正在卸载99%"},  // waits at 99 for the worker
        {500, 764, L"正在卸载99%"},
    };
    for (const Case& c : cases) {
        CAPTURE(c.ticks);
        UninstallProgress progress;
        UninstallProgressStep step;
        for (int i = 0; i < c.ticks; ++i)
            step = progress.Tick(false);
        CHECK(step.bar_width == c.width);
        CHECK(step.text == c.text);
        CHECK_FALSE(step.all_corners);
        CHECK_FALSE(step.show_finish);
    }
}

TEST_CASE("Uninstall progress after the removal: full bar, then the finish page on the third tick")
{
    SUBCASE("a removal shorter than the animation jumps to 100%")
    {
        UninstallProgress progress;
        progress.Tick(false);
        progress.Tick(false);
        const UninstallProgressStep done = progress.Tick(true);
        CHECK(done.bar_width == 772);
        CHECK(done.all_corners);
        CHECK(done.text == L"已完成100%");
        CHECK_FALSE(done.show_finish);
        CHECK_FALSE(progress.Tick(true).show_finish);
        const UninstallProgressStep third = progress.Tick(true);
        CHECK(third.show_finish);
        CHECK(third.text == L"已完成100%");
    }
    SUBCASE("a tick with the worker still running restarts the wait")
    {
        UninstallProgress progress;
        progress.Tick(true);
        progress.Tick(true);
        progress.Tick(false);  // not done after all: the finish count starts over
        CHECK_FALSE(progress.Tick(true).show_finish);
        CHECK_FALSE(progress.Tick(true).show_finish);
        CHECK(progress.Tick(true).show_finish);
    }
}
