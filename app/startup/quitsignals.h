#ifndef QUITSIGNALS_H
#define QUITSIGNALS_H

// Turns the platform's polite "please quit" requests (SIGTERM/SIGINT/SIGHUP on
// POSIX, e.g. at logout) into a normal end of the event loop, so that the main
// window's teardown still saves the user's settings and closes every session.
namespace QuitSignals {
void install();
}

#endif // QUITSIGNALS_H
