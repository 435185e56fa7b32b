// The element list of a skinned window and the rules that move elements
// between their states: hit testing, hover, press, release and double click.
// Free of Win32 so that the rules are tested natively; BaseWindow feeds it
// the mouse messages and acts on the outcome (cursor, redraw, listener calls).
#pragma once

#include "skin/skinelement.h"

#include <vector>

class SkinElementList
{
public:
    // Appends a copy of `element`; an id of -1 becomes the element count.
    // Returns the id.
    int add(SkinElement element);

    // First element with `id` in insertion order, or null.
    SkinElement* find(int id);
    const SkinElement* find(int id) const;

    std::vector<SkinElement>& elements() { return m_elements; }
    const std::vector<SkinElement>& elements() const { return m_elements; }

    // Index of the first visible, interactive element whose rectangle holds
    // the point, searched in insertion order; -1 when there is none.
    int hitTest(int x, int y) const;

    // Every element other than `id` that is hovered or pressed returns to
    // normal (-1 clears all). True when any element changed.
    bool clearHotExcept(int id);

    struct Outcome
    {
        int id = -1;          // the element acted on, -1 when none
        bool redraw = false;  // the window must be drawn again
    };

    // The cursor moved to (x, y). On an element that is not disabled it
    // becomes hovered (when it was normal) and every other one is cleared;
    // id is -1 when nothing is hit, and then all are cleared.
    Outcome hover(int x, int y);
    // The left button went down. The first hit element that is neither
    // pressed nor disabled becomes pressed and the others are cleared; id is
    // -1 when nothing qualifies (all cleared; the window may be dragged).
    Outcome press(int x, int y);
    // The left button went up. id is the pressed element under the point,
    // which the window reports as clicked; -1 when there is none (all
    // cleared).
    Outcome release(int x, int y);
    // After the click handler ran: `keepHover` puts the element into hover.
    Outcome clickHandled(int id, bool keepHover);
    // Double click: id is the first hit element, -1 when none.
    Outcome doubleClick(int x, int y);

private:
    std::vector<SkinElement> m_elements;
};
