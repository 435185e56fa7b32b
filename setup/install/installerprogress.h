// What the installer's progress page shows for a state of the installation:
// the width of the bar and the percentage. The extraction fills at most 70 %
// of the scale; the rest belongs to completion.
#pragma once

struct InstallerProgressView
{
    bool changed = false;     // false: leave bar and text as they are
    int bar_width = 0;        // pixels
    int percent = 0;          // shown as "已安装<percent>%"
    bool all_corners = false; // the bar is rounded on the right too
};

// Pixels of the bar at 70 %, and of the full track.
constexpr int kInstallerBarAt70 = 487;
constexpr int kInstallerTrackWidth = 772;

// While the worker runs, for InstallProgress() = `fraction`.
InstallerProgressView InstallerProgressRunning(double fraction);

// Once the worker is done. A product that downloads more afterwards hands
// over at 70 %; any other one is complete: a full bar and 100 %.
InstallerProgressView InstallerProgressDone(bool handsOverToDownload);
