#ifndef STARTUP_H
#define STARTUP_H

#include <QLocale>
#include <QString>
#include <QtGlobal>

#include <functional>

class QApplication;
class QWidget;
class Dialog;

// Process preparation and the log message handler of mirovia. Everything here
// runs on the GUI thread during start-up, except messageHandler, which may be
// called from any thread.
namespace Startup {

// Writes the four ORVEX_* location variables, replacing inherited values.
void writeLocationEnvironment();

enum class LocationKind { File, Directory };
// The value of the environment variable (local 8-bit) when it is non-empty
// and names an existing entry of that kind; otherwise fallback, which is
// taken as it stands. Callers cache the result: each location is resolved
// once per process.
QString resolveLocation(const char *variable, const QString &fallback, LocationKind kind);

// "debug", "info", "warn", "error" (case-sensitive); anything else is info.
QtMsgType logThresholdFromText(const QString &level);
// Debug 0, info 0.5, warning 1, critical 2, fatal 3.
double levelValue(QtMsgType type);
// Whether a message at this level and with this text goes to the log box.
bool passesMirrorFilter(QtMsgType type, QtMsgType threshold, const QString &text);

void setLogThreshold(QtMsgType threshold);
QtMsgType logThreshold();

// Sets the OpenGL back-end attribute for UseDesktopOpenGL (before QApplication
// exists). A value this build cannot honour sets nothing and is refused: the
// returned line says so and names the values that work (empty when accepted).
QString applyOpenGlChoice(int useDesktopOpenGL);
// High-DPI policy and the default surface format (before QApplication exists).
void prepareGraphics();

void installMessageHandler();

// Receives a mirrored message on the logging thread; must only queue work
// to the window's own thread.
using LogAppender = std::function<void(const QString &text)>;
// Hands the log box to the message handler (GUI thread): messages are
// mirrored through `append` while `window` is shown. Clear it with nullptr
// before destroying the window: once that call returns, no thread still uses
// the old window or its appender.
void setLogTarget(QWidget *window, LogAppender append);
// The main window as the log target, through its appendLog.
void setMainWindow(Dialog *dialog);

// "1.0.0.1" -> "1.0.0"; fewer than three parts are left alone.
QString normaliseVersion(const QString &version);
QString translationFileForLocale(const QLocale &locale);
void addPluginPaths();
void installTranslation(QApplication &app);
// Installs the dark style sheet and the palette colour taken from its text.
// Returns false when the sheet cannot be opened (the default look stays).
bool applyStyleSheet(QApplication &app, const QString &path = ":/qss/psblack.css");

} // namespace Startup

#endif // STARTUP_H
