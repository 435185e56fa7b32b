#include <QCursor>
#include <QDateTime>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <QProcess>
#include <QScreen>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWheelEvent>
#include <QtTest>

#include <functional>
#include <memory>

#include "control/controller.h"
#include "control/inputconvertgame.h"
#include "control/keycodes.h"
#include "devicesim.h"
#include "sessionfixture.h"

// Key-mapped input against the simulated phone: a controller with a game
// converter writes to the control socket of the simulator's device-side
// server, which decodes every message on its own and logs it with its arrival
// time. Everything runs on a real event loop with the converter's real timers.
//
// Timer tolerances: Qt's precise timers never fire early, so lower bounds are
// the nominal times less 1 ms (the log rounds to whole milliseconds); the
// upper bounds allow LATE_MS for a loaded machine (other test runs share it),
// LATE_PATH_MS for a whole path of chained timers.
// The 500 ms view timer is a coarse timer, which Qt may fire up to 5 % early.
namespace {

constexpr qint64 LATE_MS = 500;
// A path is a chain of up to fifty timers, each of which a busy machine may
// hold back; its upper bound only catches gross errors (a wrong delay range).
constexpr qint64 LATE_PATH_MS = 2000;

// A touch as the phone saw it.
struct Touch
{
    int action = -1;
    int id = -1;
    int x = 0;
    int y = 0;
    double pressure = 0;
    qint64 ms = 0;
};

Touch toTouch(const QJsonObject &o)
{
    Touch t;
    t.action = o.value("action").toInt(-1);
    t.id = o.value("pointerId").toInt(-1);
    t.x = o.value("x").toInt();
    t.y = o.value("y").toInt();
    t.pressure = o.value("pressure").toDouble();
    t.ms = static_cast<qint64>(o.value("ms").toDouble());
    return t;
}

QString jsonText(const QJsonObject &o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

QJsonObject pt(double x, double y)
{
    return {{"x", x}, {"y", y}};
}

QJsonObject clickNode(const QString &key, double x, double y, bool switchMap = false)
{
    return {{"type", "KMT_CLICK"}, {"key", key}, {"pos", pt(x, y)}, {"switchMap", switchMap}};
}

QString exampleMap(const QString &name)
{
    QFile f(QStringLiteral(MIROVIA_TEST_DATA_DIR "/keymap/") + name);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// A mouse-look map with ratio 1 on x (1/2.25 on y) and the view finger
// starting at (0.6, 0.5); Alt is the small-eyes key, Tab frees the mouse.
QString lookMap()
{
    return jsonText({{"switchKey", "Key_QuoteLeft"},
                     {"mouseMoveMap",
                      QJsonObject{{"speedRatio", 1},
                                  {"startPos", pt(0.6, 0.5)},
                                  {"smallEyes", QJsonObject{{"type", "KMT_CLICK"}, {"key", "Key_Alt"},
                                                            {"pos", pt(0.8, 0.25)}, {"switchMap", false}}}}},
                     {"keyMapNodes", QJsonArray{clickNode("Key_Tab", 0.95, 0.05, true),
                                                clickNode("LeftButton", 0.85, 0.6)}}});
}

} // namespace

class TestGameInput : public QObject
{
    Q_OBJECT

    struct Session
    {
        QProcess shell;
        QTcpServer listener;
        QTcpSocket *video = nullptr;
        QTcpSocket *control = nullptr;
        QSize frame;

        ~Session()
        {
            if (control) {
                control->abort();
            }
            shell.kill();
            shell.waitForFinished(5000);
        }
    };

    std::unique_ptr<DeviceSim> m_sim;
    std::unique_ptr<Session> m_s;
    QString m_serial;
    QSize m_frame;
    QSize m_shown;
    int m_markers = 0;

    bool startServer()
    {
        Session &s = *m_s;
        const QString scid = "00002b3c";
        if (m_sim->adb({"-s", m_serial, "push", DeviceSim::toolDir() + "/scrcpy-server",
                        "/data/local/tmp/scrcpy-server.jar"})
            != 0) {
            return false;
        }
        if (!s.listener.listen(QHostAddress::LocalHost, 0)) {
            return false;
        }
        if (m_sim->adb({"-s", m_serial, "reverse", "localabstract:scrcpy_" + scid,
                        QString("tcp:%1").arg(s.listener.serverPort())})
            != 0) {
            return false;
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DEVICESIM_HOME", m_sim->home());
        s.shell.setProcessEnvironment(env);
        s.shell.start(DeviceSim::adbPath(),
                      {"-s", m_serial, "shell", "CLASSPATH=/data/local/tmp/scrcpy-server.jar", "app_process", "/",
                       "com.genymobile.scrcpy.Server", "2.4", "scid=" + scid, "log_level=info", "audio=false",
                       "control=true"});
        QList<QTcpSocket *> accepted;
        connect(&s.listener, &QTcpServer::newConnection, &s.listener, [&] {
            while (QTcpSocket *c = s.listener.nextPendingConnection()) {
                accepted << c;
            }
        });
        if (!QTest::qWaitFor([&] { return accepted.size() >= 2; }, 60000)) {
            return false;
        }
        s.video = accepted[0];
        s.control = accepted[1];
        // Timing checks read arrival times: no coalescing of small writes.
        s.control->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        if (!QTest::qWaitFor([&] { return s.video->bytesAvailable() >= 76; }, 30000)) {
            return false;
        }
        const QByteArray head = s.video->read(76);
        auto be32 = [&](int o) {
            const auto *p = reinterpret_cast<const uchar *>(head.constData() + o);
            return int((p[0] << 24) | (p[1] << 16) | (p[2] << 8) | p[3]);
        };
        s.frame = QSize(be32(68), be32(72));
        connect(s.video, &QTcpSocket::readyRead, s.video, [v = s.video] { v->readAll(); });
        return s.frame.isValid();
    }

    // Runs a real event loop until the predicate holds. (QTest::qWaitFor
    // sleeps between its polls, which would hold back the converter's
    // millisecond timers and distort the timings under test.)
    static bool waitUntil(const std::function<bool()> &predicate, int timeoutMs)
    {
        if (predicate()) {
            return true;
        }
        QEventLoop loop;
        QTimer poll;
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (predicate()) {
                loop.quit();
            }
        });
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        poll.start();
        loop.exec();
        return predicate();
    }

    std::unique_ptr<Controller> controller(const QString &script)
    {
        QTcpSocket *socket = m_s->control;
        return std::make_unique<Controller>(
            [socket](const QByteArray &bytes) -> qint64 { return socket->write(bytes); }, script);
    }

    int logSize() const { return m_sim->controlMessages(m_serial).size(); }

    // The messages logged since `from`, once at least `count` have arrived.
    QList<QJsonObject> waitMessages(int from, int count, int timeoutMs = 10000) const
    {
        QList<QJsonObject> log;
        waitUntil(
            [&] {
                log = m_sim->controlMessages(m_serial);
                return log.size() >= from + count;
            },
            timeoutMs);
        return log.mid(from);
    }

    // Everything sent so far, made certain by a marker message (a text of its
    // own) that travels behind it through the same queue.
    QList<QJsonObject> flush(Controller &c, int from)
    {
        const QString marker = QStringLiteral("marker-%1").arg(++m_markers);
        c.sendText(marker);
        QList<QJsonObject> log;
        waitUntil(
            [&] {
                log = m_sim->controlMessages(m_serial).mid(from);
                return !log.isEmpty() && log.last().value("text").toString() == marker;
            },
            30000);
        if (!log.isEmpty() && log.last().value("text").toString() == marker) {
            log.removeLast();
        } else {
            qWarning("marker %s did not arrive", qPrintable(marker));
        }
        return log;
    }

    // The log position after everything earlier tests sent has arrived.
    int mark()
    {
        auto c = controller(QString());
        const int before = logSize();
        flush(*c, before);
        return logSize();
    }

    static QList<Touch> touches(const QList<QJsonObject> &log)
    {
        QList<Touch> out;
        for (const QJsonObject &o : log) {
            if (o.value("name").toString() == "CM_TOUCH") {
                out << toTouch(o);
            }
        }
        return out;
    }

    QPoint px(double x, double y) const
    {
        return QPoint(qRound(m_frame.width() * x), qRound(m_frame.height() * y));
    }

    void key(Controller &c, QEvent::Type type, int k, bool autoRepeat = false)
    {
        QKeyEvent e(type, k, Qt::NoModifier, QString(), autoRepeat);
        c.sendKeyEvent(&e, m_frame, m_shown);
    }
    void tap(Controller &c, int k)
    {
        key(c, QEvent::KeyPress, k);
        key(c, QEvent::KeyRelease, k);
    }
    void mouse(Controller &c, QEvent::Type type, QPointF local, Qt::MouseButton button = Qt::NoButton,
               Qt::MouseButtons buttons = Qt::NoButton, QPointF global = QPointF(1000, 1000))
    {
        QMouseEvent e(type, local, local, global, button, buttons, Qt::NoModifier);
        c.sendMouseEvent(&e, m_frame, m_shown);
    }
    void move(Controller &c, QPointF local)
    {
        // Global positions well inside the screen, so a warp can be read back.
        mouse(c, QEvent::MouseMove, local, Qt::NoButton, Qt::NoButton, local + QPointF(100, 100));
    }

#define EXPECT_TOUCH(t, act, tid, pos)                                                                                 \
    do {                                                                                                               \
        QCOMPARE((t).action, act);                                                                                     \
        QCOMPARE((t).id, tid);                                                                                         \
        QCOMPARE(QPoint((t).x, (t).y), pos);                                                                           \
    } while (0)

private slots:
    void initTestCase()
    {
        DeviceSim::Device dev;
        m_serial = dev.serial;
        m_sim = std::make_unique<DeviceSim>(QList<DeviceSim::Device>{dev});
        QVERIFY(m_sim->isValid());
        m_s = std::make_unique<Session>();
        QVERIFY(startServer());
        m_frame = m_s->frame;
        m_shown = m_frame; // one shown pixel per frame pixel keeps mouse-look arithmetic exact
        QVERIFY(m_shown.width() > 200 && m_shown.height() > 200);
    }

    void cleanupTestCase()
    {
        m_s.reset();
        m_sim.reset();
    }

    void cleanup()
    {
        // A failed check must not leave the next test with a hidden cursor.
        while (QGuiApplication::overrideCursor()) {
            QGuiApplication::restoreOverrideCursor();
        }
    }

    // The switch key toggles the mode, is never passed on, and with a
    // mouse-look node hides and grabs the cursor.
    void switchKey_data()
    {
        QTest::addColumn<bool>("mouseLook");
        QTest::newRow("plain map") << false;
        QTest::newRow("mouse-look map") << true;
    }

    void switchKey()
    {
        QFETCH(bool, mouseLook);
        QJsonObject map{{"switchKey", "Key_QuoteLeft"}, {"keyMapNodes", QJsonArray{clickNode("Key_A", 0.25, 0.5)}}};
        if (mouseLook) {
            map.insert("mouseMoveMap", QJsonObject{{"speedRatio", 1}, {"startPos", pt(0.5, 0.5)}});
        }
        auto c = controller(jsonText(map));
        QSignalSpy grab(c.get(), &Controller::grabCursor);
        sessionfixture::MessageLog messages;
        const int from = mark();

        // Normal mode: plain input, the switch key's release does nothing either.
        tap(*c, Qt::Key_A);
        key(*c, QEvent::KeyRelease, Qt::Key_QuoteLeft);
        QVERIFY(!c->isCustomKeyMapActive());

        key(*c, QEvent::KeyPress, Qt::Key_QuoteLeft);
        key(*c, QEvent::KeyPress, Qt::Key_QuoteLeft, true); // held: no second toggle
        key(*c, QEvent::KeyRelease, Qt::Key_QuoteLeft);
        QVERIFY(c->isCustomKeyMapActive());
        QCOMPARE(messages.texts(QtInfoMsg).filter("current keymap mode:"), QStringList{"current keymap mode: custom"});
        QCOMPARE(grab.size(), mouseLook ? 1 : 0);
        QCOMPARE(QGuiApplication::overrideCursor() != nullptr, mouseLook);
        if (mouseLook) {
            QCOMPARE(grab.last().at(0).toBool(), true);
            QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::BlankCursor);
        }

        // Custom mode: the key is a finger; unbound keys and the wheel are dropped.
        tap(*c, Qt::Key_A);
        tap(*c, Qt::Key_B);
        QWheelEvent wheel(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        c->sendWheelEvent(&wheel, m_frame, m_shown);

        tap(*c, Qt::Key_QuoteLeft);
        QVERIFY(!c->isCustomKeyMapActive());
        QCOMPARE(messages.texts(QtInfoMsg).filter("current keymap mode:"),
                 (QStringList{"current keymap mode: custom", "current keymap mode: normal"}));
        // With mouse-look: taken on entering, again when the first event
        // brings the shown size, given back on leaving.
        QCOMPARE(grab.size(), mouseLook ? 3 : 0);
        if (mouseLook) {
            QCOMPARE(grab.at(1).at(0).toBool(), true);
            QCOMPARE(grab.last().at(0).toBool(), false);
        }
        QVERIFY(!QGuiApplication::overrideCursor());
        tap(*c, Qt::Key_A);

        const QList<QJsonObject> log = flush(*c, from);
        QCOMPARE(log.size(), 6);
        QCOMPARE(log[0].value("name").toString(), QString("CM_KEYCODE"));
        QCOMPARE(log[0].value("keycode").toInt(), int(AKEYCODE_A));
        QCOMPARE(log[1].value("action").toInt(), 1);
        const QList<Touch> t = touches(log.mid(2, 2));
        QCOMPARE(t.size(), 2);
        EXPECT_TOUCH(t[0], 0, 0, px(0.25, 0.5));
        QCOMPARE(t[0].pressure, 1.0);
        EXPECT_TOUCH(t[1], 1, 0, px(0.25, 0.5));
        QCOMPARE(t[1].pressure, 0.0);
        QCOMPARE(log[4].value("keycode").toInt(), int(AKEYCODE_A));
        QCOMPARE(log[5].value("keycode").toInt(), int(AKEYCODE_A));
    }

    // A mouse button can be the switch key; it never reaches the phone.
    void switchButton()
    {
        auto c = controller(jsonText({{"switchKey", "RightButton"},
                                      {"keyMapNodes", QJsonArray{clickNode("Key_A", 0.25, 0.5)}}}));
        const int from = mark();
        mouse(*c, QEvent::MouseButtonPress, QPointF(100, 100), Qt::RightButton, Qt::RightButton);
        mouse(*c, QEvent::MouseButtonRelease, QPointF(100, 100), Qt::RightButton, Qt::NoButton);
        QVERIFY(c->isCustomKeyMapActive());
        tap(*c, Qt::Key_A);
        mouse(*c, QEvent::MouseButtonPress, QPointF(100, 100), Qt::RightButton, Qt::RightButton);
        QVERIFY(!c->isCustomKeyMapActive());
        const QList<QJsonObject> log = flush(*c, from);
        QCOMPARE(log.size(), 2);
        QCOMPARE(touches(log).size(), 2);
    }

    // Clicks, double clicks and Android keys; automatic repeats send nothing.
    void clicks()
    {
        QJsonObject withAndroid = clickNode("Key_E", 0.5, 0.25);
        withAndroid.insert("androidKey", 66);
        auto c = controller(jsonText(
            {{"switchKey", "Key_QuoteLeft"},
             {"keyMapNodes",
              QJsonArray{clickNode("Key_A", 0.25, 0.5), withAndroid,
                         QJsonObject{{"type", "KMT_CLICK_TWICE"}, {"key", "Key_D"}, {"pos", pt(0.75, 0.75)}},
                         QJsonObject{{"type", "KMT_ANDROID_KEY"}, {"key", "Key_Escape"}, {"androidKey", 4}}}}}));
        tap(*c, Qt::Key_QuoteLeft);
        const int from = mark();

        key(*c, QEvent::KeyPress, Qt::Key_A);
        for (int i = 0; i < 3; ++i) {
            key(*c, QEvent::KeyRelease, Qt::Key_A, true);
            key(*c, QEvent::KeyPress, Qt::Key_A, true);
        }
        key(*c, QEvent::KeyRelease, Qt::Key_A);
        tap(*c, Qt::Key_D);
        tap(*c, Qt::Key_E);
        tap(*c, Qt::Key_Escape);

        const QList<QJsonObject> log = flush(*c, from);
        QCOMPARE(log.size(), 2 + 4 + 4 + 2);
        const QList<Touch> t = touches(log);
        QCOMPARE(t.size(), 8);
        EXPECT_TOUCH(t[0], 0, 0, px(0.25, 0.5));
        EXPECT_TOUCH(t[1], 1, 0, px(0.25, 0.5));
        // Double click: down and up on the press, again on the release.
        for (int i = 2; i < 6; ++i) {
            EXPECT_TOUCH(t[i], (i % 2 == 0) ? 0 : 1, 0, px(0.75, 0.75));
        }
        // Click with an Android key: the touch, then the key.
        QCOMPARE(log[6].value("name").toString(), QString("CM_TOUCH"));
        QCOMPARE(log[7].value("name").toString(), QString("CM_KEYCODE"));
        QCOMPARE(log[7].value("keycode").toInt(), 66);
        QCOMPARE(log[7].value("action").toInt(), 0);
        QCOMPARE(log[8].value("name").toString(), QString("CM_TOUCH"));
        QCOMPARE(log[9].value("keycode").toInt(), 66);
        QCOMPARE(log[9].value("action").toInt(), 1);
        QCOMPARE(log[10].value("keycode").toInt(), 4);
        QCOMPARE(log[10].value("action").toInt(), 0);
        QCOMPARE(log[10].value("repeat").toInt(), 0);
        QCOMPARE(log[10].value("metaState").toInt(), 0);
        QCOMPARE(log[11].value("keycode").toInt(), 4);
        QCOMPARE(log[11].value("action").toInt(), 1);
    }

    // Timed taps: click node i goes down at the sum of the delays so far plus
    // 20 ms per earlier tap, and up 20 ms later.
    void clickMultiTiming()
    {
        auto c = controller(exampleMap("driving.json"));
        tap(*c, Qt::Key_QuoteLeft);
        const int from = mark();
        const qint64 pressed = QDateTime::currentMSecsSinceEpoch();
        key(*c, QEvent::KeyPress, Qt::Key_E);
        key(*c, QEvent::KeyRelease, Qt::Key_E);
        const QList<Touch> t = touches(waitMessages(from, 4));
        QCOMPARE(t.size(), 4);
        EXPECT_TOUCH(t[0], 0, 0, px(0.7, 0.2));
        EXPECT_TOUCH(t[1], 1, 0, px(0.7, 0.2));
        EXPECT_TOUCH(t[2], 0, 0, px(0.75, 0.25));
        EXPECT_TOUCH(t[3], 1, 0, px(0.75, 0.25));
        // Measured from the press on this machine's clock: a message cannot
        // arrive before it was sent, so lower bounds hold however busy the
        // simulator is.
        const qint64 nominal[4] = {0, 20, 120, 140};
        for (int i = 0; i < 4; ++i) {
            const qint64 at = t[i].ms - pressed;
            QVERIFY2(at >= nominal[i] - 1 && at <= nominal[i] + LATE_MS,
                     qPrintable(QString("tap event %1 at %2 ms, expected %3 ms").arg(i).arg(at).arg(nominal[i])));
        }
        // Nothing more follows.
        QCOMPARE(touches(flush(*c, from)).size(), 4);
    }

    // The steering wheel: down at the centre, a path of 1 % steps toward the
    // offset point, the finger lifted where it is.
    void steeringWheel()
    {
        auto c = controller(exampleMap("driving.json"));
        tap(*c, Qt::Key_QuoteLeft);
        int from = mark();
        const double jx = 0.002 * m_frame.width() + 0.5;
        const double jy = 0.002 * m_frame.height() + 0.5;

        // Left alone: toward centre − (0.1, 0), ten points short of the end.
        const qint64 pressed = QDateTime::currentMSecsSinceEpoch();
        key(*c, QEvent::KeyPress, Qt::Key_A);
        QList<Touch> t;
        QVERIFY(waitUntil([&] {
            t = touches(m_sim->controlMessages(m_serial).mid(from));
            return !t.isEmpty() && t.last().x <= 0.11 * m_frame.width() + jx;
        }, 10000));
        key(*c, QEvent::KeyRelease, Qt::Key_A);
        t = touches(flush(*c, from));
        EXPECT_TOUCH(t.first(), 0, 0, px(0.2, 0.7));
        QCOMPARE(t.last().action, 1);
        const QList<Touch> moves = t.mid(1, t.size() - 2);
        // Ten path points; the first may coincide with the down's pixel and is then dropped.
        QVERIFY2(moves.size() == 9 || moves.size() == 10, qPrintable(QString::number(moves.size())));
        for (int i = 0; i < moves.size(); ++i) {
            QCOMPARE(moves[i].action, 2);
            QCOMPARE(moves[i].id, 0);
            QVERIFY(moves[i].x >= px(0.1, 0).x() - jx && moves[i].x <= px(0.2, 0).x() + jx);
            QVERIFY(std::abs(moves[i].y - px(0, 0.7).y()) <= jy);
        }
        QVERIFY(std::abs(moves.last().x - 0.11 * m_frame.width()) <= jx);
        // Lifted where it was.
        QCOMPARE(QPoint(t.last().x, t.last().y), QPoint(moves.last().x, moves.last().y));
        // 2 to 7 ms between points: the last of ten goes out 18 to 63 ms after the press.
        const qint64 span = moves.last().ms - pressed;
        QVERIFY2(span >= 9 * 2 - 1 && span <= 9 * 7 + LATE_PATH_MS, qPrintable(QString::number(span)));

        // Left and up together: diagonally toward centre − (0.1, 0.2). The
        // second key starts the path from wherever the finger is (jittered),
        // so its length may differ by one step: wait for the last two steps,
        // then release both, which lifts the finger where it is.
        from = mark();
        key(*c, QEvent::KeyPress, Qt::Key_A);
        key(*c, QEvent::KeyPress, Qt::Key_W);
        QVERIFY(waitUntil([&] {
            t = touches(m_sim->controlMessages(m_serial).mid(from));
            return !t.isEmpty() && t.last().y <= 0.52 * m_frame.height() + jy;
        }, 10000));
        key(*c, QEvent::KeyRelease, Qt::Key_W);
        key(*c, QEvent::KeyRelease, Qt::Key_A);
        t = touches(flush(*c, from));
        EXPECT_TOUCH(t.first(), 0, 0, px(0.2, 0.7));
        QCOMPARE(t.last().action, 1);
        const Touch &end = t[t.size() - 2];
        QCOMPARE(QPoint(t.last().x, t.last().y), QPoint(end.x, end.y));
        QVERIFY2(end.y >= 0.51 * m_frame.height() - jy && end.y <= 0.52 * m_frame.height() + jy,
                 qPrintable(QString::number(end.y)));
        QVERIFY2(end.x >= 0.1 * m_frame.width() - jx && end.x <= 0.12 * m_frame.width() + jx,
                 qPrintable(QString::number(end.x)));
        for (int i = 1; i < t.size(); ++i) {
            QCOMPARE(t[i].id, 0); // one finger throughout
            QVERIFY(t[i].y <= t[i - 1].y + 2 * jy); // heading up all the way
        }
    }

    // A drag: down at the start, 1 % steps to one step short of the end, up.
    void drag()
    {
        auto c = controller(exampleMap("driving.json"));
        tap(*c, Qt::Key_QuoteLeft);
        const int from = mark();
        const qint64 pressed = QDateTime::currentMSecsSinceEpoch();
        key(*c, QEvent::KeyPress, Qt::Key_C);
        key(*c, QEvent::KeyRelease, Qt::Key_C);
        QList<Touch> t;
        QVERIFY(waitUntil([&] {
            t = touches(m_sim->controlMessages(m_serial).mid(from));
            return !t.isEmpty() && t.last().action == 1;
        }, 10000));
        EXPECT_TOUCH(t.first(), 0, 0, px(0.5, 0.8));
        const QList<Touch> moves = t.mid(1, t.size() - 2);
        QVERIFY2(moves.size() == 49 || moves.size() == 50, qPrintable(QString::number(moves.size())));
        const double jx = 0.002 * m_frame.width() + 0.5;
        const double jy = 0.002 * m_frame.height() + 0.5;
        for (int i = 0; i < moves.size(); ++i) {
            const int k = i + (50 - moves.size());
            QCOMPARE(moves[i].action, 2);
            QVERIFY(std::abs(moves[i].x - 0.5 * m_frame.width()) <= jx);
            QVERIFY2(std::abs(moves[i].y - (0.8 - k * 0.01) * m_frame.height()) <= jy + 0.01,
                     qPrintable(QString("move %1 at y %2").arg(k).arg(moves[i].y)));
        }
        QVERIFY(std::abs(moves.last().y - 0.31 * m_frame.height()) <= jy);
        EXPECT_TOUCH(t.last(), 1, 0, QPoint(moves.last().x, moves.last().y));
        // 0 or 1 ms between points.
        QVERIFY2(t.last().ms - pressed <= 49 + LATE_PATH_MS, qPrintable(QString::number(t.last().ms - pressed)));
        QCOMPARE(touches(flush(*c, from)).size(), t.size());
    }

    // A drag shorter than one step ends as a tap instead of leaving its finger down.
    void shortDragLifts()
    {
        auto c = controller(jsonText({{"switchKey", "Key_QuoteLeft"},
                                      {"keyMapNodes", QJsonArray{QJsonObject{{"type", "KMT_DRAG"},
                                                                             {"key", "Key_C"},
                                                                             {"startPos", pt(0.5, 0.5)},
                                                                             {"endPos", pt(0.505, 0.5)}}}}}));
        tap(*c, Qt::Key_QuoteLeft);
        const int from = mark();
        key(*c, QEvent::KeyPress, Qt::Key_C);
        const QList<Touch> t = touches(waitMessages(from, 2));
        QCOMPARE(t.size(), 2);
        EXPECT_TOUCH(t[0], 0, 0, px(0.5, 0.5));
        EXPECT_TOUCH(t[1], 1, 0, px(0.5, 0.5));
    }

    // Ten fingers at most: an eleventh key sends neither down nor up.
    void slotExhaustion()
    {
        QJsonArray nodes;
        const QList<int> keys{Qt::Key_0, Qt::Key_1, Qt::Key_2, Qt::Key_3, Qt::Key_4, Qt::Key_5,
                              Qt::Key_6, Qt::Key_7, Qt::Key_8, Qt::Key_9, Qt::Key_Z};
        for (int i = 0; i < keys.size(); ++i) {
            nodes.append(clickNode(QKeySequence(keys[i]).toString().prepend("Key_"), 0.05 + i * 0.08, 0.5));
        }
        auto c = controller(jsonText({{"switchKey", "Key_QuoteLeft"}, {"keyMapNodes", nodes}}));
        tap(*c, Qt::Key_QuoteLeft);
        const int from = mark();
        for (int k : keys) {
            key(*c, QEvent::KeyPress, k);
        }
        key(*c, QEvent::KeyRelease, Qt::Key_Z);
        for (int i = 0; i < 10; ++i) {
            key(*c, QEvent::KeyRelease, keys[i]);
        }
        const QList<Touch> t = touches(flush(*c, from));
        QCOMPARE(t.size(), 20);
        for (int i = 0; i < 10; ++i) {
            EXPECT_TOUCH(t[i], 0, i, px(0.05 + i * 0.08, 0.5));
            EXPECT_TOUCH(t[10 + i], 1, i, px(0.05 + i * 0.08, 0.5));
        }
    }

    // Mouse-look: the view finger goes down at the start position on the
    // first motion, follows the mouse, lifts 500 ms after the last motion,
    // lifts at the 0.95 border and then ignores five moves.
    void mouseLook()
    {
        auto c = controller(lookMap());
        tap(*c, Qt::Key_QuoteLeft);
        const int from = mark();
        const int cx = m_shown.width() / 2;
        const int cy = m_shown.height() / 2;

        move(*c, QPointF(cx, cy)); // remembered only
        const qint64 moved = QDateTime::currentMSecsSinceEpoch();
        move(*c, QPointF(cx + 10, cy)); // down at the start, move by 10 px
        QList<Touch> t = touches(flush(*c, from));
        QCOMPARE(t.size(), 2);
        EXPECT_TOUCH(t[0], 0, 0, px(0.6, 0.5));
        EXPECT_TOUCH(t[1], 2, 0, px(0.6, 0.5) + QPoint(10, 0));

        // 500 ms without motion lifts it.
        t = touches(waitMessages(from, 4, 5000)); // 2 touches + marker + the lift
        QCOMPARE(t.size(), 3);
        EXPECT_TOUCH(t[2], 1, 0, px(0.6, 0.5) + QPoint(10, 0));
        const qint64 idle = t[2].ms - moved;
        QVERIFY2(idle >= 475 - 1 && idle <= 500 + LATE_MS, qPrintable(QString::number(idle)));

        // The next motion starts again at the start position; then a move
        // past 0.95 lifts the finger and the next five moves are ignored.
        // The cursor is warped back from the right border on the way.
        int from2 = mark();
        const int w = m_shown.width();
        move(*c, QPointF(cx + 20, cy));
        move(*c, QPointF(w - 51, cy));
        move(*c, QPointF(w - 49, cy)); // warped: nothing sent, last position forgotten
        move(*c, QPointF(60, cy));
        move(*c, QPointF(80, cy));
        const double crossing = 0.6 + (10 + (w - 51 - cx - 20) + 20) / double(w);
        QVERIFY(crossing > 0.95);
        t = touches(flush(*c, from2));
        QCOMPARE(t.size(), 4);
        EXPECT_TOUCH(t[0], 0, 0, px(0.6, 0.5));
        EXPECT_TOUCH(t[1], 2, 0, px(0.6, 0.5) + QPoint(10, 0));
        EXPECT_TOUCH(t[2], 2, 0, px(0.6, 0.5) + QPoint(w - 51 - cx - 10, 0));
        QCOMPARE(t[3].action, 1);
        QCOMPARE(t[3].x, px(crossing, 0).x());

        from2 = mark();
        for (int i = 1; i <= 5; ++i) {
            move(*c, QPointF(cx - 10 * i, cy));
        }
        QCOMPARE(touches(flush(*c, from2)).size(), 0);
        move(*c, QPointF(cx - 60, cy));
        t = touches(flush(*c, from2));
        QCOMPARE(t.size(), 2);
        EXPECT_TOUCH(t[0], 0, 0, px(0.6, 0.5));
        EXPECT_TOUCH(t[1], 2, 0, px(0.6, 0.5) - QPoint(10, 0));

        // Leaving custom mode lifts the view finger.
        tap(*c, Qt::Key_QuoteLeft);
        t = touches(flush(*c, from2));
        QCOMPARE(t.size(), 3);
        EXPECT_TOUCH(t[2], 1, 0, px(0.6, 0.5) - QPoint(10, 0));
    }

    // A vertical speed ratio of zero does not throw the view finger off the
    // screen: sideways motion moves it sideways, and vertical motion moves it
    // at the default ratio.
    void zeroVerticalRatio()
    {
        auto c = controller(jsonText(
            {{"switchKey", "Key_QuoteLeft"},
             {"mouseMoveMap", QJsonObject{{"speedRatio", 1}, {"speedRatioY", 0}, {"startPos", pt(0.6, 0.5)}}}}));
        tap(*c, Qt::Key_QuoteLeft);
        const int from = mark();
        const int cx = m_shown.width() / 2;
        const int cy = m_shown.height() / 2;
        move(*c, QPointF(cx, cy));
        move(*c, QPointF(cx + 10, cy));
        move(*c, QPointF(cx + 10, cy + 4)); // 4 px at the ratio 1 / 2.25: 9 px
        const QList<Touch> t = touches(flush(*c, from));
        QCOMPARE(t.size(), 3);
        EXPECT_TOUCH(t[0], 0, 0, px(0.6, 0.5));
        EXPECT_TOUCH(t[1], 2, 0, px(0.6, 0.5) + QPoint(10, 0));
        EXPECT_TOUCH(t[2], 2, 0, px(0.6, 0.5) + QPoint(10, 9));
        tap(*c, Qt::Key_QuoteLeft);
    }

    // Near the border the cursor is moved to the opposite side and nothing is sent.
    void edgeWarp_data()
    {
        QTest::addColumn<QPoint>("at");
        QTest::addColumn<QPoint>("target");
        const int w = 300, h = 300; // the shown size the test uses
        QTest::newRow("left") << QPoint(20, 300) << QPoint(w - 50, 300);
        QTest::newRow("right") << QPoint(w - 20, 300) << QPoint(50, 300);
        QTest::newRow("top") << QPoint(180, 10) << QPoint(180, h - 50);
        QTest::newRow("bottom") << QPoint(180, h - 49) << QPoint(180, 50);
    }

    void edgeWarp()
    {
        QFETCH(QPoint, at);
        QFETCH(QPoint, target);
        // Small enough for any test display.
        const QSize savedShown = m_shown;
        m_shown = QSize(300, 300);
        auto restore = qScopeGuard([&] { m_shown = savedShown; });
        auto c = controller(lookMap());
        tap(*c, Qt::Key_QuoteLeft);
        const int from = mark();
        const QPoint offset(40, 30);
        move(*c, QPointF(150, 150));
        move(*c, QPointF(160, 150)); // view finger down and moved
        QCursor::setPos(at + offset);
        mouse(*c, QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton, at + offset);
        QTRY_COMPARE_WITH_TIMEOUT(QCursor::pos(), target + offset, 5000);
        // The warp forgot the last position: the next move only sets it.
        move(*c, QPointF(target));
        const QList<Touch> t = touches(flush(*c, from));
        QCOMPARE(t.size(), 2);
    }

    // Small eyes: holding its key moves the view finger to its own anchor
    // (lift after 30 ms, down after 60 ms); releasing returns to the start.
    void smallEyes()
    {
        auto c = controller(lookMap());
        tap(*c, Qt::Key_QuoteLeft);
        const int from = mark();
        move(*c, QPointF(180, 320));
        move(*c, QPointF(190, 320));
        const qint64 pressed = QDateTime::currentMSecsSinceEpoch();
        key(*c, QEvent::KeyPress, Qt::Key_Alt);
        QList<Touch> t = touches(waitMessages(from, 4));
        QCOMPARE(t.size(), 4);
        EXPECT_TOUCH(t[2], 1, 0, px(0.6, 0.5) + QPoint(10, 0));
        EXPECT_TOUCH(t[3], 0, 0, px(0.8, 0.25));
        QVERIFY2(t[2].ms - pressed >= 29 && t[2].ms - pressed <= 30 + LATE_MS, qPrintable(QString::number(t[2].ms - pressed)));
        QVERIFY2(t[3].ms - pressed >= 59 && t[3].ms - pressed <= 60 + LATE_MS, qPrintable(QString::number(t[3].ms - pressed)));

        // Mouse motion now moves the finger from the small-eyes anchor.
        move(*c, QPointF(200, 320));
        key(*c, QEvent::KeyRelease, Qt::Key_Alt);
        t = touches(flush(*c, from)).mid(4);
        QCOMPARE(t.size(), 3);
        EXPECT_TOUCH(t[0], 2, 0, px(0.8, 0.25) + QPoint(10, 0));
        EXPECT_TOUCH(t[1], 1, 0, px(0.8, 0.25) + QPoint(10, 0));
        EXPECT_TOUCH(t[2], 0, 0, px(0.6, 0.5));
    }

    // Steps scheduled in custom mode (the small-eyes lift and put-down, timed
    // taps) are dropped when the mode is left before they are due: nothing
    // touches the phone in normal mode, no finger is left down.
    void switchDropsScheduledSteps_data()
    {
        QTest::addColumn<bool>("smallEyes");
        QTest::newRow("small eyes pressed") << true;
        QTest::newRow("timed taps under way") << false;
    }

    void switchDropsScheduledSteps()
    {
        QFETCH(bool, smallEyes);
        auto c = controller(smallEyes ? lookMap() : exampleMap("driving.json"));
        tap(*c, Qt::Key_QuoteLeft);
        const int from = mark();
        if (smallEyes) {
            move(*c, QPointF(180, 320));
            move(*c, QPointF(190, 320)); // the view finger is down
            key(*c, QEvent::KeyPress, Qt::Key_Alt);
        } else {
            tap(*c, Qt::Key_E); // taps due at 0, 20, 120 and 140 ms
            QVERIFY(!touches(waitMessages(from, 1)).isEmpty()); // the first one is under way
        }
        tap(*c, Qt::Key_QuoteLeft);
        QVERIFY(!c->isCustomKeyMapActive());
        // Queued behind whatever the switch itself sent.
        const QString switched = QStringLiteral("switched-%1").arg(++m_markers);
        c->sendText(switched);

        // Well past the last step that was due.
        waitUntil([] { return false; }, 400);
        const QList<QJsonObject> log = flush(*c, from);
        int at = -1;
        for (int i = 0; i < log.size() && at < 0; ++i) {
            if (log.at(i).value("text").toString() == switched) {
                at = i;
            }
        }
        QVERIFY(at >= 0);
        QCOMPARE(touches(log.mid(at)).size(), 0);
        const QList<Touch> t = touches(log);
        QSet<int> down;
        for (const Touch &x : t) {
            if (x.action == 0) {
                down.insert(x.id);
            } else if (x.action == 1) {
                down.remove(x.id);
            }
        }
        QVERIFY2(down.isEmpty(), "a finger stayed down");
    }

    // Whatever is held down when the mode is switched, in either mode, is let
    // go of on the phone at the switch (a finger where it was last, a key
    // code's up), and the physical releases that follow in the other mode
    // send nothing: no up without its down, nothing left pressed.
    void switchLetsGoOfHeldInput_data()
    {
        QTest::addColumn<bool>("startCustom");
        QTest::addColumn<int>("held");
        enum { Drag, Button, Key, AndroidKey };
        QTest::newRow("mouse drag in normal mode") << false << int(Drag);
        QTest::newRow("bound button in custom mode") << true << int(Button);
        QTest::newRow("typed key in normal mode") << false << int(Key);
        QTest::newRow("key with an Android key in custom mode") << true << int(AndroidKey);
    }

    void switchLetsGoOfHeldInput()
    {
        QFETCH(bool, startCustom);
        QFETCH(int, held);
        QJsonObject withAndroid = clickNode("Key_E", 0.5, 0.25);
        withAndroid.insert("androidKey", 66);
        auto c = controller(jsonText({{"switchKey", "Key_QuoteLeft"},
                                      {"keyMapNodes", QJsonArray{clickNode("LeftButton", 0.85, 0.6), withAndroid}}}));
        if (startCustom) {
            tap(*c, Qt::Key_QuoteLeft);
        }
        const int from = mark();
        const QPointF a(100, 100), b(120, 110), d(140, 130);
        switch (held) {
        case 0: // a drag under way
            mouse(*c, QEvent::MouseButtonPress, a, Qt::LeftButton, Qt::LeftButton);
            mouse(*c, QEvent::MouseMove, b, Qt::NoButton, Qt::LeftButton);
            break;
        case 1:
            mouse(*c, QEvent::MouseButtonPress, a, Qt::LeftButton, Qt::LeftButton);
            break;
        case 2:
            key(*c, QEvent::KeyPress, Qt::Key_A);
            break;
        case 3:
            key(*c, QEvent::KeyPress, Qt::Key_E);
            break;
        }
        tap(*c, Qt::Key_QuoteLeft);
        QCOMPARE(c->isCustomKeyMapActive(), !startCustom);
        const QString switched = QStringLiteral("switched-%1").arg(++m_markers);
        c->sendText(switched);
        // The user goes on and lets go, now in the other mode.
        switch (held) {
        case 0:
            mouse(*c, QEvent::MouseMove, d, Qt::NoButton, Qt::LeftButton);
            mouse(*c, QEvent::MouseButtonRelease, d, Qt::LeftButton, Qt::NoButton);
            break;
        case 1:
            mouse(*c, QEvent::MouseMove, d, Qt::NoButton, Qt::LeftButton);
            mouse(*c, QEvent::MouseButtonRelease, d, Qt::LeftButton, Qt::NoButton);
            break;
        case 2:
            key(*c, QEvent::KeyRelease, Qt::Key_A, true);
            key(*c, QEvent::KeyPress, Qt::Key_A, true);
            key(*c, QEvent::KeyRelease, Qt::Key_A);
            break;
        case 3:
            key(*c, QEvent::KeyRelease, Qt::Key_E);
            break;
        }
        const QList<QJsonObject> log = flush(*c, from);

        QHash<int, QPoint> fingers; // pointer id -> where it is
        QSet<int> keys;             // key codes down
        int at = -1;
        for (int i = 0; i < log.size(); ++i) {
            const QJsonObject &m = log.at(i);
            const QString what = jsonText(m);
            if (m.value("text").toString() == switched) {
                at = i;
            } else if (m.value("name").toString() == "CM_TOUCH") {
                const Touch t = toTouch(m);
                if (t.action == 0) {
                    QVERIFY2(!fingers.contains(t.id), qPrintable("second down: " + what));
                    fingers.insert(t.id, QPoint(t.x, t.y));
                } else {
                    QVERIFY2(fingers.contains(t.id), qPrintable("touch without its down: " + what));
                    if (t.action == 1) {
                        QCOMPARE(QPoint(t.x, t.y), fingers.take(t.id)); // lifted where it was
                    } else {
                        fingers[t.id] = QPoint(t.x, t.y);
                    }
                }
            } else if (m.value("name").toString() == "CM_KEYCODE") {
                const int code = m.value("keycode").toInt();
                if (m.value("action").toInt() == 0) {
                    keys.insert(code);
                } else {
                    QVERIFY2(keys.remove(code), qPrintable("key up without its down: " + what));
                }
            }
        }
        QVERIFY(at > 0); // something was held before the switch
        QVERIFY2(fingers.isEmpty(), "a finger stayed down");
        QVERIFY2(keys.isEmpty(), "a key stayed down");
        // The switch ended it all; the late releases sent nothing.
        QCOMPARE(log.size(), at + 1);
        if (held == 0) {
            // The mouse finger came up where the drag had got to.
            const QList<Touch> t = touches(log);
            QCOMPARE(t.size(), 3);
            EXPECT_TOUCH(t[2], 1, -2, QPoint(120, 110) * m_frame.width() / m_shown.width());
        }
    }

    // A switch-map click frees the mouse on its release (cursor shown, plain
    // mouse input, no new grab) and takes it back on the next release.
    void switchMapClick()
    {
        auto c = controller(lookMap());
        QSignalSpy grab(c.get(), &Controller::grabCursor);
        tap(*c, Qt::Key_QuoteLeft);
        QCOMPARE(grab.size(), 1);
        QVERIFY(QGuiApplication::overrideCursor());
        const int from = mark();

        tap(*c, Qt::Key_Tab);
        QVERIFY(!QGuiApplication::overrideCursor());
        const int grabs = grab.size(); // the first event brought the shown size: taken again
        for (const QList<QVariant> &g : grab) {
            QVERIFY(g.at(0).toBool());
        }
        mouse(*c, QEvent::MouseButtonPress, QPointF(36, 64), Qt::LeftButton, Qt::LeftButton);
        mouse(*c, QEvent::MouseButtonRelease, QPointF(36, 64), Qt::LeftButton, Qt::NoButton);
        tap(*c, Qt::Key_Tab);
        QVERIFY(QGuiApplication::overrideCursor());
        QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::BlankCursor);
        // Bound buttons act again.
        mouse(*c, QEvent::MouseButtonPress, QPointF(36, 64), Qt::LeftButton, Qt::LeftButton);
        mouse(*c, QEvent::MouseButtonRelease, QPointF(36, 64), Qt::LeftButton, Qt::NoButton);
        QCOMPARE(grab.size(), grabs);

        const QList<Touch> t = touches(flush(*c, from));
        QCOMPARE(t.size(), 8);
        EXPECT_TOUCH(t[0], 0, 0, px(0.95, 0.05));
        EXPECT_TOUCH(t[1], 1, 0, px(0.95, 0.05));
        EXPECT_TOUCH(t[2], 0, -2, px(0.1, 0.1));
        EXPECT_TOUCH(t[3], 1, -2, px(0.1, 0.1));
        EXPECT_TOUCH(t[4], 0, 0, px(0.95, 0.05));
        EXPECT_TOUCH(t[5], 1, 0, px(0.95, 0.05));
        EXPECT_TOUCH(t[6], 0, 0, px(0.85, 0.6));
        EXPECT_TOUCH(t[7], 1, 0, px(0.85, 0.6));

        // Back to normal mode: the grab is given back and the cursor shows.
        tap(*c, Qt::Key_QuoteLeft);
        QCOMPARE(grab.size(), grabs + 1);
        QCOMPARE(grab.last().at(0).toBool(), false);
        QVERIFY(!QGuiApplication::overrideCursor());
    }

