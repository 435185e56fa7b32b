/*
 * Holds the window's fixed page layout and turns timer ticks into progress steps. Tick counts up
 * to 99 while the worker runs, then reports a full bar on each done tick and asks for the finish
 * page on the third one in a row.
 */
#include "uninstallprogress.h"

#include <algorithm>
#include <cwchar>

// Same order as the window adds its elements.
const std::vector<int>& UninstallElementIds()
{
    static const std::vector<int> ids = {0, 12, 13, 4, 3, 15, 2, 5, 6, 7, 8, 9, 10, 11, 14};
    return ids;
}

const std::vector<int>& UninstallPageIds(UninstallPage page)
{
    static const std::vector<int> start = {0, 3, 4, 5, 6, 7, 8};
    static const std::vector<int> progress = {0, 7, 8, 10, 11, 12, 13, 14};
    static const std::vector<int> finish = {0, 2, 6, 7, 8, 15};
    switch (page) {
    case UninstallPage::Progress:
        return progress;
    case UninstallPage::Finish:
        return finish;
    case UninstallPage::Start:
        break;
    }
    return start;
}

int UninstallPageHeight(UninstallPage page)
{
    return page == UninstallPage::Finish ? 792 : 680;
}

UninstallProgressStep UninstallProgress::Tick(bool done)
{
    if (m_counter < kLastPercent)
        ++m_counter;
    UninstallProgressStep step;
    if (!done) {
        m_finishTicks = 0;
        // Example: tick 50 gives 50 × 772 / 100 = 386 pixels and 50%.
        step.bar_width = std::max(kMinimumBar, m_counter * kTrackWidth / 100);
        wchar_t text[32];
        std::swprintf(text, 32, L"正在卸载%d%%", m_counter);
        step.text = text;
        return step;
    }
    ++m_finishTicks;
    step.bar_width = kTrackWidth;
    step.all_corners = true;
    step.text = L"已完成100%";
    if (m_finishTicks > kTicksAfterDone) {
        m_finishTicks = 0;
        step.show_finish = true;
    }
    return step;
}
