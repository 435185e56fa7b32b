// What the installer's progress page shows for the worker's progress.
#include "install/installerprogress.h"

#include <doctest/doctest.h>

TEST_CASE("Installer progress while extracting")
{
    struct Case
    {
        double fraction;
        bool changed;
        int width;
        int percent;
    };
    const Case cases[] = {
        {0.0, false, 0, 0},
        {0.0099, false, 0, 0},   // below 1 % nothing moves
        {0.01, true, 6, 0},      // the bar never gets thinner than 6 pixels
        {0.0124, true, 6, 0},
        {0.02, true, 9, 1},
        {0.5, true, 243, 35},
        {0.9900000095367432, true, 482, 69},  // the cap while extracting: never 70
        {1.0, true, 487, 70},
    };
    for (const Case& c : cases) {
        CAPTURE(c.fraction);
        const InstallerProgressView view = InstallerProgressRunning(c.fraction);
        CHECK(view.changed == c.changed);
        if (c.changed) {
            CHECK(view.bar_width == c.width);
            CHECK(view.percent == c.percent);
            CHECK_FALSE(view.all_corners);
        }
    }
}

TEST_CASE("Installer progress at completion")
{
    const InstallerProgressView handOver = InstallerProgressDone(true);
    CHECK(handOver.bar_width == 487);
    CHECK(handOver.percent == 70);
    CHECK(handOver.all_corners);
    const InstallerProgressView complete = InstallerProgressDone(false);
    CHECK(complete.bar_width == 772);  // the whole track
    CHECK(complete.percent == 100);
    CHECK(complete.all_corners);
}
