#ifndef DEVICESIM_TESTPATTERN_H
#define DEVICESIM_TESTPATTERN_H

// The simulated phone's screen content: scrolling colour bars, a bouncing
// white box, the frame stamp (framestamp.h) and a marker for each recent touch.

#include <QList>
#include <QPoint>

struct AVFrame;

namespace sim {

struct TouchMark
{
    QPoint pos;     // in picture pixels
    int action = 0; // 0 down (red), 1 up (blue), 2 move (green), other (yellow)
};

// Side length of a touch marker for a picture of this size.
int touchMarkSize(int width, int height);

void drawTestPattern(AVFrame *frame, quint32 frameNumber, quint32 msLow, const QList<TouchMark> &marks);

} // namespace sim

#endif
