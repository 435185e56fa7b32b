#include "startup/startup.h"

#include "startup/openglbackends.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QPalette>
#include <QPointer>
#include <QStringList>
#include <QSurfaceFormat>
#include <QTranslator>

#include <atomic>

#include "mainwindow/dialog.h"

namespace {
// Written once during start-up, before any other thread exists.
QtMsgType s_threshold = QtInfoMsg;
QtMessageHandler s_previousHandler = nullptr;

// The log box as the message handler sees it: the main window and the call
// that appends to its log. The GUI thread sets and clears them under the
// lock; a handler on any thread uses them only while holding the lock, so
// once setLogTarget(nullptr, ...) has returned no handler still touches the
// old window and the GUI thread may destroy it.
QMutex s_targetLock;
QWidget *s_targetWindow = nullptr;        // guarded by s_targetLock
Startup::LogAppender s_append;            // guarded by s_targetLock
std::atomic<bool> s_windowVisible{false}; // kept by the watcher on the GUI thread
QPointer<QObject> s_visibilityWatcher;    // GUI thread only
// A message logged while this thread mirrors one is not mirrored again.
thread_local bool t_mirroring = false;

// Tracks whether the window is shown, on the GUI thread, so that other
// threads need not ask the widget. Shown means what isVisible() means: a
// window hidden into the tray is not shown, a minimised one still is. The
// window system's own hide and show events (minimising, restoring) are
// therefore not taken as a change; only hide() and show() are.
class VisibilityWatcher : public QObject
{
public:
    explicit VisibilityWatcher(QWidget *window)
        : QObject(window)
        , m_window(window)
    {
        s_windowVisible = window->isVisible();
        window->installEventFilter(this);
    }
    ~VisibilityWatcher() override
    {
        // A window destroyed without being handed back first is withdrawn
        // here, while its QObject part still stands.
        QMutexLocker lock(&s_targetLock);
        if (s_targetWindow == m_window) {
            s_targetWindow = nullptr;
            s_append = nullptr;
            s_windowVisible = false;
        }
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show) {
            s_windowVisible = true;
        } else if (event->type() == QEvent::Hide && !event->spontaneous()) {
            s_windowVisible = false;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget *const m_window;
};

void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &msg)
{
    if (s_previousHandler) {
        s_previousHandler(type, context, msg);
    }
    if (t_mirroring || !s_windowVisible || !Startup::passesMirrorFilter(type, s_threshold, msg)) {
        return;
    }
    t_mirroring = true;
    {
        QMutexLocker lock(&s_targetLock);
        if (s_targetWindow && s_append && s_windowVisible) {
            s_append(msg); // queues the append to the GUI thread
        }
    }
    t_mirroring = false;
}
} // namespace

namespace Startup {

void writeLocationEnvironment()
{
#ifdef MIROVIA_DEV_TREE
    // Development checkout: the third-party files sit three levels up.
    qputenv("ORVEX_ADB_PATH", "../../../Orvex/OrvexCore/src/third_party/adb/win/adb.exe");
    qputenv("ORVEX_SERVER_PATH", "../../../Orvex/OrvexCore/src/third_party/scrcpy-server");
    qputenv("ORVEX_KEYMAP_PATH", "../../../keymap");
    qputenv("ORVEX_CONFIG_PATH", "../../../config");
#else
    // Installed program: the locations are always the ones beside the program
    // (or "config" in the working directory); inherited values are dropped so
    // that an outside environment cannot redirect them.
    for (const char *name : {"ORVEX_ADB_PATH", "ORVEX_SERVER_PATH", "ORVEX_KEYMAP_PATH", "ORVEX_CONFIG_PATH"}) {
        qputenv(name, QByteArray());
    }
#endif
}

QtMsgType logThresholdFromText(const QString &level)
{
    if (level == QLatin1String("debug")) {
        return QtDebugMsg;
    }
    if (level == QLatin1String("info")) {
        return QtInfoMsg;
    }
    if (level == QLatin1String("warn")) {
        return QtWarningMsg;
    }
    if (level == QLatin1String("error")) {
        return QtCriticalMsg;
    }
    return QtInfoMsg;
}

double levelValue(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return 0.0;
    case QtInfoMsg:
        return 0.5;
    case QtWarningMsg:
        return 1.0;
    case QtCriticalMsg:
        return 2.0;
    case QtFatalMsg:
        return 3.0;
    }
    return 0.0;
}

