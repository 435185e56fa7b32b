#ifndef DISPLAYAWAKE_H
#define DISPLAYAWAKE_H

class QObject;

// Keeps the computer's display from blanking or sleeping while at least one
// holder (a full-screen video window) asks for it. Holds are counted, one per
// holder: the system is asked when the first holder comes and told when the
// last one goes, so one window leaving full screen does not end the request
// of another that is still full screen. A holder destroyed while holding lets
// go with it. GUI thread only.
namespace DisplayAwake {

// Idempotent per holder.
void hold(QObject *holder);
// Nothing happens for a holder that does not hold.
void release(QObject *holder);
bool isHeldBy(const QObject *holder);
int holderCount();

// One implementation per platform: start (true) or end (false) the system
// request. Called only on the first hold and the last release; must not block
// the GUI thread.
void setSystemRequest(bool on);

} // namespace DisplayAwake

#endif // DISPLAYAWAKE_H
