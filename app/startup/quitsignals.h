#ifndef QUITSIGNALS_H
#define QUITSIGNALS_H

#include <functional>

// Turns the platform's polite "please quit" requests into the program's
// normal teardown, so that the main window still saves the user's settings
// and closes every session (and with it the phone's server and tunnel).
//   POSIX:   SIGTERM/SIGINT/SIGHUP (e.g. at logout) end the event loop.
//   Windows: the end of the Windows session (log-off, shutdown) never vetoes
//            the request, and runs `endOfSession` before answering the
//            session-end message, because Windows ends the process right
//            after that answer: the event loop never gets to return.
namespace QuitSignals {
// `endOfSession` must be safe to call once more after it ran (the program's
// own teardown calls it again when the event loop returns).
void install(std::function<void()> endOfSession);
}

#endif // QUITSIGNALS_H
