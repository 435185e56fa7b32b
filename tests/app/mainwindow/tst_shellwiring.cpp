// The main window's own use of the shell parts: the audio buttons (real sound
// from a simulated phone into a private PulseAudio null sink, on the product's
// fixed port), the two dialog buttons, closing into the tray and quitting from it.

#include <QAction>
#include <QComboBox>
#include <QSettings>
#include <QTcpServer>
#include <QtTest>

#include "dialogs/contactserverdialog.h"
#include "dialogs/userguidedialog.h"
#include "eventsentinel.h"
#include "mainwindow/windowrectkeeper.h"
#include "mainwindowfixture.h"
#include "privatepulse.h"
#include "tray/traycontroller.h"

using sessionfixture::MessageLog;

namespace {
const QString kSerial = QStringLiteral("WIRE1");
const quint16 kAudioPort = 28200;

bool portFree(quint16 port)
{
    QTcpServer s;
    return s.listen(QHostAddress::LocalHost, port);
}
} // namespace

class TestShellWiring : public QObject
{
    Q_OBJECT

private:
    PrivatePulse m_pulse;
    QScopedPointer<MessageLog> m_log;
    QScopedPointer<MainWindowFixture> m_fx;
    QByteArray m_oldPath;

    QPushButton *button(const char *name) { return m_fx->dialog()->findChild<QPushButton *>(QLatin1String(name)); }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_pulse.start(), qPrintable(m_pulse.errorText()));
        m_log.reset(new MessageLog);
        // The audio script of the simulated phone, found on PATH.
        m_oldPath = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(DeviceSim::toolDir()) + ':' + m_oldPath);
        m_fx.reset(new MainWindowFixture({sessionfixture::phone(kSerial)}));
        QVERIFY(m_fx->connectAll());
        auto *serials = m_fx->dialog()->findChild<QComboBox *>(QStringLiteral("serialBox"));
        QVERIFY(serials);
        QTRY_COMPARE_WITH_TIMEOUT(serials->findText(kSerial), 0, 20000);
        serials->setCurrentIndex(0);
    }

    void cleanupTestCase()
    {
        m_fx.reset();
        m_log.reset();
        qputenv("PATH", m_oldPath);
    }

    void audioButtonsPlayThePhone()
    {
        if (!portFree(kAudioPort)) {
            QSKIP("port 28200 is taken by another program on this machine");
        }
        QVERIFY(m_pulse.record());
        QTest::mouseClick(button("startAudioBtn"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(
            m_log->count(QtInfoMsg, QStringLiteral("AudioOutput::audio socket connect success")) == 1, 20000);
        QVERIFY(m_log->count(QtInfoMsg, QStringLiteral("AudioOutput::Audio stream ready on port 28200")) == 1);

        // Half a second of sound, a quarter of a second after it starts.
        QVector<double> left;
        int start = -1;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 20000) {
            left = PrivatePulse::leftChannel(m_pulse.recorded());
            for (int i = 0; start < 0 && i < left.size(); ++i) {
                if (std::abs(left[i]) > 1000) {
                    start = i;
                }
            }
            if (start >= 0 && left.size() >= start + 36000) {
                break;
            }
            QTest::qWait(50);
        }
        m_pulse.stopRecording();
        QVERIFY2(start >= 0 && left.size() >= start + 36000, "no sound reached the null sink");
        const double freq = PrivatePulse::zeroCrossingFrequency(left, start + 12000, 24000);
        QVERIFY2(std::abs(freq - 440.0) < 3.0, qPrintable(QStringLiteral("frequency %1 Hz").arg(freq)));

        QTest::mouseClick(button("stopAudioBtn"), Qt::LeftButton);
        QTRY_VERIFY(m_log->containsPrefix(QtInfoMsg, QStringLiteral("AudioOutput::audio state changed: StoppedState")));
    }

    void installButtonReturnsAtOnce()
    {
        // The script forwards the phone's audio to this fixed port; another
        // program (a second test run) holding it makes the forward fail.
        if (!portFree(kAudioPort)) {
            QSKIP("port 28200 is taken by another program on this machine");
        }
        m_log->clear();
        QTest::mouseClick(button("installSndcpyBtn"), Qt::LeftButton);
        // The script's lines arrive while the window goes on.
        QTRY_VERIFY_WITH_TIMEOUT(
            m_log->count(QtInfoMsg, QStringLiteral("AudioOutput::Starting audio capture on %1").arg(kSerial)) == 1,
            20000);
        QTRY_VERIFY_WITH_TIMEOUT(
            m_log->containsPrefix(QtInfoMsg, QStringLiteral("AudioOutput::Audio stream ready on port 28200")), 20000);
        QVERIFY(!m_log->containsPrefix(QtInfoMsg, QStringLiteral("AudioOutput::run sndcpy cost:")));
    }

    void dialogButtonsOpenTheDialogs_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("dialogClass");
        QTest::newRow("user guide") << "userGuideBtn" << "UserGuideDialog";
        QTest::newRow("contact") << "contactServerBtn" << "ContactServerDialog";
    }

    void dialogButtonsOpenTheDialogs()
    {
        QFETCH(QString, button);
        QFETCH(QString, dialogClass);
        m_fx->dialog()->show();
        QString seen;
        QWidget *seenParent = nullptr;
        QTimer::singleShot(300, [&]() {
            if (QWidget *modal = QApplication::activeModalWidget()) {
                seen = QString::fromLatin1(modal->metaObject()->className());
                seenParent = modal->parentWidget();
                if (auto *ok = modal->findChild<QPushButton *>(QStringLiteral("okBtn"))) {
                    ok->click();
                }
            }
        });
        QTimer::singleShot(10000, []() {
            if (auto *d = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
                d->reject();
            }
        });
        QTest::mouseClick(m_fx->dialog()->findChild<QPushButton *>(button), Qt::LeftButton);
        QCOMPARE(seen, dialogClass);
        QCOMPARE(seenParent, static_cast<QWidget *>(m_fx->dialog()));
        QVERIFY(!QApplication::activeModalWidget());
    }

    // The video window's place and size are in userdata.ini as soon as the
    // user has moved or resized it, while the window is still open; full
    // screen is not a place of its own.
    void videoWindowPlaceIsOnDiskAtOnce()
    {
        VideoForm *w = Dialog::videoFormOf(kSerial);
        QVERIFY(w && w->isVisible());
        const QString file = Config::configDirectory() + QStringLiteral("/userdata.ini");
        auto onDisk = [&file]() {
            const QSettings ini(file, QSettings::IniFormat);
            return QRect(ini.value(kSerial + "/WindowRectX", -1).toInt(), ini.value(kSerial + "/WindowRectY", -1).toInt(),
                         ini.value(kSerial + "/WindowRectW", -1).toInt(), ini.value(kSerial + "/WindowRectH", -1).toInt());
        };
        const QRect target(w->x() - 37, w->y() - 11, w->width() + 20, w->height() + 30);
        const QRect before = w->geometry();
        // The window keeps its picture's shape, so its size may end up
        // other than asked: what it ends up with is what counts.
        w->setGeometry(target);
        QTRY_COMPARE_WITH_TIMEOUT(onDisk(), w->geometry(), 5000);
        QVERIFY(onDisk() != before);
        QCOMPARE(onDisk().topLeft(), target.topLeft());
        const QRect placed = onDisk();

        w->toggleFullScreen();
        QVERIFY(w->isFullScreen());
        // Longer than the window must keep still before its place is written.
        QVERIFY(!spinEventsUntil([]() { return false; }, WindowRectKeeper::kSettleMs * 3));
        QCOMPARE(onDisk(), placed);
        w->toggleFullScreen();
        QVERIFY(!w->isFullScreen());
        w->move(w->pos() + QPoint(5, 7));
        QTRY_COMPARE_WITH_TIMEOUT(onDisk(), w->geometry(), 5000);
        QCOMPARE(onDisk().topLeft(), placed.topLeft() + QPoint(5, 7));
    }

    void closingHidesIntoTheTrayAndQuitEnds()
    {
        Dialog *d = m_fx->dialog();
        d->show();
        QVERIFY(QTest::qWaitForWindowExposed(d));
        auto *tray = d->findChild<TrayController *>();
        QVERIFY(tray);
        QVERIFY(tray->trayIcon()->isVisible());

        QTest::mouseClick(d->findChild<QPushButton *>(QStringLiteral("closeBtn")), Qt::LeftButton);
        QTRY_VERIFY(!d->isVisible());
        // Only hidden: the window and the phone's session live on, also once
        // whatever the close queued has run.
        QVERIFY(flushPostedEvents());
        QVERIFY(!d->isVisible());
        QVERIFY(orvex::IDeviceManage::instance().device(kSerial));
        tray->showAction()->trigger();
        QTRY_VERIFY(d->isVisible());
        QVERIFY(!d->close()); // any close request is turned down
        QVERIFY(!d->isVisible());
        tray->showAction()->trigger();
        QTRY_VERIFY(d->isVisible());

        bool timedOut = false;
        QTimer::singleShot(0, tray->quitAction(), &QAction::trigger);
        QTimer::singleShot(10000, [&timedOut]() {
            timedOut = true;
            QCoreApplication::exit(1);
        });
        QCOMPARE(QCoreApplication::exec(), 0);
        QVERIFY(!timedOut);
        QVERIFY(!tray->trayIcon()->isVisible());
    }
};

QTEST_MAIN(TestShellWiring)
#include "tst_shellwiring.moc"
