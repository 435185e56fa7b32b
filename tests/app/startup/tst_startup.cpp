/*
 * Exercises the application's start-up helpers and main window under a running QApplication:
 * log-level parsing, the filter that decides which log lines reach a window, version and
 * translation choice, the style sheet, plugin paths, the OpenGL attribute and the location
 * variables, then the Dialog's adb-driven device list. The suite shares one state:
 * ORVEX_CONFIG_PATH names a temporary directory, ORVEX_ADB_PATH a fake adb, and Startup's message
 * handler is installed. Any test that changes one of these restores it before returning, and later
 * tests depend on that. Mirroring is checked through the log box's text, waiting with timeouts
 * because lines from other threads arrive later.
 */
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QSemaphore>
#include <QtTest>

#include <atomic>

#include <unistd.h>

#include "adb/adbprocessimpl.h"
#include "config/config.h"
#include "mainwindow/dialog.h"
#include "fakeadb.h"
#include "startup/startup.h"

namespace {

// The scheduler state of one of this process's threads ('R' running, 'S'
// asleep, ...) as the kernel reports it; 0 when it cannot be read.
char threadState(long tid)
{
    // Linux exposes each thread of this process under its task id; for the main thread that id
    // equals the process id.
    QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QByteArray text = stat.readAll();
    // The line reads "tid (name) state ...", and the name itself may hold ')' or spaces, so the
    // last ')' is searched. For "42 (tst_startup) S 1 ..." the state 'S' sits two characters after
    // it, past the single space.
    const int close = text.lastIndexOf(')');
    // The bound check makes a truncated line give 0 instead of reading past the end.
    return close >= 0 && close + 2 < text.size() ? text.at(close + 2) : 0;
}

} // namespace

// Test slots run in declaration order on the GUI thread created by QTEST_MAIN; several depend on
// the environment and handler left by initTestCase.
class TestStartup : public QObject
{
    Q_OBJECT

private:
    // Static because a Qt message handler is a plain function pointer and cannot capture test
    // state.
    static inline QStringList s_captured;
    // The handler that was installed before capture, so captured lines still reach it.
    static inline QtMessageHandler s_chained = nullptr;
    static void capture(QtMsgType type, const QMessageLogContext &context, const QString &msg)
    {
        s_captured << msg;
        if (s_chained) {
            s_chained(type, context, msg);
        }
    }

    QTemporaryDir m_configDir;
    FakeAdb m_adb;

    // Reads the dialog's log box, found by its object name outEdit, where mirrored messages land.
    static QString logText(Dialog &d) { return d.findChild<QTextEdit *>("outEdit")->toPlainText(); }

private slots:
    void initTestCase()
    {
        // Must precede the reset so the configuration singleton is rebuilt from the temporary
        // directory, not the developer's real one.
        qputenv("ORVEX_CONFIG_PATH", m_configDir.path().toLocal8Bit());
        Config::resetForTests();
        // An empty device listing with exit code 0, so dialogs built by later tests see no phones
        // unless a test says otherwise.
        m_adb.setBehaviour("List of devices attached\n", 0);
        // Called before each change of ORVEX_ADB_PATH in this file, so a path resolved by an
        // earlier lookup is not reused.
        AdbProcessImpl::resetResolvedAdbPath();
        qputenv("ORVEX_ADB_PATH", m_adb.path().toLocal8Bit());
        // Installed last, after the environment it reads is in place.
        Startup::installMessageHandler();
    }

