#ifndef SCREENREADING_H
#define SCREENREADING_H

// What the program's windows show, read from pictures of the screen the way
// a person reads them: the rows of the main window's device list, the phone's
// picture in a phone's window, the close control of a title bar. Shared by
// the tests and benchmarks that look at the installed program from outside.

#include <QImage>
#include <QList>
#include <QRect>
#include <QString>
#include <QtGlobal>

namespace screenreading {

bool isCardGrey(QRgb p);
bool isInk(QRgb p);
// The phone's marker of a lifted touch (the simulator draws a blue square).
bool isMarkerBlue(QRgb p);

// The device rows of the main window's device list, found in a picture of
// the window: the list is the white box whose lowest line is a light grey
// rule; above its rows sits the grey header band. Each row is the band of
// lines holding the row's dark text on the left, with the row's blue icon at
// the right end.
struct DeviceRows
{
    QRect rowArea;     // between the header band and the list's bottom rule
    QList<int> rowYs;  // the middle line of each row's text
    QList<bool> icons; // whether that row shows the blue icon at its right end
    QString problem;   // why the list was not found
};
DeviceRows findDeviceRows(const QImage &image);

// The phone's picture in a picture of its window: the area around it is the
// window's light grey card, which no colour of the test pattern matches over
// three pixels in a row. Empty when the middle of the window shows no picture.
QRect findPicture(const QImage &image);

// The bounding box of the rightmost dark shape in a picture (the close
// control at the right end of a title bar).
QRect rightmostShape(const QImage &image);

} // namespace screenreading

#endif
