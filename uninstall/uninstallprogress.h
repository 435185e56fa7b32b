// What the uninstaller window shows while the removal runs: the bar and the
// percentage advance with time (one step per timer tick, up to 99) since the
// removal gives no measure of its own; once it is done the bar fills, "100%"
// stays for a few ticks and then the finish page follows.
#pragma once

#include <string>
#include <vector>

// The window's pages; each shows a fixed set of element ids.
enum class UninstallPage
{
    Start,
    Progress,
    Finish,
};

// Element ids of the uninstaller window, in the order they are added.
namespace UninstallIds {
enum : int
{
    Background = 0,
    FinishText = 2,
    Caption = 3,
    StartPicture = 4,
    UninstallButton = 5,
    CancelButton = 6,
    MinimizeButton = 7,
    CloseButton = 8,
    Overlay = 9,
    ProgressTrack = 10,
    ProgressBar = 11,
    Logo = 12,
    ProductName = 13,
    ProgressText = 14,
    FinishPicture = 15,
};
}

// Every element id in insertion order.
const std::vector<int>& UninstallElementIds();
// The ids visible on `page`.
const std::vector<int>& UninstallPageIds(UninstallPage page);
// Window height of `page` (the width is always 1060).
int UninstallPageHeight(UninstallPage page);

struct UninstallProgressStep
{
    int bar_width = 0;
    bool all_corners = false;  // the full bar is rounded at both ends
    std::wstring text;
    bool show_finish = false;  // stop the timer and switch to the finish page
};

class UninstallProgress
{
public:
    static constexpr int kTrackWidth = 772;
    static constexpr int kMinimumBar = 6;
    static constexpr int kLastPercent = 99;
    static constexpr int kTicksAfterDone = 2;  // the finish page follows on the tick after these

    // One timer tick; `done` is the removal worker's state at this tick.
    UninstallProgressStep Tick(bool done);
    int counter() const { return m_counter; }

private:
    int m_counter = 0;
    int m_finishTicks = 0;
};