    void thresholdMapping_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("threshold");
        QTest::newRow("debug") << "debug" << int(QtDebugMsg);
        QTest::newRow("info") << "info" << int(QtInfoMsg);
        QTest::newRow("warn") << "warn" << int(QtWarningMsg);
        QTest::newRow("error") << "error" << int(QtCriticalMsg);
        // Unknown, empty and upper-case text all fall back to info, the same as "info" itself.
        QTest::newRow("verbose") << "verbose" << int(QtInfoMsg);
        QTest::newRow("empty") << "" << int(QtInfoMsg);
        QTest::newRow("WARN is case-sensitive") << "WARN" << int(QtInfoMsg);
    }

    void thresholdMapping()
    {
        QFETCH(QString, text);
        QFETCH(int, threshold);
        QCOMPARE(int(Startup::logThresholdFromText(text)), threshold);
    }

    void mirrorFilter_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("threshold");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("mirrored");
        // The expected results follow severity (debug < info < warning < critical), not the enum's
        // numbers: QtInfoMsg is 4 and QtCriticalMsg 2, so a plain numeric comparison would fail
        // rows such as "warning at info".
        QTest::newRow("info at info") << int(QtInfoMsg) << int(QtInfoMsg) << "x" << true;
        QTest::newRow("debug below info") << int(QtDebugMsg) << int(QtInfoMsg) << "x" << false;
        QTest::newRow("warning at info") << int(QtWarningMsg) << int(QtInfoMsg) << "x" << true;
        QTest::newRow("critical at info") << int(QtCriticalMsg) << int(QtInfoMsg) << "x" << true;
        QTest::newRow("info below warn") << int(QtInfoMsg) << int(QtWarningMsg) << "x" << false;
        QTest::newRow("info above debug") << int(QtInfoMsg) << int(QtDebugMsg) << "x" << true;
        QTest::newRow("warning below error") << int(QtWarningMsg) << int(QtCriticalMsg) << "x" << false;
        // Noise lines are dropped whatever the threshold, even at debug and for critical messages.
        QTest::newRow("geometry noise") << int(QtCriticalMsg) << int(QtDebugMsg)
                                        << "QWindowsWindow::setGeometry: Unable to set geometry 1x1" << false;
        QTest::newRow("server shell line") << int(QtWarningMsg) << int(QtDebugMsg)
                                           << "adb -s x shell CLASSPATH=/a app_process / Server" << false;
        // Upper case and one letter short of the server command's text, so the noise match must
        // not fire and the line passes.
        QTest::newRow("substring is case-sensitive") << int(QtInfoMsg) << int(QtInfoMsg) << "APP_PROCES" << true;
    }

    void mirrorFilter()
    {
        QFETCH(int, type);
        QFETCH(int, threshold);
        QFETCH(QString, text);
        QFETCH(bool, mirrored);
        QCOMPARE(Startup::passesMirrorFilter(QtMsgType(type), QtMsgType(threshold), text), mirrored);
    }

    void versionNormalisation_data()
    {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        QTest::newRow("four parts") << "1.0.0.1" << "1.0.0";
        QTest::newRow("two parts") << "2.5" << "2.5";
        QTest::newRow("three parts") << "3.1.4" << "3.1.4";
        // Only the first three dot-separated parts are kept, empty ones included: "1..2.3" splits
        // into "1", "", "2", "3", giving "1..2".
        QTest::newRow("empty parts kept") << "1..2.3" << "1..2";
        QTest::newRow("empty") << "" << "";
    }

    void versionNormalisation()
    {
        QFETCH(QString, in);
        QFETCH(QString, out);
        QCOMPARE(Startup::normaliseVersion(in), out);
    }

    void translationByLocale_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("file");
        QTest::newRow("zh_CN") << "zh_CN" << "zh_CN.qm";
        // Both Chinese locales share the one Chinese catalogue; every other locale gets the
        // English one.
        QTest::newRow("zh_TW") << "zh_TW" << "zh_CN.qm";
        QTest::newRow("en_US") << "en_US" << "en_US.qm";
        QTest::newRow("de_DE") << "de_DE" << "en_US.qm";
        QTest::newRow("ja_JP") << "ja_JP" << "en_US.qm";
    }

    void translationByLocale()
    {
        QFETCH(QString, locale);
        QFETCH(QString, file);
        QCOMPARE(Startup::translationFileForLocale(QLocale(locale)), file);
    }

    void catalogsAreEmbeddedAndTranslate()
    {
        QTranslator zh;
        // The ":/" prefix loads from the compiled-in resources, so this passes only if the
        // catalogue is embedded in the test binary.
        QVERIFY(zh.load(":/i18n/zh_CN.qm"));
        QCOMPARE(zh.translate("Dialog", "start server"), QString::fromUtf8("启动服务"));
        QTranslator en;
        // Only loading is checked for English, since its translations may equal the source text.
        QVERIFY(en.load(":/i18n/en_US.qm"));
    }

    void styleSheetAndPalette()
    {
        // The cast holds because QTEST_MAIN builds a QApplication when the test uses widgets.
        auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
        QVERIFY(Startup::applyStyleSheet(*app));
        QCOMPARE(app->palette().color(QPalette::Window), QColor("#444444"));
        QVERIFY(app->styleSheet().contains("QPalette{background:#444444;}"));
        QVERIFY(app->styleSheet().contains("choose-yes.png"));
        // Every image the sheet names is in the bundle.
        QRegularExpression urls("url\\((:[^)]+)\\)");
        // The capture group keeps the resource path after "url(", leading ':' included, up to the
        // closing parenthesis.
        auto it = urls.globalMatch(app->styleSheet());
        int count = 0;
        while (it.hasNext()) {
            const QString path = it.next().captured(1);
            QVERIFY2(QFile::exists(path), qPrintable(path));
            ++count;
        }
        // Guards against the pattern matching nothing, which would make the existence loop pass
        // vacuously.
        QVERIFY(count > 10);
        // Cleared so widgets created by later tests are not styled by it.
        app->setStyleSheet(QString());

        // A missing sheet must return false and leave the application's empty sheet untouched.
        QVERIFY(!Startup::applyStyleSheet(*app, ":/qss/missing.css"));
        QVERIFY(app->styleSheet().isEmpty());
    }

    void pluginPathsBesideProgram()
    {
        const QString pluginDir = QCoreApplication::applicationDirPath() + "/plugins";
        // Remembers whether the directory was created here, so only a directory this test made is
        // removed again.
        const bool made = !QDir(pluginDir).exists() && QDir().mkpath(pluginDir);
        QVERIFY(QDir(pluginDir).exists());
        // Registered before the call, because QTest fails the test if an expected message is never
        // logged.
        QTest::ignoreMessage(QtDebugMsg, qPrintable("Added plugin path: " + pluginDir));
        Startup::addPluginPaths();
        if (made) {
            // Removed before the check below: the expectation is on registered library paths,
            // which stay after the directory itself is gone.
            QDir().rmdir(pluginDir);
        }
        const QStringList paths = QCoreApplication::libraryPaths();
        QVERIFY(paths.contains(pluginDir));
        QVERIFY(paths.contains(QCoreApplication::applicationDirPath()));
    }

    // The configured value, read the way start-up reads it, selects exactly
    // one OpenGL attribute (or none).
    void openGlChoiceFromConfiguration_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("attribute"); // -1: none
        QTest::newRow("0 software") << QByteArray("0") << int(Qt::AA_UseSoftwareOpenGL);
        QTest::newRow("1 OpenGL ES") << QByteArray("1") << int(Qt::AA_UseOpenGLES);
        QTest::newRow("2 desktop") << QByteArray("2") << int(Qt::AA_UseDesktopOpenGL);
        QTest::newRow("-1 automatic") << QByteArray("-1") << -1;
        QTest::newRow("3 unknown") << QByteArray("3") << -1;
        // A null value omits the key entirely, unlike an empty value, so this row tests the
        // default when nothing is configured.
        QTest::newRow("missing key") << QByteArray() << -1;
    }

    void openGlChoiceFromConfiguration()
    {
        QFETCH(QByteArray, value);
        QFETCH(int, attribute);
        const QList<Qt::ApplicationAttribute> all{Qt::AA_UseSoftwareOpenGL, Qt::AA_UseOpenGLES,
                                                  Qt::AA_UseDesktopOpenGL};
        QTemporaryDir dir;
        QFile ini(dir.filePath("config.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        // Only the [common] section is written for the missing-key row.
        ini.write("[common]\n" + (value.isNull() ? QByteArray() : "UseDesktopOpenGL=" + value + "\n"));
        ini.close();
        qputenv("ORVEX_CONFIG_PATH", dir.path().toLocal8Bit());
        Config::resetForTests();
        for (Qt::ApplicationAttribute a : all) {
            // Application attributes outlive a test, so all three are cleared first; otherwise one
            // left by an earlier row would be counted here.
            QCoreApplication::setAttribute(a, false);
        }

        Startup::applyOpenGlChoice(Config::instance().getUseDesktopOpenGL());
        for (Qt::ApplicationAttribute a : all) {
            // Exactly the expected attribute may be set, and with -1 none is; each is cleared
            // again for the next row.
            QCOMPARE(QCoreApplication::testAttribute(a), int(a) == attribute);
            QCoreApplication::setAttribute(a, false);
        }
        // Back to the suite's configuration, since later tests read and write it.
        qputenv("ORVEX_CONFIG_PATH", m_configDir.path().toLocal8Bit());
        Config::resetForTests();
    }


    void environmentIsOverwritten()
    {
        const QByteArray saved = qgetenv("ORVEX_KEYMAP_PATH");
        const QByteArray savedServer = qgetenv("ORVEX_SERVER_PATH");
        QTemporaryDir inherited;
        // Every variable starts at a temporary path that neither accepted outcome contains, so a
        // variable left unchanged fails the comparison.
        const char *names[] = {"ORVEX_ADB_PATH", "ORVEX_SERVER_PATH", "ORVEX_KEYMAP_PATH", "ORVEX_CONFIG_PATH"};
        for (const char *name : names) {
            qputenv(name, inherited.path().toLocal8Bit());
        }
        Startup::writeLocationEnvironment();
        // Each variable holds the value of the build's layout, whatever was
        // inherited: the development checkout's relative paths, or nothing
        // (the installed program's locations beside it then apply).
        const QList<QByteArray> development = {"../../../Orvex/OrvexCore/src/third_party/adb/win/adb.exe",
                                               "../../../Orvex/OrvexCore/src/third_party/scrcpy-server",
                                               "../../../keymap", "../../../config"};
        QList<QByteArray> got;
        for (const char *name : names) {
            got << qgetenv(name);
        }
        const QList<QByteArray> installed = {QByteArray(), QByteArray(), QByteArray(), QByteArray()};
        // Both layouts are accepted because the outcome depends on how the program was built; on
        // failure the four values are shown joined by '|'.
        QVERIFY2(got == development || got == installed, got.join('|').constData());
        // The server and keymap values are put back as saved, while adb and config return to the
        // suite's own values from initTestCase.
        qputenv("ORVEX_SERVER_PATH", savedServer);
        qputenv("ORVEX_KEYMAP_PATH", saved);
        qputenv("ORVEX_CONFIG_PATH", m_configDir.path().toLocal8Bit());
        qputenv("ORVEX_ADB_PATH", m_adb.path().toLocal8Bit());
    }

    void messagesMirroredIntoVisibleMainWindow()
    {
        Startup::setLogThreshold(QtInfoMsg);
        Dialog dialog;
        Startup::setMainWindow(&dialog);

        // Hidden (in the tray): nothing is mirrored. Mirrored lines reach the
        // box in order, so the lines below, once in, show it was left out.
        qInfo("while hidden");

        dialog.show();
        // The window must be exposed before lines are logged, or they count as sent while hidden.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        qInfo("info line");
        qWarning("warning line");
        qDebug("debug line");
        qCritical("Unable to set geometry 10x10");
        // Waits for the last line expected to arrive; because lines come in order, the checks
        // below then see everything that was going to arrive before it.
        QTRY_VERIFY_WITH_TIMEOUT(logText(dialog).contains("warning line"), 5000);
        QVERIFY(!logText(dialog).contains("while hidden"));
        QVERIFY(logText(dialog).contains("info line"));
        // Debug falls below the info threshold, and the geometry line is dropped as noise despite
        // being critical.
        QVERIFY(!logText(dialog).contains("debug line"));
        QVERIFY(!logText(dialog).contains("Unable to set geometry"));

        // A message from a foreign thread arrives through the queue.
        QThread *worker = QThread::create([]() { qWarning("from worker thread"); });
        worker->start();
        // Joined before deletion; deleting a QThread that is still running is not allowed.
        QVERIFY(worker->wait(5000));
        delete worker;
        QTRY_VERIFY_WITH_TIMEOUT(logText(dialog).contains("from worker thread"), 5000);

        Startup::setMainWindow(nullptr);
        qWarning("after teardown");
        // Handed over again, a later line comes in behind anything the
        // handed-back window had still been given.
        Startup::setMainWindow(&dialog);
        qWarning("handed over again");
        QTRY_VERIFY_WITH_TIMEOUT(logText(dialog).contains("handed over again"), 5000);
        // Checked only after the later line has arrived, so a line sent while no window was set
        // would already be visible by now.
        QVERIFY(!logText(dialog).contains("after teardown"));
        Startup::setMainWindow(nullptr);
    }

    // Minimised is still shown: lines go on reaching the box, from this
    // thread and from others. Hidden into the tray is not shown: nothing is
    // mirrored then, also not when the window was minimised before.
    void messagesMirroredWhileMinimised()
    {
        Startup::setLogThreshold(QtInfoMsg);
        Dialog dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        Startup::setMainWindow(&dialog);

        dialog.showMinimized();
        QVERIFY(dialog.isMinimized());
        // Minimised still counts as visible to Qt, which is what keeps mirroring on here.
        QVERIFY(dialog.isVisible());
        qWarning("warning while minimised");
        QThread *worker = QThread::create([]() { qInfo("info from a thread while minimised"); });
        worker->start();
        QVERIFY(worker->wait(5000));
        delete worker;
        QTRY_VERIFY_WITH_TIMEOUT(logText(dialog).contains("info from a thread while minimised"), 5000);
        QVERIFY(logText(dialog).contains("warning while minimised"));

        // Into the tray from the minimised state, then back.
        dialog.hide();
        qWarning("warning while in the tray");
        dialog.showNormal();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        qWarning("warning after coming back");
        QTRY_VERIFY_WITH_TIMEOUT(logText(dialog).contains("warning after coming back"), 5000);
        // Hidden into the tray after being minimised, so the tray line must be missing even though
        // the window was shown before and after.
        QVERIFY(!logText(dialog).contains("warning while in the tray"));
        Startup::setMainWindow(nullptr);
    }

    // Other threads log all the time while main windows come and go: the
    // handler must never use a window that the GUI thread has handed back
    // and destroyed (run under a sanitizer build to see a violation at once).
    void mainWindowHandOverWhileThreadsLog()
    {
        Startup::setLogThreshold(QtInfoMsg);
        // The threads' lines need not reach the terminal; they are counted.
        static std::atomic<int> linesLogged{0};
        // Lines are counted here instead of printed; the count grows later only if Startup's
        // handler, installed next, still passes lines to this one.
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) { ++linesLogged; });
        Startup::installMessageHandler();

        // Captured by reference in the threads, so all threads are joined below before this local
        // goes out of scope.
        std::atomic<bool> stop{false};
        QVector<QThread *> threads;
        for (int i = 0; i < 2; ++i) {
            threads << QThread::create([&stop, i]() {
                while (!stop) {
                    qInfo("stress line from thread %d", i);
                    // A short pause keeps the threads logging steadily without swamping the event
                    // loop.
                    QThread::usleep(200);
                }
            });
            threads.last()->start();
        }
        for (int round = 0; round < 15; ++round) {
            auto *dialog = new Dialog;
            dialog->show();
            Startup::setMainWindow(dialog);
            // Each new window must receive a line before it is handed back and deleted, so every
            // round hands over a window that is in use.
            QTRY_VERIFY_WITH_TIMEOUT(logText(*dialog).contains("stress line from thread"), 5000);
            Startup::setMainWindow(nullptr);
            delete dialog;
        }
        {
            // A window destroyed without being handed back is dropped too.
            auto *dialog = new Dialog;
            dialog->show();
            Startup::setMainWindow(dialog);
            QTRY_VERIFY_WITH_TIMEOUT(logText(*dialog).contains("stress line from thread"), 5000);
            delete dialog;
            // Both threads go on logging a while with the window gone.
            const int before = linesLogged;
            // About 50 more lines within 5 s proves both threads kept logging through the handler
            // after the window was destroyed without a hand-back.
            QTRY_VERIFY_WITH_TIMEOUT(linesLogged >= before + 50, 5000);
        }
        stop = true;
        for (QThread *thread : threads) {
            QVERIFY(thread->wait(5000));
            delete thread;
        }
        // Restores Qt's default handler and then puts Startup's over it, so later tests keep
        // mirroring with normal terminal output.
        qInstallMessageHandler(nullptr);
        Startup::installMessageHandler();
    }

    // A handler that is mirroring a message on another thread when the GUI
    // thread hands the window back: the hand-back waits for it to finish, so
    // the window can be destroyed right after without a thread still on it.
    void handBackWaitsForAMirrorInProgress()
    {
        Startup::setLogThreshold(QtInfoMsg);
        // An empty handler under Startup's keeps the test's lines off the terminal.
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
        Startup::installMessageHandler();

        QWidget window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QSemaphore entered;
        QSemaphore release;
        std::atomic<bool> appendReturned{false};
        std::atomic<int> appended{0};
        // The appender captures locals by reference, so it must be withdrawn before this function
        // returns; the hand-back below and the scoped window do that.
        Startup::setLogTarget(&window, [&](const QString &text) {
            if (text == QLatin1String("hold this one")) {
                entered.release();
                release.acquire();
                appendReturned = true;
            }
            ++appended;
        });
        qInfo("plain line");
        // Compared at once without an event loop: a line logged on the GUI thread reaches the
        // appender synchronously.
        QCOMPARE(appended.load(), 1);

        QThread *logger = QThread::create([]() { qInfo("hold this one"); });
        logger->start();
        // After this the logger thread sits inside the appender, blocked on release until the
        // releaser lets it go.
        QVERIFY(entered.tryAcquire(1, 5000)); // the logger is inside the appender

        // The logger is let go only once the GUI thread is inside the
        // hand-back and has gone to sleep there, waiting for it.
        std::atomic<bool> handingBack{false};
        QThread *releaser = QThread::create([&]() {
            QElapsedTimer clock;
            clock.start();
            // 'S' on the main thread means it is asleep inside the hand-back, waiting; the 10 s
            // limit releases the logger anyway, so the test cannot hang.
            while (!(handingBack && threadState(long(getpid())) == 'S') && clock.elapsed() < 10000) {
                QThread::msleep(2);
            }
            release.release();
        });
        releaser->start();
        // Set just before the hand-back call, so the releaser does not mistake an earlier sleep of
        // the GUI thread for it.
        handingBack = true;
        Startup::setLogTarget(nullptr, Startup::LogAppender());
        // Had the hand-back returned without waiting, the logger would still be blocked and this
        // would be false.
        QVERIFY(appendReturned.load()); // the hand-back waited for the mirror to end

        QVERIFY(logger->wait(5000));
        QVERIFY(releaser->wait(5000));
        delete logger;
        delete releaser;
        qInfo("after hand-back");
        // Two means only the plain and held lines were appended; the line after the hand-back
        // reached no window.
        QCOMPARE(appended.load(), 2);

        // A window destroyed while still handed over is withdrawn with it.
        {
            QWidget other;
            other.show();
            QVERIFY(QTest::qWaitForWindowExposed(&other));
            Startup::setLogTarget(&other, [&](const QString &) { ++appended; });
            qInfo("to the other window");
            QCOMPARE(appended.load(), 3);
        }
        qInfo("after the other window is gone");
        // Still three: destroying the scoped widget withdrew it as the target, so the later line
        // reached nothing.
        QCOMPARE(appended.load(), 3);

        qInstallMessageHandler(nullptr);
        Startup::installMessageHandler();
    }

    void deviceListFromAdb()
    {
        // Two phones in the device state and one offline emulator, which the serial box must leave
        // out.
        m_adb.setBehaviour("List of devices attached\n0123abcd\tdevice\nemulator-5554\toffline\n"
                           "192.168.1.20:5555\tdevice\n",
                           0);
        // Set before the dialog is built, so the list shows the nickname joined to the serial with
        // a hyphen.
        Config::instance().setNickName("0123abcd", "Pixel");
        Dialog dialog;
        auto *serials = dialog.findChild<QComboBox *>("serialBox");
        auto *list = dialog.findChild<QListWidget *>("connectedPhoneList");
        // Waits for the asynchronous adb listing; only the two entries in the device state become
        // serials.
        QTRY_COMPARE_WITH_TIMEOUT(serials->count(), 2, 10000);
        QCOMPARE(serials->itemText(0), QString("0123abcd"));
        QCOMPARE(serials->itemText(1), QString("192.168.1.20:5555"));
        QCOMPARE(serials->currentIndex(), 0);
        QCOMPARE(list->count(), 3); // header + two devices
        // The first row is a header that cannot be selected or enabled.
        QCOMPARE(list->item(0)->flags(), Qt::NoItemFlags);
        QVERIFY(list->itemWidget(list->item(1))->findChild<QLabel *>()->text() == "Pixel-0123abcd");
        // With true the index of the network-address serial is expected, with false the first
        // serial that is not one.
        QCOMPARE(dialog.findSerialIndex(true), 1);
        QCOMPARE(dialog.findSerialIndex(false), 0);
    }

    void networkAddressPattern_data()
    {
        QTest::addColumn<QString>("serial");
        QTest::addColumn<bool>("network");
        QTest::newRow("address and port") << "192.168.1.20:5555" << true;
        QTest::newRow("octet too big") << "192.168.1.300:5555" << false;
        QTest::newRow("emulator") << "emulator-5554" << false;
        QTest::newRow("no port") << "192.168.1.20" << false;
        // Octets above 255 and ports above 65535 are rejected, and a port is required.
        QTest::newRow("port too big") << "10.0.0.1:65536" << false;
        QTest::newRow("highest port") << "10.0.0.1:65535" << true;
    }

    void networkAddressPattern()
    {
        QFETCH(QString, serial);
        QFETCH(bool, network);
        QCOMPARE(Dialog::isNetworkAddress(serial), network);
    }

    void destroyedWhileAdbCommandRuns()
    {
        // An adb that lists one phone and whose shell commands hang until killed.
        QTemporaryDir tmp;
        const QString adbPath = tmp.path() + "/adb";
        const QString shellMarker = tmp.path() + "/shell-started";
        {
            QFile script(adbPath);
            QVERIFY(script.open(QIODevice::WriteOnly));
            // Any call with "shell" among its arguments touches the marker and execs sleep, so the
            // process the dialog kills is the sleep itself; every other call prints a one-phone
            // listing.
            script.write(QString("#!/bin/sh\n"
                                 "case \"$*\" in *shell*) : > '%1'; exec sleep 60;; esac\n"
                                 "printf 'List of devices attached\\n0123abcd\\tdevice\\n'\n")
                             .arg(shellMarker)
                             .toUtf8());
        }
        // Owner-only permissions are enough for this process to execute the script.
        QFile::setPermissions(adbPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        AdbProcessImpl::resetResolvedAdbPath();
        qputenv("ORVEX_ADB_PATH", adbPath.toLocal8Bit());

        s_captured.clear();
        // The previous handler is kept so capture can chain to it and it can be put back
        // afterwards.
        s_chained = qInstallMessageHandler(capture);
        auto *dialog = new Dialog();
        auto *serials = dialog->findChild<QComboBox *>("serialBox");
        QTRY_COMPARE_WITH_TIMEOUT(serials->count(), 1, 10000);
        // The listing has ended (the list is rebuilt on its result): the IP
        // lookup runs and hangs.
        dialog->findChild<QPushButton *>("getIPBtn")->click();
        // The marker shows the IP lookup's shell command really started and is now hanging.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(shellMarker), 10000);
        // The hanging lookup is killed with the window; its failure must not
        // start the "ip -o a" fallback on a runner that is being destroyed.
        delete dialog;
        qInstallMessageHandler(s_chained);
        for (const QString &line : qAsConst(s_captured)) {
            // QProcess logs "Destroyed while process ... is still running" when a process object
            // dies with its process still alive; no captured line may contain it.
            QVERIFY2(!line.contains("Destroyed while process"), qPrintable(line));
        }

        AdbProcessImpl::resetResolvedAdbPath();
        qputenv("ORVEX_ADB_PATH", m_adb.path().toLocal8Bit());
    }

    void missingAdbIsReported()
    {
        AdbProcessImpl::resetResolvedAdbPath();
        // A path with nothing behind it, so the dialog's first adb call has to report the missing
        // program in its log box.
        qputenv("ORVEX_ADB_PATH", "/nonexistent");
        Dialog dialog;
        dialog.show();
        QTRY_VERIFY_WITH_TIMEOUT(logText(dialog).contains("adb not found"), 10000);
        AdbProcessImpl::resetResolvedAdbPath();
        // Restores the fake adb for anything that runs after this test.
        qputenv("ORVEX_ADB_PATH", m_adb.path().toLocal8Bit());
    }
};

// Builds the QApplication that every slot uses and runs all slots in declaration order.
QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
