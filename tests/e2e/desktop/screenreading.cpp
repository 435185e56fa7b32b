/*
 * Locates screen elements in a captured image by testing each pixel's colour against fixed RGB
 * rules and scanning lines and columns for them. findDeviceRows searches upward for the list's
 * bottom rule and then for the header band, and cuts the lines between them into bands of text.
 * findPicture grows a box outward from the image centre until it meets runs of card grey.
 * rightmostShape walks columns in from the right edge looking for dark pixels. The functions share
 * no state, and every coordinate they return is in the given image.
 */
#include "screenreading.h"

namespace screenreading {

namespace {
// A pixel passes only when red, green and blue each lie within tolerance of the target; e.g. (230,
// 210, 224) against 224 with tolerance 16 passes, since its largest gap is 14.
bool near(QRgb p, int r, int g, int b, int tolerance)
{
    return qAbs(qRed(p) - r) <= tolerance && qAbs(qGreen(p) - g) <= tolerance && qAbs(qBlue(p) - b) <= tolerance;
}
// A 1 px rule of #E0E0E0; at a scale a little above 1 (on Linux the program
// follows the X server's DPI) it may fall between two pixel rows and be drawn
// lighter, yet darker than the card.
bool isRule(QRgb p) { return near(p, 224, 224, 224, 16); }
// Blue must clearly dominate red; green is not tested. E.g. (100, 150, 220) passes, because 220 >
// 180, 100 < 140 and 220 − 100 = 120 > 80.
bool isIconBlue(QRgb p) { return qBlue(p) > 180 && qRed(p) < 140 && qBlue(p) - qRed(p) > 80; }
} // namespace

// The tolerance around 245 is tight, so no pixel matches both this test and isRule, whose upper
// limit is 224 + 16 = 240.
bool isCardGrey(QRgb p) { return near(p, 245, 245, 245, 4); }
// A pixel counts as dark when even its brightest channel is below 160, whatever its hue.
bool isInk(QRgb p) { return qMax(qRed(p), qMax(qGreen(p), qBlue(p))) < 160; }
bool isMarkerBlue(QRgb p) { return qBlue(p) > 150 && qRed(p) < 100 && qGreen(p) < 100; }

DeviceRows findDeviceRows(const QImage &image)
{
    DeviceRows result;
    const int w = image.width();
    // Only the middle 80% of the width is sampled; on an 800 px image that is x 80 to 719, which
    // keeps window edges out of the line shares.
    const int x0 = w / 10;
    const int x1 = w * 9 / 10;
    // Returns the fraction of the sampled columns on line y that pass test, from 0.0 to 1.0.
    auto share = [&](int y, bool (*test)(QRgb)) {
        int n = 0;
        for (int x = x0; x < x1; ++x) {
            n += test(image.pixel(x, y)) ? 1 : 0;
        }
        return double(n) / double(x1 - x0);
    };
    int bottom = -1;
    // Going upward, the bottom rule is the lowest line that is over 70% rule colour while the line
    // above it is under 30%. A rule two lines thick, on 500 and 501, is therefore found at 500.
    for (int y = image.height() - 1; y > 0; --y) {
        if (share(y, isRule) > 0.7 && share(y - 1, isRule) < 0.3) {
            bottom = y;
            break;
        }
    }
    if (bottom < 0) {
        result.problem = QStringLiteral("no bottom rule of a list");
        return result;
    }
    int top = -1;
    // Going up from the rule, the first line that is mostly card grey or mostly rule is taken as
    // the lower edge of the header band; list rows, with their sparse text, match neither test.
    for (int y = bottom - 1; y > 0; --y) {
        if (share(y, isCardGrey) > 0.5 || share(y, isRule) > 0.7) {
            top = y;
            break;
        }
    }
    if (top < 0) {
        result.problem = QStringLiteral("no header band above the list's rows");
        return result;
    }
    int headerLines = 0;
    // Counts the band's height upward from top. Fewer than 15 matching lines means the match was
    // something thinner than a header, and the search stops.
    for (int y = top; y > 0 && (share(y, isCardGrey) > 0.5 || share(y, isRule) > 0.7); --y) {
        ++headerLines;
    }
    if (headerLines < 15) {
        result.problem = QStringLiteral("header band only %1 lines high").arg(headerLines);
        return result;
    }
    // The row area spans the full width, but only the lines strictly between the header band and
    // the bottom rule.
    result.rowArea = QRect(0, top + 1, w, bottom - top - 1);
    int bandStart = -1;
    int gap = 0;
    auto closeBand = [&](int end) {
        const int mid = (bandStart + end) / 2;
        bool icon = false;
        for (int y = bandStart - 6; y <= end + 6 && !icon; ++y) {
            for (int x = w * 3 / 4; x < w && !icon; ++x) {
                icon = isIconBlue(image.pixel(x, y));
            }
        }
        result.rowYs.append(mid);
        result.icons.append(icon);
        bandStart = -1;
    };
    for (int y = top + 1; y < bottom; ++y) {
        bool ink = false;
        for (int x = x0; x < w * 6 / 10 && !ink; ++x) {
            ink = isInk(image.pixel(x, y));
        }
        if (ink) {
            if (bandStart < 0) {
                bandStart = y;
            }
            gap = 0;
        } else if (bandStart >= 0 && ++gap > 4) {
            closeBand(y - gap);
        }
    }
    // A band still open when the scan reaches the rule is closed at the last line above it.
    if (bandStart >= 0) {
        closeBand(bottom - 1);
    }
    return result;
}

QRect findPicture(const QImage &image)
{
    const int cx = image.width() / 2;
    const int cy = image.height() / 2;
    // True only when three consecutive pixels from (x, y) in direction (dx, dy) are inside the
    // image and card grey, so a lone grey pixel inside the picture does not stop the growth.
    auto greyRun = [&](int x, int y, int dx, int dy) {
        for (int i = 0; i < 3; ++i) {
            const int px = x + dx * i;
            const int py = y + dy * i;
            if (px < 0 || py < 0 || px >= image.width() || py >= image.height() || !isCardGrey(image.pixel(px, py))) {
                return false;
            }
        }
        return true;
    };
    // A card-grey centre means nothing is shown there, and the rect stays empty.
    if (isCardGrey(image.pixel(cx, cy))) {
        return QRect(); // no picture yet
    }
    int left = cx, right = cx, top = cy, bottom = cy;
    // Each edge grows outward along the centre line until the next three pixels are card grey or
    // the image edge is reached. Top and bottom are then searched along the middle column mx of
    // the found span, not along the image centre.
    while (left > 0 && !greyRun(left - 1, cy, -1, 0)) {
        --left;
    }
    while (right < image.width() - 1 && !greyRun(right + 1, cy, 1, 0)) {
        ++right;
    }
    const int mx = (left + right) / 2;
    while (top > 0 && !greyRun(mx, top - 1, 0, -1)) {
        --top;
    }
    while (bottom < image.height() - 1 && !greyRun(mx, bottom + 1, 0, 1)) {
        ++bottom;
    }
    // Both corners are inclusive: a picture spanning x 100 to 299 gives a width of 200.
    return QRect(QPoint(left, top), QPoint(right, bottom));
}
// From the first column holding dark pixels (coming from the right) to the
// next column without any. A margin of 6 pixels is left out: the window's
// rounded corners show what lies behind them.
QRect rightmostShape(const QImage &image)
{
    const int margin = 6;
    auto columnHasInk = [&](int x) {
        for (int y = margin; y < image.height(); ++y) {
            if (isInk(image.pixel(x, y))) {
                return true;
            }
        }
        return false;
    };
    // Starts 6 px in from the right edge and moves left to the first column with any dark pixel
    // below the margin.
    int right = image.width() - margin;
    while (right > 0 && !columnHasInk(right)) {
        --right;
    }
    int left = right;
    // Extends left while the neighbouring column also holds ink, so the shape is one unbroken run
    // of ink columns.
    while (left > 0 && columnHasInk(left - 1)) {
        --left;
    }
    QRect shape;
    // Unites a 1×1 rect for each dark pixel, which yields their bounding box; QRect's union with a
    // null rect returns the other rect, so the first pixel starts the box.
    for (int x = left; x <= right; ++x) {
        for (int y = margin; y < image.height(); ++y) {
            if (isInk(image.pixel(x, y))) {
                shape |= QRect(x, y, 1, 1);
            }
        }
    }
    return shape;
}

} // namespace screenreading