bool passesMirrorFilter(QtMsgType type, QtMsgType threshold, const QString &text)
{
    if (levelValue(type) < levelValue(threshold)) {
        return false;
    }
    return !text.contains(QLatin1String("app_proces")) && !text.contains(QLatin1String("Unable to set geometry"));
}

QString resolveLocation(const char *variable, const QString &fallback, LocationKind kind)
{
    const QString env = QString::fromLocal8Bit(qgetenv(variable));
    if (env.isEmpty()) {
        return fallback;
    }
    const QFileInfo info(env);
    const bool exists = kind == LocationKind::Directory ? info.isDir() : info.isFile();
    return exists ? env : fallback;
}

void setLogThreshold(QtMsgType threshold)
{
    s_threshold = threshold;
}

QtMsgType logThreshold()
{
    return s_threshold;
}

QString applyOpenGlChoice(int useDesktopOpenGL)
{
    if (!OpenGlBackends::available(useDesktopOpenGL)) {
        return QStringLiteral("UseDesktopOpenGL=%1 is not available in this build; the default OpenGL is used. "
                              "Values that work here: %2")
            .arg(useDesktopOpenGL)
            .arg(OpenGlBackends::workingValues());
    }
    switch (useDesktopOpenGL) {
    case 0:
        QCoreApplication::setAttribute(Qt::AA_UseSoftwareOpenGL);
        break;
    case 1:
        QCoreApplication::setAttribute(Qt::AA_UseOpenGLES);
        break;
    case 2:
        QCoreApplication::setAttribute(Qt::AA_UseDesktopOpenGL);
        break;
    default:
        break;
    }
    return QString();
}

void prepareGraphics()
{
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);

    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setVersion(2, 0);
    format.setProfile(QSurfaceFormat::NoProfile);
    QSurfaceFormat::setDefaultFormat(format);
}

void installMessageHandler()
{
    s_previousHandler = qInstallMessageHandler(messageHandler);
}

void setLogTarget(QWidget *window, LogAppender append)
{
    delete s_visibilityWatcher.data();
    {
        QMutexLocker lock(&s_targetLock);
        s_targetWindow = window;
        s_append = window ? std::move(append) : LogAppender();
        s_windowVisible = false;
    }
    if (window) {
        s_visibilityWatcher = new VisibilityWatcher(window);
    }
}

void setMainWindow(Dialog *dialog)
{
    if (!dialog) {
        setLogTarget(nullptr, LogAppender());
        return;
    }
    setLogTarget(dialog, [dialog](const QString &text) { dialog->appendLog(text, true); });
}

QString normaliseVersion(const QString &version)
{
    const QStringList parts = version.split('.', Qt::KeepEmptyParts);
    if (parts.size() >= 3) {
        return parts.mid(0, 3).join('.');
    }
    return version;
}

QString translationFileForLocale(const QLocale &locale)
{
    return locale.language() == QLocale::Chinese ? QStringLiteral("zh_CN.qm") : QStringLiteral("en_US.qm");
}

void addPluginPaths()
{
    const QString pluginDir = QCoreApplication::applicationDirPath() + "/plugins";
    if (QDir(pluginDir).exists()) {
        QCoreApplication::addLibraryPath(pluginDir);
        qDebug().noquote() << "Added plugin path:" << pluginDir;
    }
    QCoreApplication::addLibraryPath(QCoreApplication::applicationDirPath());
}

void installTranslation(QApplication &app)
{
    static QTranslator translator;
    const QString file = translationFileForLocale(QLocale::system());
    if (translator.load(":/i18n/" + file)) {
        app.installTranslator(&translator);
    }
}

bool applyStyleSheet(QApplication &app, const QString &path)
{
    QFile file(path);
    if (!file.open(QFile::ReadOnly)) {
        return false;
    }
    const QByteArray bytes = file.readAll();
    // The sheet is Latin-1 text; stop at a NUL byte should one be there.
    const QString qss = QString::fromLatin1(bytes.constData(), qstrnlen(bytes.constData(), bytes.size()));
    // The sheet's first rule names the palette background at a fixed place.
    const QString paletteColor = qss.mid(20, 7);
    app.setPalette(QPalette(QColor(paletteColor)));
    app.setStyleSheet(qss);
    file.close();
    return true;
}

} // namespace Startup