    // Fingers held when the map is replaced, the mode is left or the
    // controller goes are lifted, each where it is.
    void noFingerLeftDown_data()
    {
        QTest::addColumn<int>("how");
        QTest::newRow("another map applied") << 0;
        QTest::newRow("normal mode") << 1;
        QTest::newRow("controller destroyed") << 2;
        QTest::newRow("held input released for a closing session") << 3;
    }

    void noFingerLeftDown()
    {
        QFETCH(int, how);
        auto c = controller(exampleMap("driving.json"));
        tap(*c, Qt::Key_QuoteLeft);
        const int from = mark();
        key(*c, QEvent::KeyPress, Qt::Key_Space);
        key(*c, QEvent::KeyPress, Qt::Key_W);
        // Let the steering finger get under way.
        QVERIFY(waitUntil([&] { return touches(m_sim->controlMessages(m_serial).mid(from)).size() >= 5; }, 10000));

        switch (how) {
        case 0:
            c->setKeyMapScript(exampleMap("shooter.json"));
            QVERIFY(!c->isCustomKeyMapActive());
            break;
        case 1:
            tap(*c, Qt::Key_QuoteLeft);
            key(*c, QEvent::KeyRelease, Qt::Key_W); // the switch ended it: its release sends nothing
            break;
        case 2:
            c.reset();
            break;
        case 3:
            c->releaseHeldInput();
            break;
        }
        QList<Touch> t;
        QVERIFY(waitUntil([&] {
            t = touches(m_sim->controlMessages(m_serial).mid(from));
            int up = 0;
            for (const Touch &x : t) {
                up += x.action == 1;
            }
            return up >= 2;
        }, 10000));
        if (c) {
            t = touches(flush(*c, from));
        } else {
            // The controller is gone: a new one on the same connection sends
            // the marker, behind whatever the old one had written.
            auto next = controller(QString());
            t = touches(flush(*next, from));
        }
        QSet<int> down;
        QHash<int, QPoint> last;
        for (const Touch &x : t) {
            if (x.action == 0) {
                down.insert(x.id);
            } else if (x.action == 1) {
                QVERIFY(down.remove(x.id));
                QCOMPARE(QPoint(x.x, x.y), last.value(x.id)); // lifted where it was
            }
            last[x.id] = QPoint(x.x, x.y);
        }
        QVERIFY2(down.isEmpty(), "a finger stayed down");
        EXPECT_TOUCH(t.first(), 0, 0, px(0.85, 0.75));
        // No move after a lift.
        QCOMPARE(t.last().action, 1);
    }

