#include "startup/quitsignals.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>

#include <windows.h>

namespace {

// Sees every message of the program's windows. The main window hides to the
// tray instead of closing, and Qt's own answer to the session-end query
// closes every window and vetoes the log-off when one refuses; and after the
// session-end message Windows ends the process at once. So both messages are
// answered here: never veto, and tear down before answering the second.
class SessionEndFilter : public QAbstractNativeEventFilter
{
public:
    explicit SessionEndFilter(std::function<void()> endOfSession)
        : m_endOfSession(std::move(endOfSession))
    {
    }

    bool nativeEventFilter(const QByteArray &eventType, void *message, long *result) override
    {
        if (eventType != "windows_generic_MSG") {
            return false;
        }
        const MSG *msg = static_cast<const MSG *>(message);
        if (msg->message == WM_QUERYENDSESSION) {
            *result = TRUE;
            return true;
        }
        if (msg->message == WM_ENDSESSION) {
            if (msg->wParam && !m_done) {
                m_done = true;
                if (m_endOfSession) {
                    m_endOfSession();
                }
                QCoreApplication::quit();
            }
            *result = 0;
            return true;
        }
        return false;
    }

private:
    std::function<void()> m_endOfSession;
    bool m_done = false;
};

} // namespace

void QuitSignals::install(std::function<void()> endOfSession)
{
    static SessionEndFilter *filter = nullptr;
    if (filter) {
        return;
    }
    // Qt's fallback would ask every window to close when the session ends.
    QGuiApplication::setFallbackSessionManagementEnabled(false);
    filter = new SessionEndFilter(std::move(endOfSession));
    QCoreApplication::instance()->installNativeEventFilter(filter);
}
