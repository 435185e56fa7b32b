/*
 * Tests the control path end to end against the device simulator. startServer pushes and starts
 * the simulated device-side server over an adb reverse tunnel, accepts its video and control
 * connections, and reads the frame size from the start of the video stream. fullSession then
 * drives a Controller with synthetic Qt mouse, wheel and key events and direct calls. Its output
 * goes to the control socket, and device messages are fed back through readDeviceMsgs. Each action
 * appends the decoded form it should produce to an expected list, which is finally compared in
 * order against the simulator's log, keeping only the keys each expectation names.
 */
#include <QClipboard>
#include <QGuiApplication>
#include <QJsonArray>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWheelEvent>
#include <QtTest>

#include "control/controller.h"
#include "devicesim.h"
#include "control/keycodes.h"

// End to end against the simulated phone: a controller wired to the control
// socket of the simulator's device-side server, which decodes every message
// on its own and logs it. The log must show each message, with the right
// fields, in the order the controller was driven; the clipboard must travel
// both ways.
class TestControlSim : public QObject
{
    Q_OBJECT

    struct Session
    {
        QProcess shell;              // the adb shell running the device-side server
        // Receives the server's reverse-tunnel connections; accepted sockets are its children, so
        // they go when it does.
        QTcpServer listener;
        QTcpSocket *video = nullptr;
        QTcpSocket *control = nullptr;
        // Frame size decoded from the video stream; touch and scroll messages must carry it.
        QSize frame;
        QByteArray videoHead;

        // The destructor body runs before the members are destroyed, so the control connection is
        // dropped, discarding unsent bytes, before the adb shell is killed; the wait is capped at
        // five seconds.
        ~Session()
        {
            if (control) {
                control->abort();
            }
            shell.kill();
            shell.waitForFinished(5000);
        }
    };

    // Brings the simulated server up the way the product does in reverse-tunnel
    // mode, on a free local port, and reads the frame size from the device information.
    static bool startServer(DeviceSim &sim, const QString &serial, Session &s)
    {
        // A fixed id used both in the tunnel's abstract socket name and as the server's scid
        // argument, so the two must match.
        const QString scid = "00001a2b";
        if (sim.adb({"-s", serial, "push", DeviceSim::toolDir() + "/scrcpy-server", "/data/local/tmp/scrcpy-server.jar"})
            != 0) {
            qWarning("push failed");
            return false;
        }
        // Port 0 lets the system choose a free port, which is then handed to adb reverse.
        if (!s.listener.listen(QHostAddress::LocalHost, 0)) {
            return false;
        }
        // Maps the device-side abstract socket onto the local listener, so the server connects out
        // to this test.
        if (sim.adb({"-s", serial, "reverse", "localabstract:scrcpy_" + scid,
                     QString("tcp:%1").arg(s.listener.serverPort())})
            != 0) {
            qWarning("reverse failed");
            return false;
        }
        // The simulator's home is passed to the shell process through its environment.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DEVICESIM_HOME", sim.home());
        s.shell.setProcessEnvironment(env);
        // With audio off and control on, exactly two connections are awaited below.
        s.shell.start(DeviceSim::adbPath(),
                      {"-s", serial, "shell", "CLASSPATH=/data/local/tmp/scrcpy-server.jar", "app_process", "/",
                       "com.genymobile.scrcpy.Server", "2.4", "scid=" + scid, "log_level=info", "audio=false",
                       "control=true", "max_size=720"});
        QList<QTcpSocket *> accepted;
        connect(&s.listener, &QTcpServer::newConnection, &s.listener, [&] {
            // Drains every pending connection, since one signal can stand for several.
            while (QTcpSocket *c = s.listener.nextPendingConnection()) {
                accepted << c;
            }
        });
        // qWaitFor keeps the event loop running, so the lambda above can fill the list while
        // waiting up to 15 seconds.
        if (!QTest::qWaitFor([&] { return accepted.size() >= 2; }, 15000)) {
            qWarning() << "server did not connect" << s.shell.readAllStandardError();
            return false;
        }
        // Relies on the server opening the video connection before the control one.
        s.video = accepted[0];
        s.control = accepted[1];
        // The first 76 bytes end with the frame width and height as big-endian 32-bit values at
        // offsets 68 and 72.
        if (!QTest::qWaitFor([&] { return s.video->bytesAvailable() >= 76; }, 10000)) {
            return false;
        }
        s.videoHead = s.video->read(76);
        auto be32 = [&](int o) {
            // Reading through uchar avoids sign extension when a byte is 0x80 or above.
            const auto *p = reinterpret_cast<const uchar *>(s.videoHead.constData() + o);
            return int((p[0] << 24) | (p[1] << 16) | (p[2] << 8) | p[3]);
        };
        s.frame = QSize(be32(68), be32(72));
        // The picture is not looked at here; keep the stream flowing.
        connect(s.video, &QTcpSocket::readyRead, s.video, [v = s.video] { v->readAll(); });
        // Fails if either decoded dimension is negative.
        return s.frame.isValid();
    }