    // Two phones' converters drop repeated moves each by its own last point:
    // the same point sent by one never swallows the other's move.
    void lastPointPerConverter()
    {
        auto a = controller(lookMap());
        auto b = controller(jsonText({{"switchKey", "Key_QuoteLeft"},
                                      {"keyMapNodes", QJsonArray{clickNode("Key_A", 0.6, 0.5)}}}));
        tap(*a, Qt::Key_QuoteLeft);
        tap(*b, Qt::Key_QuoteLeft);
        const int from = mark();
        const int cx = 180, cy = 320;
        move(*a, QPointF(cx, cy));
        move(*a, QPointF(cx + 1, cy)); // a: down at the start, move 1 px right
        key(*b, QEvent::KeyPress, Qt::Key_A); // b: down at a's start pixel... and its last point
        move(*a, QPointF(cx, cy));     // a: back to its start pixel, which b sent last
        key(*b, QEvent::KeyRelease, Qt::Key_A);
        QList<Touch> t = touches(flush(*a, from));
        QVERIFY(t.size() >= 5); // a's view finger may lift after 500 ms on a slow run
        t = t.mid(0, 5);
        EXPECT_TOUCH(t[0], 0, 0, px(0.6, 0.5));
        EXPECT_TOUCH(t[1], 2, 0, px(0.6, 0.5) + QPoint(1, 0));
        EXPECT_TOUCH(t[2], 0, 0, px(0.6, 0.5));
        EXPECT_TOUCH(t[3], 2, 0, px(0.6, 0.5));
        EXPECT_TOUCH(t[4], 1, 0, px(0.6, 0.5));

        // Within one converter a repeated point is still dropped.
        const int from2 = mark();
        move(*a, QPointF(cx + 0.2, cy)); // rounds to the pixel just sent
        for (const Touch &x : touches(flush(*a, from2))) {
            QVERIFY(x.action != 2);
        }
    }
};

QTEST_MAIN(TestGameInput)
#include "tst_gameinput.moc"
