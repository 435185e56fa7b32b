#ifndef DISPLAYAWAKE_H
#define DISPLAYAWAKE_H

// Keeps the computer's display from blanking or sleeping while a video window
// is full screen. One implementation per platform; GUI thread only.
namespace DisplayAwake {

// true: ask the system to keep the display on; false: end that request.
// Requests do not stack: a second true replaces the first.
void setKeepDisplayOn(bool on);

} // namespace DisplayAwake

#endif // DISPLAYAWAKE_H