    // Projects a log entry onto its name and the keys an expectation lists, so extra logged fields
    // are ignored; a listed key missing from the log is left out of the result, which makes the
    // comparison fail.
    static QJsonObject pick(const QJsonObject &o, const QStringList &keys)
    {
        QJsonObject out;
        out.insert("name", o.value("name"));
        for (const QString &k : keys) {
            out.insert(k, o.value(k));
        }
        return out;
    }

private slots:
    void fullSession()
    {
        DeviceSim::Device dev;
        DeviceSim sim({dev});
        QVERIFY(sim.isValid());
        Session s;
        QVERIFY(startServer(sim, dev.serial, s));
        const QSize frame = s.frame;
        // The window shows the frame at half size, so the controller doubles positions: (50, 40)
        // becomes (100, 80) and (60.5, 80.25) becomes (121, 161).
        const QSize shown = frame / 2;

        // The controller only gets a write function; it reports 0 bytes when there is no socket.
        Controller controller([&s](const QByteArray &bytes) -> qint64 {
            return s.control ? s.control->write(bytes) : 0;
        });
        // Device-to-computer messages, such as clipboard contents, are parsed whenever the control
        // socket has data.
        connect(s.control, &QTcpSocket::readyRead, &controller, [&] { controller.readDeviceMsgs(s.control); });
        QClipboard *board = QGuiApplication::clipboard();

        QList<QJsonObject> expected;
        auto expect = [&](const QJsonObject &o) { expected << o; };
        // Mouse touches always use pointer id -2 and carry the full frame size, not the shown
        // size.
        auto touch = [&](int action, QPoint p, int actionButton, int buttons, double pressure) {
            expect({{"name", "CM_TOUCH"}, {"action", action}, {"pointerId", -2}, {"x", p.x()}, {"y", p.y()},
                    {"width", frame.width()}, {"height", frame.height()}, {"pressure", pressure},
                    {"actionButton", actionButton}, {"buttons", buttons}});
        };
        auto key = [&](int action, int code, int repeat, int meta) {
            expect({{"name", "CM_KEYCODE"}, {"action", action}, {"keycode", code}, {"repeat", repeat},
                    {"metaState", meta}});
        };

        // Mouse: a drag with the left button, then a right click.
        const QPointF a(50, 40), b(60.5, 80.25);
        QMouseEvent press(QEvent::MouseButtonPress, a, a, a, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QMouseEvent move(QEvent::MouseMove, b, b, b, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, b, b, b, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QMouseEvent hover(QEvent::MouseMove, a, a, a, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QMouseEvent rpress(QEvent::MouseButtonPress, a, a, a, Qt::RightButton, Qt::RightButton, Qt::NoModifier);
        for (QMouseEvent *e : {&press, &move, &release, &hover, &rpress}) {
            controller.sendMouseEvent(e, frame, shown);
        }
        // Five mouse events give four touches: the hover with no button held sends nothing, and
        // the right press reports action button and buttons 2.
        touch(0, QPoint(100, 80), 1, 1, 1.0);
        touch(2, QPoint(121, 161), 0, 1, 0.0);
        touch(1, QPoint(121, 161), 1, 0, 0.0);
        touch(0, QPoint(100, 80), 2, 2, 1.0);

        // Wheel: one step down, whatever the delta.
        QWheelEvent wheel(a, a, QPoint(), QPoint(0, -360), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        controller.sendWheelEvent(&wheel, frame, shown);
        // A delta of -360 still gives a single step of -1.
        expect({{"name", "CM_SCROLL"}, {"x", 100}, {"y", 80}, {"width", frame.width()}, {"height", frame.height()},
                {"hScroll", 0}, {"vScroll", -1}, {"buttons", 0}});

        // Keys: Shift+1 held (one automatic repeat), Alt+Left, Alt+A (nothing).
        QKeyEvent k1(QEvent::KeyPress, Qt::Key_Exclam, Qt::ShiftModifier, "!");
        // The last argument marks this press as an automatic repeat, which must appear as repeat
        // 1.
        QKeyEvent k2(QEvent::KeyPress, Qt::Key_Exclam, Qt::ShiftModifier, "!", true);
        QKeyEvent k3(QEvent::KeyRelease, Qt::Key_Exclam, Qt::ShiftModifier, "!");
        QKeyEvent k4(QEvent::KeyPress, Qt::Key_Left, Qt::AltModifier);
        QKeyEvent k5(QEvent::KeyPress, Qt::Key_A, Qt::AltModifier, "a");
        for (QKeyEvent *e : {&k1, &k2, &k3, &k4, &k5}) {
            controller.sendKeyEvent(e, frame, shown);
        }
        // Key_Exclam with Shift is sent as the 1 key with the Shift meta state.
        key(0, AKEYCODE_1, 0, AMETA_SHIFT_ON);
        key(0, AKEYCODE_1, 1, AMETA_SHIFT_ON);
        key(1, AKEYCODE_1, 0, AMETA_SHIFT_ON);
        key(0, AKEYCODE_DPAD_LEFT, 0, AMETA_ALT_ON);

        // Text, buttons, panels, screen power.
        const QString typed = QString::fromUtf8("héllo 中文 😀");
        controller.sendText(typed);
        // The logged length is the UTF-8 byte count, not the character count.
        expect({{"name", "CM_TEXT"}, {"text", typed}, {"length", typed.toUtf8().size()}});
        // Each button press sends a down and an up key event.
        controller.pressHome();
        key(0, AKEYCODE_HOME, 0, 0);
        key(1, AKEYCODE_HOME, 0, 0);
        controller.pressVolumeUp();
        key(0, AKEYCODE_VOLUME_UP, 0, 0);
        key(1, AKEYCODE_VOLUME_UP, 0, 0);
        controller.expandNotifications();
        expect({{"name", "CM_EXPAND_NOTIFICATION_PANEL"}});
        controller.collapsePanels();
        expect({{"name", "CM_COLLAPSE_PANELS"}});
        controller.sendBackOrScreenOn(true);
        expect({{"name", "CM_BACK_OR_SCREEN_ON"}, {"action", 0}});
        controller.sendBackOrScreenOn(false);
        expect({{"name", "CM_BACK_OR_SCREEN_ON"}, {"action", 1}});
        controller.sendScreenPowerMode(SCREEN_POWER_MODE_OFF);
        expect({{"name", "CM_SET_SCREEN_POWER_MODE"}, {"mode", 0}});
        // Waiting on the simulated display checks that the mode was applied, not just decoded.
        QTRY_COMPARE_WITH_TIMEOUT(sim.display(dev.serial).value("powerMode").toInt(-1), 0, 10000);
        controller.sendScreenPowerMode(SCREEN_POWER_MODE_NORMAL);
        expect({{"name", "CM_SET_SCREEN_POWER_MODE"}, {"mode", 2}});
        QTRY_COMPARE_WITH_TIMEOUT(sim.display(dev.serial).value("powerMode").toInt(-1), 2, 10000);

        // Clipboard, phone to computer: an app on the phone copies.
        QVERIFY(sim.setPhoneClipboard(dev.serial, QString::fromUtf8("phone one ✓")));
        QTRY_COMPARE_WITH_TIMEOUT(board->text(), QString::fromUtf8("phone one ✓"), 10000);

        // Computer to phone, with and without paste; an empty clipboard sends nothing.
        board->setText("pc two");
        controller.sendClipboard(true);
        expect({{"name", "CM_SET_CLIPBOARD"}, {"sequence", 0}, {"paste", true}, {"text", "pc two"}});
        // With an empty clipboard, this send produces no message, so no expectation is added.
        board->clear();
        controller.sendClipboard(false);
        board->setText("pc three");
        controller.sendClipboard(false);
        expect({{"name", "CM_SET_CLIPBOARD"}, {"sequence", 0}, {"paste", false}, {"text", "pc three"}});
        QTRY_COMPARE_WITH_TIMEOUT(sim.phoneClipboard(dev.serial), QString("pc three"), 10000);

        // Asking for the phone's clipboard brings it back.
        board->setText("changed here only");
        controller.requestClipboard();
        expect({{"name", "CM_GET_CLIPBOARD"}, {"copyKey", 0}});
        QTRY_COMPARE_WITH_TIMEOUT(board->text(), QString("pc three"), 10000);

        // The longest clipboard still fits the device's message limit.
        const QString huge(262131, QChar(0x6587));
        board->setText(huge);
        controller.sendClipboard(false);
        expect({{"name", "CM_SET_CLIPBOARD"}, {"paste", false}, {"length", 87376 * 3}});
        // The clipboard still holds the huge text, and pasting it as typed text cuts it to 300
        // units, 900 bytes.
        controller.pasteClipboardAsText();
        expect({{"name", "CM_TEXT"}, {"length", 300 * 3}});
        controller.pressBack();
        key(0, AKEYCODE_BACK, 0, 0);
        key(1, AKEYCODE_BACK, 0, 0);

        // Messages arrive in order, so once the last one is in, every earlier one is too.
        QTRY_VERIFY_WITH_TIMEOUT(sim.controlMessages(dev.serial).size() >= expected.size(), 15000);
        const QList<QJsonObject> log = sim.controlMessages(dev.serial);
        // The simulator must have reported no decoding errors for any message.
        QCOMPARE(sim.controlErrors(dev.serial), QList<QJsonObject>{});
        QCOMPARE(log.size(), expected.size());
        for (int i = 0; i < expected.size(); ++i) {
            QStringList keys = expected[i].keys();
            keys.removeAll("name");
            const QJsonObject got = pick(log[i], keys);
            if (got != expected[i]) {
                // Prints both full entries before QCOMPARE, which shows only the projected
                // objects.
                qWarning() << "message" << i << "got" << log[i] << "expected" << expected[i];
            }
            QCOMPARE(got, expected[i]);
        }
        // The simulator's typed text must begin with the CM_TEXT string, followed by the clipboard
        // that was set with paste on.
        QVERIFY(sim.typedText(dev.serial).startsWith(typed + "pc two"));
        // The connection must still be up after every message.
        QCOMPARE(s.control->state(), QAbstractSocket::ConnectedState);
    }
};

// Unlike the other test, this one needs a GUI application object for QGuiApplication::clipboard
// and the event loop.
QTEST_MAIN(TestControlSim)
#include "tst_controlsim.moc"
