// The installed program as a person uses it, driven only from outside: the
// real mirovia executable is started the way an installation starts it (the
// program with its server file beside it, config/ in its working directory,
// AdbPath naming the simulated phone's adb), on an X server of this test's
// own, and is looked at and operated through that X server alone: the window
// titles and pixels the screen shows, and a mouse and keyboard played through
// XTest. What reaches the phone is read from the simulator's own logs.
//
// Two phones are attached. The device list must show both; the frameless
// main window resizes by each of its four edges; a double-click on the second
// phone opens its window with the phone's picture; a click and two keys typed
// into that window arrive on the phone; files dragged from outside and dropped
// on it are installed or pushed to the phone; its tool window stands docked
// beside it and goes along when it is dragged; Ctrl+f takes the window to full
// screen and back; its close control ends the session on the phone.
//
// The X server runs no window manager: the program's windows are children of
// the root window under their own titles, a new window takes the keyboard
// focus itself when it appears, and full screen has to be carried out by the
// program itself (nothing else would resize the window).
//
// The product's first-choice tunnel port is held by this test for the whole
// run, so the session always has to move to another port (which it must do
// anyway whenever another program or test holds it).
//
// With MIROVIA_SCREENSHOT_DIR set, main.png and video.png (what the screen
// shows of the two windows) and docked.png (the phone's window with its tool
// window) are written there; with MIROVIA_APP_LOG set, the program's own
// output is written to that file at the end.
//
// With MIROVIA_E2E_WINDOWS_PRODUCT naming the Windows product folder (as the
// setup program installs it), the same checks run against mirovia.exe under
// Wine (in the WINEPREFIX of the environment): the folder is copied as an
// installation, AdbPath names its adb.exe the way a Windows user types a
// path, and that adb.exe reaches the simulated phone through the
// simulator's relay.

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopedPointer>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <QDirIterator>

#include <cerrno>
#include <csignal>

#include "desktop/screenreading.h"
#include "desktop/wineside.h"
#include "desktop/xdesktop.h"
#include "devicesim.h"

using namespace screenreading;

namespace {
const int kTimeout = 60000;
const quint16 kFirstChoicePort = 27183;
const QString kOpened = QStringLiteral("E2E0002");
const QString kOther = QStringLiteral("E2E0001");

// Window positions and sizes as the screen shows them, within a pixel or
// two: the program may work in logical pixels at a scale a little above 1 (on
// Linux it follows the X server's DPI), and each edge is rounded on its way
// to the screen.
const int kRounding = 2;
bool closeTo(const QPoint &a, const QPoint &b)
{
    return qAbs(a.x() - b.x()) <= kRounding && qAbs(a.y() - b.y()) <= kRounding;
}
bool closeTo(const QRect &a, const QRect &b)
{
    return closeTo(a.topLeft(), b.topLeft()) && closeTo(a.bottomRight(), b.bottomRight());
}
QString text(const QRect &r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}
} // namespace

Q_DECLARE_METATYPE(QMargins)

