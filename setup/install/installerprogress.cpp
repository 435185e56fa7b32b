/*
 * Turns the installer's state into what the progress page draws. While extracting, the fraction
 * fills the bar up to its 70 % width. At the end, the bar shows either 70 % or the full track.
 */
#include "install/installerprogress.h"

#include <algorithm>
#include <cmath>

InstallerProgressView InstallerProgressRunning(double fraction)
{
    InstallerProgressView view;
    // Below 0.01, negative (as Read returns when nothing is published) or NaN leaves the page
    // unchanged.
    if (!(fraction >= 0.01))
        return view;
    fraction = std::min(fraction, 1.0);
    view.changed = true;
    // For example, 0.5 gives floor(243.5) = 243 pixels and 35 %. A fraction of 0.01 gives 4
    // pixels, raised to the 6-pixel minimum, and 0 %.
    view.bar_width = std::max(6, static_cast<int>(std::floor(fraction * kInstallerBarAt70)));
    view.percent = static_cast<int>(std::floor(fraction * 70));
    return view;
}

InstallerProgressView InstallerProgressDone(bool handsOverToDownload)
{
    InstallerProgressView view;
    view.changed = true;
    view.all_corners = true;
    view.bar_width = handsOverToDownload ? kInstallerBarAt70 : kInstallerTrackWidth;
    view.percent = handsOverToDownload ? 70 : 100;
    return view;
}
