/*
 * Implements the state rules of SkinElementList over a flat vector kept in insertion order. hover,
 * press and release set the state of the first matching element and reset every other hovered or
 * pressed one through clearHotExcept. They report a redraw only when a visible look changed. find
 * looks up by id and returns the first match, while hitTest returns a vector index.
 */
#include "skin/skinelementlist.h"

uint32_t SkinStateColor(const std::vector<uint32_t>& colors, uint8_t state, uint32_t fallback)
{
    if (colors.empty())
        return fallback;
    // With two entries, state 3 (disabled) gives the first entry; an empty list gives fallback.
    return state < colors.size() ? colors[state] : colors.front();
}

namespace {

// Whether an element looks different in a state: only elements with enough
// frames or per-state colours need drawing when they change. The thresholds
// differ per transition: hovering shows the second entry, pressing the third.
bool showsState(const SkinElement& e, size_t needed)
{
    return static_cast<size_t>(e.frames) >= needed || e.text_colors.size() >= needed
        || e.fill_colors.size() >= needed;
}

} // namespace

int SkinElementList::add(SkinElement element)
{
    // An explicit id may equal a later element's count, so ids can repeat, and find then returns
    // the earlier element.
    if (element.id == -1)
        element.id = static_cast<int>(m_elements.size());
    m_elements.push_back(std::move(element));
    return m_elements.back().id;
}

SkinElement* SkinElementList::find(int id)
{
    for (auto& e : m_elements) {
        if (e.id == id)
            return &e;
    }
    return nullptr;
}

const SkinElement* SkinElementList::find(int id) const
{
    return const_cast<SkinElementList*>(this)->find(id);
}

int SkinElementList::hitTest(int x, int y) const
{
    for (size_t i = 0; i < m_elements.size(); ++i) {
        const auto& e = m_elements[i];
        if (e.visible && e.interactive && e.rect.contains(x, y))
            return static_cast<int>(i);
    }
    return -1;
}

bool SkinElementList::clearHotExcept(int id)
{
    bool changed = false;
    for (auto& e : m_elements) {
        if (e.id == id)
            continue;
        if (e.state == SKIN_STATE_HOVER || e.state == SKIN_STATE_PRESSED) {
            e.state = SKIN_STATE_NORMAL;
            changed = true;
        }
    }
    return changed;
}

SkinElementList::Outcome SkinElementList::hover(int x, int y)
{
    Outcome out;
    for (auto& e : m_elements) {
        // Disabled elements are skipped rather than ending the search, so an enabled element under
        // them can still be hovered.
        if (!(e.visible && e.interactive && e.rect.contains(x, y)) || e.state == SKIN_STATE_DISABLED)
            continue;
        out.id = e.id;
        // A pressed element keeps its state while the button is held, and only a normal one
        // becomes hovered. It needs a redraw only when it has at least two frames or colours.
        if (e.state == SKIN_STATE_NORMAL) {
            e.state = SKIN_STATE_HOVER;
            out.redraw = showsState(e, 2);
        }
        out.redraw = clearHotExcept(e.id) || out.redraw;
        return out;
    }
    out.redraw = clearHotExcept(-1);
    return out;
}

SkinElementList::Outcome SkinElementList::press(int x, int y)
{
    Outcome out;
    for (auto& e : m_elements) {
        if (!(e.visible && e.interactive && e.rect.contains(x, y)))
            continue;
        if (e.state == SKIN_STATE_PRESSED || e.state == SKIN_STATE_DISABLED)
            continue;
        e.state = SKIN_STATE_PRESSED;
        out.id = e.id;
        out.redraw = showsState(e, 3);
        out.redraw = clearHotExcept(e.id) || out.redraw;
        return out;
    }
    out.redraw = clearHotExcept(-1);
    return out;
}

SkinElementList::Outcome SkinElementList::release(int x, int y)
{
    Outcome out;
    for (auto& e : m_elements) {
        if (!(e.visible && e.interactive && e.rect.contains(x, y)) || e.state != SKIN_STATE_PRESSED)
            continue;
        out.id = e.id;
        // The element is left pressed; clickHandled with keepHover false does not change it
        // either.
        out.redraw = clearHotExcept(e.id) || showsState(e, 4);
        return out;
    }
    out.redraw = clearHotExcept(-1);
    return out;
}

SkinElementList::Outcome SkinElementList::clickHandled(int id, bool keepHover)
{
    Outcome out;
    out.id = id;
    if (!keepHover)
        return out;
    if (SkinElement* e = find(id)) {
        e->state = SKIN_STATE_HOVER;
        out.redraw = true;
    }
    return out;
}

SkinElementList::Outcome SkinElementList::doubleClick(int x, int y)
{
    Outcome out;
    const int index = hitTest(x, y);
    if (index < 0)
        return out;
    const auto& e = m_elements[static_cast<size_t>(index)];
    out.id = e.id;
    // Only lists of exactly three entries ask for a redraw here.
    out.redraw = e.frames == 3 || e.text_colors.size() == 3 || e.fill_colors.size() == 3;
    return out;
}