class TestDesktop : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_install;
    QScopedPointer<DeviceSim> m_sim;
    const QString m_windowsProduct = qEnvironmentVariable("MIROVIA_E2E_WINDOWS_PRODUCT");
    wineside::SimRelay m_relay;
    QScopedPointer<XDesktop> m_x;
    QTcpServer m_portHolder;
    QProcess m_app;
    QByteArray m_output;

    XDesktop::TopLevel m_main;
    XDesktop::TopLevel m_video;
    QRect m_picture; // the phone's picture, in root coordinates
    QSize m_frame;   // the size of the frames the phone sends

    QString outputTail() const { return QString::fromLocal8Bit(m_output.right(3000)); }

    QString videoTitle() const { return QStringLiteral("Phone-") + kOpened; }

    // The video window's geometry now. Wine replaces a window's X window when
    // its style changes (frameless, on top), so a window that went away is
    // looked up again by its title.
    QRect videoGeometry()
    {
        QRect g = m_x->geometryOf(m_video.id);
        if (!g.isValid()) {
            const XDesktop::TopLevel again = m_x->findViewable(videoTitle());
            if (again.id != 0) {
                m_video = again;
                g = again.geometry;
            }
        }
        return g;
    }

    // The main window's geometry now (looked up again by its title, as for
    // the video window).
    QRect mainGeometry()
    {
        QRect g = m_x->geometryOf(m_main.id);
        if (!g.isValid()) {
            const XDesktop::TopLevel again = m_x->findViewable(QStringLiteral("Mirovia"));
            if (again.id != 0) {
                m_main = again;
                g = again.geometry;
            }
        }
        return g;
    }

    void saveScreenshot(const QRect &area, const QString &name)
    {
        QString path;
        QVERIFY2(m_x->saveScreenshot(area, name, &path), qPrintable(path));
        if (!path.isEmpty()) {
            qInfo("screenshot: %s", qPrintable(path));
        }
    }

    // The server.log event of the last session start of the opened phone.
    QJsonObject lastEvent(const QString &event) const
    {
        const QList<QJsonObject> events = m_sim->serverEvents(kOpened, event);
        return events.isEmpty() ? QJsonObject() : events.last();
    }

    QList<QJsonObject> touches(int action) const
    {
        QList<QJsonObject> result;
        for (const QJsonObject &o : m_sim->controlMessages(kOpened, QStringLiteral("CM_TOUCH"))) {
            if (o.value(QStringLiteral("action")).toInt() == action) {
                result.append(o);
            }
        }
        return result;
    }

    QImage m_lastVideoShot; // what the video window showed last while its picture was looked for

    wineside::DebugStringReader m_wineLog;

    bool endsWithTheWindowsSession() const { return qEnvironmentVariable("MIROVIA_E2E_WINDOWS_END") == "session"; }

    static void copyTree(const QString &from, const QString &to)
    {
        QDirIterator it(from, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString target = to + path.mid(from.size());
            if (it.fileInfo().isDir()) {
                QVERIFY(QDir().mkpath(target));
            } else {
                QVERIFY2(QFile::copy(path, target), qPrintable(target));
            }
        }
    }

private slots:
    void initTestCase()
    {
        m_x.reset(new XDesktop);
        QVERIFY2(m_x->isValid(), "needs an X display with the XTest extension (run through own-xserver.sh)");
        qInfo("X display %s, screen %dx%d", qPrintable(m_x->displayName()), m_x->screenRect().width(),
              m_x->screenRect().height());
        QVERIFY2(m_x->topLevels().size() < 5, "the X server is not this test's own: other windows are on it");

        // Held for the whole run, so that the session must take another
        // port; another run on this machine may hold it instead.
        if (!m_portHolder.listen(QHostAddress::LocalHost, kFirstChoicePort)) {
            qInfo("port %u is already taken by another program", kFirstChoicePort);
        }

        DeviceSim::Device first;
        first.serial = kOther;
        first.width = 720;
        first.height = 1600;
        DeviceSim::Device second;
        second.serial = kOpened;
        second.width = 540;
        second.height = 1200;
        m_sim.reset(new DeviceSim({first, second}));
        QVERIFY(m_sim->isValid());

        // An installation: the program with the server file beside it, started
        // from a working directory that holds its config folder; the shipped
        // config files, with AdbPath pointing at the simulated phone's adb.
        QVERIFY(m_install.isValid());
        const QString dir = m_install.path();
        QByteArray adbPath = QFile::encodeName(DeviceSim::adbPath());
        if (m_windowsProduct.isEmpty()) {
            QVERIFY(QFile::copy(QStringLiteral(MIROVIA_BIN_DIR "/mirovia"), dir + "/mirovia"));
            QVERIFY(QFile::copy(DeviceSim::toolDir() + "/scrcpy-server", dir + "/scrcpy-server"));
            QVERIFY(QDir(dir).mkpath("config"));
            QVERIFY(QFile::copy(QStringLiteral(MIROVIA_SOURCE_DIR "/config/userdata.ini"),
                                dir + "/config/userdata.ini"));
        } else {
            copyTree(m_windowsProduct, dir);
            QVERIFY2(QFile::exists(dir + "/mirovia.exe"), qPrintable(m_windowsProduct));
            // Typed by hand as Windows writes paths: the Unix root is drive Z:.
            adbPath = "Z:" + QFile::encodeName(dir + "/adb.exe").replace('/', '\\');
            // The simulator's relay serves adb.exe for this test's phones
            // (its state directory is the one DeviceSim put in the environment).
            QString why;
            QVERIFY2(m_relay.start(m_install.path() + "/../" + QFileInfo(m_install.path()).fileName() + ".relay",
                                   &why),
                     qPrintable(why));
        }
        QFile shipped(QStringLiteral(MIROVIA_SOURCE_DIR "/config/config.ini"));
        QVERIFY(shipped.open(QIODevice::ReadOnly));
        QByteArray ini = shipped.readAll();
        const int at = ini.indexOf("\nAdbPath=");
        QVERIFY(at >= 0);
        ini.insert(at + int(qstrlen("\nAdbPath=")), adbPath);
        QFile config(dir + "/config/config.ini");
        QVERIFY(config.open(QIODevice::WriteOnly));
        QVERIFY(config.write(ini) == ini.size());
        config.close();
        QFile::setPermissions(dir + "/config/userdata.ini",
                              QFile::permissions(dir + "/config/userdata.ini") | QFileDevice::WriteOwner);
        // A user who records every session, as MP4 (the first format), into a folder of their own.
        QVERIFY(QDir(dir).mkpath("records"));
        {
            QSettings user(dir + "/config/userdata.ini", QSettings::IniFormat);
            user.setValue("common/RecordScreen", true);
            user.setValue("common/RecordFormatIndex", 0);
            user.setValue("common/RecordPath", m_windowsProduct.isEmpty() ? dir + "/records" : "Z:" + dir + "/records");
        }

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LANG", "en_US.UTF-8"); // an English system
        env.remove("LC_ALL");
        env.remove("LC_MESSAGES");
        if (!m_windowsProduct.isEmpty()) {
            QVERIFY2(env.contains("WINEPREFIX"), "a Windows run needs WINEPREFIX");
            // Wine's desktop process belongs to the display of the first program that
            // started it in this prefix: earlier programs (other tests, without this
            // test's X server) are ended so that this run starts a session of its own.
            QProcess::execute(QStringLiteral("wineserver"), {QStringLiteral("-k")});
            QProcess::execute(QStringLiteral("wineserver"), {QStringLiteral("-w")});
            // The product's face, "Microsoft YaHei", as Windows would show it.
            QString why;
            QVERIFY2(wineside::replaceProductFace(env, &why), qPrintable(why));
            wineside::addDebugOutput(env);
            env.insert("WINEDLLOVERRIDES", "mscoree,mshtml=");
            m_relay.addTo(env);
        }
        m_app.setProcessEnvironment(env);
        m_app.setWorkingDirectory(dir);
        m_app.setProcessChannelMode(QProcess::MergedChannels);
        if (m_windowsProduct.isEmpty()) {
            connect(&m_app, &QProcess::readyRead, this, [this]() { m_output += m_app.readAll(); });
        } else {
            connect(&m_app, &QProcess::readyRead, this, [this]() { m_output += m_wineLog.take(m_app.readAll()); });
        }
        if (m_windowsProduct.isEmpty()) {
            m_app.start(dir + "/mirovia", QStringList());
        } else {
            m_app.start(wineside::wine64(), {dir + "/mirovia.exe"});
        }
        QVERIFY2(m_app.waitForStarted(10000), qPrintable(m_app.errorString()));

        // The main window appears under the configured title.
        QTRY_VERIFY2_WITH_TIMEOUT(m_main.id != 0 || (m_main = m_x->findViewable(QStringLiteral("Mirovia"))).id != 0,
                                  qPrintable(outputTail()), kTimeout);
        qInfo("main window at %d,%d %dx%d", m_main.geometry.x(), m_main.geometry.y(), m_main.geometry.width(),
              m_main.geometry.height());
    }

    void cleanupTestCase()
    {
        // A Windows program has no polite signal: the Windows run ends it
        // through its own tests, and one still running here is a failure.
        if (!m_picture.isValid() && !m_lastVideoShot.isNull()
            && !qEnvironmentVariableIsEmpty("MIROVIA_SCREENSHOT_DIR")) {
            m_lastVideoShot.save(qEnvironmentVariable("MIROVIA_SCREENSHOT_DIR") + "/video-not-found.png", "PNG");
        }
        const bool windowsLeftRunning = !m_windowsProduct.isEmpty() && m_app.state() != QProcess::NotRunning;
        if (windowsLeftRunning) {
            m_app.kill();
            m_app.waitForFinished(10000);
        }
        if (m_app.state() != QProcess::NotRunning) {
            // A polite request to quit, as the desktop session gives at log-out.
            ::kill(pid_t(m_app.processId()), SIGTERM);
            if (!m_app.waitForFinished(20000)) {
                m_app.kill();
                m_app.waitForFinished(5000);
            }
            m_output += m_app.readAll();
            QCOMPARE(m_app.exitStatus(), QProcess::NormalExit);
            QCOMPARE(m_app.exitCode(), 0);
        }
        m_relay.stop();
        m_sim.reset();
        const QString log = qEnvironmentVariable("MIROVIA_APP_LOG");
        if (!log.isEmpty()) {
            QFile f(log);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(m_output);
        }
        QVERIFY2(!windowsLeftRunning, "mirovia.exe was still running at the end");
    }

    // The device list shows both phones: the program ran "adb devices"
    // against the simulator and read both serials, and the window draws two
    // device rows (text and icon) under the list's header.
    void listsTheSimulatedPhones()
    {
        QTRY_VERIFY2_WITH_TIMEOUT(m_output.contains((kOther + "\tdevice").toUtf8())
                                      && m_output.contains((kOpened + "\tdevice").toUtf8()),
                                  qPrintable(outputTail()), kTimeout);
        DeviceRows rows;
        QImage shot;
        QTRY_VERIFY2_WITH_TIMEOUT(
            (rows = findDeviceRows(shot = m_x->grabScreen(m_main.geometry))).rowYs.size() == 2,
            qPrintable(QString("rows found: %1 %2").arg(rows.rowYs.size()).arg(rows.problem)), kTimeout);
        saveScreenshot(m_main.geometry, QStringLiteral("main.png"));
        QCOMPARE(rows.icons, (QList<bool>{true, true}));
        // The rows follow each other at the row height, just under the header
        // (Wine's fonts make rows taller than X11's: about 70 px against 50).
        QVERIFY2(rows.rowYs.at(0) - rows.rowArea.top() < 40 && rows.rowYs.at(1) - rows.rowYs.at(0) < 80,
                 qPrintable(QString("rows at %1 and %2 below %3")
                                .arg(rows.rowYs.at(0))
                                .arg(rows.rowYs.at(1))
                                .arg(rows.rowArea.top())));
    }

    // The frameless main window is resized by dragging its edges: the
    // handles are the 10 px band along each edge, in the window's transparent
    // margin beside its card. A drag from each edge outwards moves that edge
    // by the drag and leaves the opposite one where it was.
    void draggingAnEdgeResizesTheMainWindow_data()
    {
        QTest::addColumn<QPoint>("handle"); // the press, from the edge's middle inwards
        QTest::addColumn<QPoint>("drag");
        QTest::addColumn<QMargins>("change"); // how far each edge moves outwards
        QTest::newRow("left") << QPoint(3, 0) << QPoint(-40, 0) << QMargins(40, 0, 0, 0);
        QTest::newRow("top") << QPoint(0, 3) << QPoint(0, -30) << QMargins(0, 30, 0, 0);
        QTest::newRow("right") << QPoint(-4, 0) << QPoint(40, 0) << QMargins(0, 0, 40, 0);
        QTest::newRow("bottom") << QPoint(0, -4) << QPoint(0, 30) << QMargins(0, 0, 0, 30);
    }

    void draggingAnEdgeResizesTheMainWindow()
    {
        QFETCH(QPoint, handle);
        QFETCH(QPoint, drag);
        QFETCH(QMargins, change);
        const QRect before = mainGeometry();
        QVERIFY(before.isValid());
        // The middle of the edge the handle is on.
        QPoint press = before.center();
        if (handle.x() > 0) {
            press.setX(before.left() + handle.x());
        } else if (handle.x() < 0) {
            press.setX(before.right() + 1 + handle.x());
        }
        if (handle.y() > 0) {
            press.setY(before.top() + handle.y());
        } else if (handle.y() < 0) {
            press.setY(before.bottom() + 1 + handle.y());
        }
        m_x->drag(press, press + drag);
        const QRect expected = before.marginsAdded(change);
        QTRY_VERIFY2_WITH_TIMEOUT(closeTo(mainGeometry(), expected),
                                  qPrintable(QString("main window at %1, expected %2")
                                                 .arg(text(mainGeometry()), text(expected))),
                                  kTimeout);
        m_main.geometry = mainGeometry();
        // And it is drawn at its new size: the device list is there again.
        DeviceRows rows;
        QTRY_VERIFY2_WITH_TIMEOUT((rows = findDeviceRows(m_x->grabScreen(m_main.geometry))).rowYs.size() == 2,
                                  qPrintable(QString("rows found: %1 %2").arg(rows.rowYs.size()).arg(rows.problem)),
                                  kTimeout);
    }

    // A real double-click on the second row opens that phone's window, which
    // shows the phone's picture: the frame stamp the phone burns into every
    // frame reads back from the screen, at the phone's aspect ratio.
    void doubleClickOpensTheVideoWindow()
    {
        const DeviceRows rows = findDeviceRows(m_x->grabScreen(m_main.geometry));
        QCOMPARE(rows.rowYs.size(), 2);
        const QPoint onRow = m_main.geometry.topLeft() + QPoint(m_main.geometry.width() / 3, rows.rowYs.at(1));
        m_x->doubleClick(onRow);

        // Found once is found: Wine may be swapping the window's X window
        // at the moment the macro checks again (see videoGeometry()).
        QTRY_VERIFY2_WITH_TIMEOUT(m_video.id != 0 || (m_video = m_x->findViewable(videoTitle())).id != 0,
                                  qPrintable(outputTail()),
                                  kTimeout);
        QTRY_VERIFY_WITH_TIMEOUT(!lastEvent(QStringLiteral("config")).isEmpty(), kTimeout);
        const QJsonObject config = lastEvent(QStringLiteral("config"));
        m_frame = QSize(config.value("width").toInt(), config.value("height").toInt());
        // The maximum size chosen in the main window (1080, as shipped) scales
        // the phone's 540x1200 screen down on its longer side.
        QCOMPARE(m_frame, QSize(486, 1080));
        // The tunnel could not use the port this test holds. Held by another
        // program instead, the port may have been let go of since, and then
        // nothing can be said about it.
        const QJsonObject connected = lastEvent(QStringLiteral("connected"));
        if (m_portHolder.isListening()) {
            QVERIFY2(connected.value("port").toInt() != kFirstChoicePort,
                     qPrintable(QJsonDocument(connected).toJson(QJsonDocument::Compact)));
        }
        QVERIFY(m_sim->serverEvents(kOther, QStringLiteral("start")).isEmpty()); // the other phone stays idle

        // The window's picture: found on the screen, the phone's shape, with
        // the phone's own frame stamp.
        devicesim::FrameStamp stamp;
        QImage shot;
        QRect picture;
        QTRY_VERIFY2_WITH_TIMEOUT(
            ([&]() {
                m_video.geometry = videoGeometry();
                shot = m_x->grabScreen(m_video.geometry);
                m_lastVideoShot = shot;
                picture = findPicture(shot);
                return picture.width() > 100
                    && DeviceSim::readFrameStamp(
                           shot.copy(picture).scaled(m_frame, Qt::IgnoreAspectRatio, Qt::SmoothTransformation),
                           &stamp);
            }()),
            qPrintable(QString("picture %1,%2 %3x%4")
                           .arg(picture.x())
                           .arg(picture.y())
                           .arg(picture.width())
                           .arg(picture.height())),
            kTimeout);
        const double shownRatio = double(picture.width()) / picture.height();
        const double frameRatio = double(m_frame.width()) / m_frame.height();
        QVERIFY2(qAbs(shownRatio - frameRatio) < 0.01,
                 qPrintable(QString("shown %1x%2 for a %3x%4 frame")
                                .arg(picture.width())
                                .arg(picture.height())
                                .arg(m_frame.width())
                                .arg(m_frame.height())));
        m_picture = picture.translated(m_video.geometry.topLeft());
        qInfo("video window at %d,%d %dx%d, picture %dx%d, frame %u shown", m_video.geometry.x(),
              m_video.geometry.y(), m_video.geometry.width(), m_video.geometry.height(), picture.width(),
              picture.height(), stamp.frame);
        saveScreenshot(m_video.geometry, QStringLiteral("video.png"));
    }

    // A click in the picture reaches the phone as a touch down and up at the
    // phone's pixel under the pointer, and the phone's marker for it comes
    // back in the picture; two letters typed reach it as key codes.
    void clickAndKeysLandOnThePhone()
    {
        QVERIFY(m_picture.isValid());
        const QPoint offset(m_picture.width() / 3, m_picture.height() / 3);
        const QPoint at = m_picture.topLeft() + offset;
        m_x->click(at);
        QTRY_VERIFY_WITH_TIMEOUT(touches(0).size() == 1 && touches(1).size() == 1, kTimeout);
        const QPoint expected(offset.x() * m_frame.width() / m_picture.width(),
                              offset.y() * m_frame.height() / m_picture.height());
        // One screen pixel covers this many phone pixels.
        const int tolerance = m_frame.width() / m_picture.width() + 2;
        for (const QJsonObject &t : {touches(0).first(), touches(1).first()}) {
            const QPoint got(t.value("x").toInt(), t.value("y").toInt());
            QVERIFY2((got - expected).manhattanLength() <= 2 * tolerance,
                     qPrintable(QString("phone got %1,%2, expected %3,%4")
                                    .arg(got.x())
                                    .arg(got.y())
                                    .arg(expected.x())
                                    .arg(expected.y())));
            QCOMPARE(QSize(t.value("width").toInt(), t.value("height").toInt()), m_frame);
            QCOMPARE(t.value("pointerId").toInt(), -2); // the mouse
        }
        // The phone draws the lifted touch as a blue square there; the window shows it.
        QTRY_VERIFY_WITH_TIMEOUT(isMarkerBlue(m_x->grabScreen(QRect(at, QSize(1, 1))).pixel(0, 0)), kTimeout);

        QVERIFY(m_x->typeChord({QStringLiteral("a")}));
        QVERIFY(m_x->typeChord({QStringLiteral("b")}));
        QList<QJsonObject> keys;
        QTRY_VERIFY2_WITH_TIMEOUT((keys = m_sim->controlMessages(kOpened, QStringLiteral("CM_KEYCODE"))).size() >= 4,
                                  qPrintable(outputTail()), kTimeout);
        QCOMPARE(keys.size(), 4);
        const QList<QPair<int, int>> expectedKeys = {{0, 29}, {1, 29}, {0, 30}, {1, 30}}; // A down/up, B down/up
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(keys.at(i).value("action").toInt(), expectedKeys.at(i).first);
            QCOMPARE(keys.at(i).value("keycode").toInt(), expectedKeys.at(i).second);
        }
    }

    // Files dragged from outside and dropped on the phone's picture reach the
    // phone: an APK is installed, another file is pushed to the phone's push
    // folder (/sdcard/ as shipped) under its own name.
    void droppedFilesReachThePhone()
    {
        QVERIFY(m_picture.isValid());
        const QString dir = m_install.path() + "/to drop";
        QVERIFY(QDir().mkpath(dir));
        const QString note = dir + "/note from the pc.txt";
        const QByteArray noteText = "dropped on " + kOpened.toUtf8();
        QFile f(note);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(noteText), qint64(noteText.size()));
        f.close();
        const QString apk = dir + "/tool.apk";
        QFile a(apk);
        QVERIFY(a.open(QIODevice::WriteOnly));
        a.write(QByteArray("PK\x03\x04", 4) + QByteArray(64, 'x'));
        a.close();

        QString problem;
        QVERIFY2(m_x->dropFiles(m_picture.center(), {note, apk}, kTimeout, &problem),
                 qPrintable(problem + "\n" + outputTail()));
        bool exists = false;
        QTRY_VERIFY2_WITH_TIMEOUT((m_sim->pushedFile(kOpened, "/sdcard/note from the pc.txt", &exists), exists),
                                  qPrintable(outputTail()), kTimeout);
        QCOMPARE(m_sim->pushedFile(kOpened, "/sdcard/note from the pc.txt"), noteText);
        // The package as adb was given it: a Linux path, or a Windows one under Wine.
        auto installed = [&]() {
            for (const QString &file : m_sim->installedPackages(kOpened)) {
                if (QFileInfo(QString(file).replace('\\', '/')).fileName() == QLatin1String("tool.apk")) {
                    return true;
                }
            }
            return false;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(installed(), qPrintable(m_sim->installedPackages(kOpened).join(", ")), kTimeout);
        m_sim->pushedFile(kOpened, "/sdcard/tool.apk", &exists);
        QVERIFY2(!exists, "the package was pushed as a file as well");
    }

    // The tool window stands against the phone window's right edge, 30 px
    // below its top, and moves with it.
    void theToolWindowIsDockedBesideThePhone()
    {
        const QRect video = videoGeometry();
        QVERIFY(video.isValid());
        XDesktop::TopLevel tool;
        QTRY_VERIFY_WITH_TIMEOUT(tool.id != 0 || (tool = m_x->findViewable(QStringLiteral("Tool"))).id != 0, kTimeout);
        // The window's right edge is one past its last column.
        QTRY_VERIFY2_WITH_TIMEOUT(closeTo(m_x->geometryOf(tool.id).topLeft(), video.topRight() + QPoint(1, 30)),
                                  qPrintable(QString("tool window at %1 beside %2")
                                                 .arg(text(m_x->geometryOf(tool.id)), text(video))),
                                  kTimeout);
        saveScreenshot(video.united(m_x->geometryOf(tool.id)), QStringLiteral("docked.png"));

        // Dragged by the logo at the left of its title bar, the phone window
        // takes the tool window along.
        const QPoint logo = video.topLeft() + QPoint(12 + 16, 8 + 16);
        const QPoint by(-60, 40);
        const QRect toolBefore = m_x->geometryOf(tool.id);
        m_x->drag(logo, logo + by);
        QTRY_VERIFY2_WITH_TIMEOUT(closeTo(videoGeometry(), video.translated(by)),
                                  qPrintable(QString("phone window at %1, was %2").arg(text(videoGeometry()), text(video))),
                                  kTimeout);
        QTRY_VERIFY2_WITH_TIMEOUT(closeTo(m_x->geometryOf(tool.id), toolBefore.translated(by)),
                                  qPrintable(QString("tool window at %1, was %2")
                                                 .arg(text(m_x->geometryOf(tool.id)), text(toolBefore))),
                                  kTimeout);
        m_picture.translate(videoGeometry().topLeft() - video.topLeft());
        m_video.geometry = videoGeometry();
    }

    // Ctrl+f makes the window cover the screen, and brings it back to where
    // and how big it was.
    void ctrlFTogglesFullScreen()
    {
        const QRect before = videoGeometry();
        QVERIFY(before.isValid() && before != m_x->screenRect());
        QVERIFY(m_x->typeChord({QStringLiteral("Control_L"), QStringLiteral("f")}));
        QTRY_COMPARE_WITH_TIMEOUT(videoGeometry(), m_x->screenRect(), kTimeout);
        // Full screen still shows the picture (at the phone's shape, in the middle).
        QRect picture;
        QTRY_VERIFY_WITH_TIMEOUT((picture = findPicture(m_x->grabScreen(m_x->screenRect()))).height()
                                     > before.height(),
                                 kTimeout);
        QVERIFY(m_x->typeChord({QStringLiteral("Control_L"), QStringLiteral("f")}));
        QTRY_VERIFY2_WITH_TIMEOUT(videoGeometry() == before, qPrintable(outputTail()), kTimeout);
        // The F of the chord was a shortcut: neither its press nor its release is a key for the phone.
        for (const QJsonObject &key : m_sim->controlMessages(kOpened, QStringLiteral("CM_KEYCODE"))) {
            QVERIFY2(key.value("keycode").toInt() != 34, qPrintable(QJsonDocument(key).toJson()));
        }
    }

    // The window's own close control (the cross at the right end of its title
    // bar) ends the session: the device-side server ends and its tunnel is
    // gone; the main window stays.
    void closingTheWindowStopsTheSession()
    {
        const QJsonObject start = lastEvent(QStringLiteral("start"));
        const qint64 serverPid = start.value("pid").toVariant().toLongLong();
        QVERIFY(serverPid > 0);
        QCOMPARE(::kill(pid_t(serverPid), 0), 0);

        // The cross: the rightmost dark shape in the title bar.
        m_video.geometry = videoGeometry();
        const int barHeight = m_picture.top() - m_video.geometry.top() - 1; // the title bar, above the picture
        const QImage bar = m_x->grabScreen(QRect(m_video.geometry.topLeft(), QSize(m_video.geometry.width(), barHeight)));
        const QRect cross = rightmostShape(bar);
        QVERIFY2(cross.width() >= 6 && cross.width() <= 24 && cross.height() >= 6 && cross.height() <= 24,
                 qPrintable(QString("close control %1,%2 %3x%4")
                                .arg(cross.x())
                                .arg(cross.y())
                                .arg(cross.width())
                                .arg(cross.height())));
        m_x->click(m_video.geometry.topLeft() + cross.center());

        QTRY_VERIFY_WITH_TIMEOUT(m_x->findViewable(videoTitle()).id == 0, kTimeout);
        // The device-side server process has ended (a killed process leaves
        // no stop event; its pid going away is what the phone sees either way).
        QTRY_VERIFY_WITH_TIMEOUT(::kill(pid_t(serverPid), 0) != 0 && errno == ESRCH, kTimeout);
        // No tunnel of ours is left on the phone's adb.
        QTRY_VERIFY_WITH_TIMEOUT(
            ([&]() {
                QByteArray reverse;
                QByteArray forward;
                const bool ok = m_sim->adb({"-s", kOpened, "reverse", "--list"}, &reverse) == 0
                    && m_sim->adb({"forward", "--list"}, &forward) == 0;
                return ok && !reverse.contains("scrcpy") && !forward.contains("scrcpy");
            }()),
            kTimeout);
        // The main window is still there.
        QVERIFY(m_x->isViewable(m_main.id));
        QCOMPARE(m_app.state(), QProcess::Running);
    }

    // The session just closed was recorded: an MP4 file in the record folder
    // that ffprobe reads as a video of the phone's frame size.
    void theSessionWasRecorded()
    {
        QVERIFY(m_frame.isValid());
        QStringList files;
        QTRY_VERIFY_WITH_TIMEOUT(
            !(files = QDir(m_install.path() + "/records").entryList({"*.mp4"}, QDir::Files)).isEmpty(), kTimeout);
        QCOMPARE(files.size(), 1);
        QVERIFY2(files.first().startsWith(kOpened + "_"), qPrintable(files.first()));
        QProcess probe;
        probe.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=codec_name,width,height",
                                "-of", "csv=p=0", m_install.path() + "/records/" + files.first()});
        QVERIFY(probe.waitForFinished(30000));
        QCOMPARE(probe.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(probe.readAllStandardOutput()).trimmed(),
                 QString("h264,%1,%2").arg(m_frame.width()).arg(m_frame.height()));
    }

    // The tray menu's "quit" ends the program normally: exit code 0, and the
    // user's settings written (the phone's window position among them). Under
    // Wine the notification area is Wine's own "Wine System Tray" window.
    void quittingFromTheTrayEndsTheProgram()
    {
        if (m_windowsProduct.isEmpty()) {
            QSKIP("the X server here has no notification area; the Linux run ends with SIGTERM");
        }
        if (endsWithTheWindowsSession()) {
            QSKIP("this run ends with the Windows session instead");
        }
        const QString userData = m_install.path() + "/config/userdata.ini";
        // The closed phone window's place was saved when it closed.
        QVERIFY2(QSettings(userData, QSettings::IniFormat).value(kOpened + "/WindowRectW").toInt() > 0,
                 "the phone's window size was not saved");
        // Gone before the quit: what is there afterwards, the quit wrote.
        QVERIFY(QFile::remove(userData));
        QString why;
        QVERIFY2(wineside::quitFromWineTray(*m_x, kTimeout, &why), qPrintable(why));
        QVERIFY2(m_app.waitForFinished(30000), qPrintable(outputTail()));
        QCOMPARE(m_app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_app.exitCode(), 0);
        QSettings saved(userData, QSettings::IniFormat);
        QVERIFY2(QFile::exists(userData), "the quit wrote no userdata.ini");
        QCOMPARE(saved.value("common/SimpleMode").toString(), QStringLiteral("true"));
    }

    // Log-off or shutdown while a phone is mirrored: the program must not
    // veto it, and must save and stop everything before Windows ends it (it
    // does so right after the session-end message): the program ends, the
    // device-side server is gone and the phone's window is in userdata.ini.
    void endingTheWindowsSessionStopsEverything()
    {
        if (!endsWithTheWindowsSession()) {
            QSKIP("set MIROVIA_E2E_WINDOWS_END=session for this ending");
        }
        const int startsBefore = m_sim->serverEvents(kOpened, QStringLiteral("start")).size();
        const DeviceRows rows = findDeviceRows(m_x->grabScreen(m_main.geometry));
        QCOMPARE(rows.rowYs.size(), 2);
        m_x->doubleClick(m_main.geometry.topLeft() + QPoint(m_main.geometry.width() / 3, rows.rowYs.at(1)));
        QTRY_VERIFY_WITH_TIMEOUT(m_sim->serverEvents(kOpened, QStringLiteral("start")).size() > startsBefore, kTimeout);
        bool shown = false; // latched, as above
        QTRY_VERIFY_WITH_TIMEOUT(shown = shown || m_x->findViewable(videoTitle()).id != 0, kTimeout);
        const qint64 serverPid = lastEvent(QStringLiteral("start")).value("pid").toVariant().toLongLong();
        QVERIFY(serverPid > 0 && ::kill(pid_t(serverPid), 0) == 0);

        QProcess wineboot;
        wineboot.setProcessEnvironment(m_app.processEnvironment());
        wineboot.start(wineside::wine64(), {"wineboot", "--end-session"});
        QVERIFY(wineboot.waitForFinished(60000));
        QVERIFY2(m_app.waitForFinished(30000), "the program outlived the end of the session");
        QTRY_VERIFY_WITH_TIMEOUT(::kill(pid_t(serverPid), 0) != 0 && errno == ESRCH, kTimeout);
        QSettings saved(m_install.path() + "/config/userdata.ini", QSettings::IniFormat);
        QVERIFY2(saved.value(kOpened + "/WindowRectW").toInt() > 0, "the phone's window was not saved");
    }
};

QTEST_GUILESS_MAIN(TestDesktop)
#include "tst_desktop.moc"
