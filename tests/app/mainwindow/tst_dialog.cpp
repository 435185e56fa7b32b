// The main window's own rules, with a scripted adb: which serials count as
// network devices, how a stored bit rate is shown, how the console splits a
// command, what the session record is filled with, and the address a
// wireless connect uses.

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QSettings>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextEdit>
#include <QImage>
#include <QElapsedTimer>
#include <QtTest>

#include <atomic>

#include <sys/syscall.h>
#include <unistd.h>

#include "adb/adbprocessimpl.h"
#include "config/config.h"
#include "eventsentinel.h"
#include "fakeadb.h"
#include "mainwindow/dialog.h"
#include "startup/startup.h"

namespace {
// The scheduler state of one of this process's threads ('R' running or
// ready to run, 'S' asleep, ...) as the kernel reports it; 0 when unknown.
char threadState(long tid)
{
    QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QByteArray text = stat.readAll();
    // The command name in parentheses may itself hold spaces or a ')', so the last ')' is
    // searched; the state letter sits two characters after it, past one space. For "1234 (tst
    // dialog) S 1 ...", close is the index of ')' and close + 2 holds 'S'.
    const int close = text.lastIndexOf(')');
    // A file with no ')' or one that ends too soon after it gives 0, the same as an unreadable
    // file, and the sampler skips that sample.
    return close >= 0 && close + 2 < text.size() ? text.at(close + 2) : 0;
}
} // namespace

// Each slot builds its own Dialog against a fake adb and reads back widgets, the Config singleton
// or userdata.ini on disk; the environment variables set here stay set for the later slots.
class TestDialog : public QObject
{
    Q_OBJECT

private:
    // Configuration folder shared by every slot that does not make its own; OwnConfigDir points
    // back to it when it ends.
    QTemporaryDir m_configDir;
    // Only the latest fake is kept: reset destroys the previous one.
    QScopedPointer<FakeAdb> m_adb;

    // Must run before the Dialog is built. Setting the variable and then clearing the resolved
    // path makes the next adb call use this fake rather than a path resolved earlier.
    void useFakeAdb(const QString &devicesOutput)
    {
        m_adb.reset(new FakeAdb);
        // Every run of this fake prints the given listing and exits with 0.
        m_adb->setBehaviour(devicesOutput, 0);
        qputenv("ORVEX_ADB_PATH", QFile::encodeName(m_adb->path()));
        AdbProcessImpl::resetResolvedAdbPath();
    }
    // A main window whose first device listing has arrived.
    Dialog *newDialog()
    {
        // The caller owns the window; every slot holds it in a QScopedPointer.
        auto *dialog = new Dialog;
        auto *serials = dialog->findChild<QComboBox *>("serialBox");
        // A QTRY macro returns from its function on failure, which cannot compile in a function
        // returning Dialog *, so it runs inside a void lambda; on a timeout the failure is
        // recorded and the window is still returned. It waits up to 10 s for the fake to have been
        // run once and for the window to report adb idle.
        [&]() { QTRY_VERIFY_WITH_TIMEOUT(!m_adb->lastArguments().isEmpty() && !dialog->adbBusyQuiet(), 10000); }();
        Q_UNUSED(serials)
        return dialog;
    }
    // Returns null when no child has that name and type; the slots use the result directly.
    template <typename T> static T *child(Dialog *d, const char *name) { return d->findChild<T *>(name); }
    // A configuration folder of its own for one test, given back however the
    // test ends.
    struct OwnConfigDir
    {
        // Points the configuration at a fresh temporary folder and resets Config so that it loads
        // from there.
        explicit OwnConfigDir(const QString &restore)
            : m_restore(restore)
        {
            qputenv("ORVEX_CONFIG_PATH", QFile::encodeName(dir.path()));
            Config::resetForTests();
        }
        // Runs however the slot ends, also when a QVERIFY returns early, so later slots see the
        // shared folder again. The reset happens here, before dir is destroyed after this body.
        ~OwnConfigDir()
        {
            qputenv("ORVEX_CONFIG_PATH", QFile::encodeName(m_restore));
            Config::resetForTests();
        }
        // The file the window saves its controls to, inside this object's own folder.
        QString userData() const { return dir.filePath("userdata.ini"); }
        QTemporaryDir dir;
        QString m_restore;
    };

private slots:
    void initTestCase()
    {
        QVERIFY(m_configDir.isValid());
        qputenv("ORVEX_CONFIG_PATH", QFile::encodeName(m_configDir.path()));
        Config::resetForTests();
    }
    void cleanupTestCase() { Config::resetForTests(); }

    // The rows cover the bounds: each octet 0 to 255, a port 0 to 65535 with no leading zero,
    // exactly four octets, and nothing after the port.
    void networkSerials_data()
    {
        QTest::addColumn<QString>("serial");
        QTest::addColumn<bool>("network");
        QTest::newRow("address and port") << "192.168.1.20:5555" << true;
        QTest::newRow("lowest") << "0.0.0.0:0" << true;
        QTest::newRow("highest") << "255.255.255.255:65535" << true;
        QTest::newRow("octet 300") << "192.168.1.300:5555" << false;
        QTest::newRow("port too big") << "192.168.1.20:65536" << false;
        QTest::newRow("no port") << "192.168.1.20" << false;
        QTest::newRow("leading zero port") << "192.168.1.20:05555" << false;
        QTest::newRow("emulator") << "emulator-5554" << false;
        QTest::newRow("usb serial") << "R58M123ABC" << false;
        QTest::newRow("trailing text") << "192.168.1.20:5555x" << false;
        QTest::newRow("three octets") << "192.168.1:5555" << false;
    }
    void networkSerials()
    {
        QFETCH(QString, serial);
        QFETCH(bool, network);
        // Static, so no window or adb is needed.
        QCOMPARE(Dialog::isNetworkAddress(serial), network);
    }

    void bitRateShown_data()
    {
        // stored is in bit/s. The rows expect a whole number of megabits to show in Mbps and
        // anything else in Kbps: 8000000 shows "8" Mbps and 1234000 shows "1234" Kbps. Zero shows
        // an empty edit with Mbps. read is what the controls give back.
        QTest::addColumn<uint>("stored");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("unit");
        QTest::addColumn<uint>("read");
        QTest::newRow("kbps") << 2500000u << "2500" << "Kbps" << 2500000u;
        QTest::newRow("mbps") << 8000000u << "8" << "Mbps" << 8000000u;
        QTest::newRow("odd kbps") << 1234000u << "1234" << "Kbps" << 1234000u;
        QTest::newRow("zero") << 0u << "" << "Mbps" << 0u;
    }
    void bitRateShown()
    {
        QFETCH(uint, stored);
        QFETCH(QString, text);
        QFETCH(QString, unit);
        QFETCH(uint, read);
        useFakeAdb("List of devices attached\n\n");
        // The setting is stored before the window exists, so the window shows it from the start.
        UserSettings s = Config::instance().getUserSettings();
        s.bitRate = stored;
        Config::instance().setUserSettings(s);
        QScopedPointer<Dialog> dialog(newDialog());
        QCOMPARE(child<QLineEdit>(dialog.data(), "bitRateEdit")->text(), text);
        QCOMPARE(child<QComboBox>(dialog.data(), "bitRateBox")->currentText(), unit);
        QCOMPARE(dialog->bitRateFromControls(), quint32(read));
    }

    void consoleSplitsOnSpaces()
    {
        useFakeAdb("List of devices attached\n\n");
        QScopedPointer<Dialog> dialog(newDialog());
        // Leading, trailing and repeated spaces must yield no empty arguments.
        child<QLineEdit>(dialog.data(), "adbCommandEdt")->setText("  shell  ls   /sdcard ");
        QTest::mouseClick(child<QPushButton>(dialog.data(), "adbCommandBtn"), Qt::LeftButton);
        // lastArguments holds the arguments of the fake's latest run.
        QTRY_COMPARE_WITH_TIMEOUT(m_adb->lastArguments(), (QStringList{"shell", "ls", "/sdcard"}), 10000);
    }

    void wirelessConnectAddress_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("address");
        QTest::newRow("placeholder port") << "" << "192.168.1.20:5555";
        QTest::newRow("typed port") << " 5557 " << "192.168.1.20:5557";
    }
    void wirelessConnectAddress()
    {
        QFETCH(QString, port);
        QFETCH(QString, address);
        useFakeAdb("List of devices attached\n\n");
        QScopedPointer<Dialog> dialog(newDialog());
        child<QLineEdit>(dialog.data(), "deviceIpEdt")->setText(" 192.168.1.20 ");
        child<QLineEdit>(dialog.data(), "devicePortEdt")->setText(port);
        QTest::mouseClick(child<QPushButton>(dialog.data(), "wirelessConnectBtn"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(m_adb->lastArguments(), (QStringList{"connect", address}), 10000);
    }

    // Lines from adb, the phone and its server are shown as they stand:
    // markup in them is text, never an image, a link or a format.
    // A device row shows its nickname and serial as they are: the serial
    // comes from the phone and the nickname from the user, and neither is
    // markup (a row drawn as rich text would show "AB" for this one).
    void deviceRowShowsTextAsIs()
    {
        // A folder of its own, so this nickname is not seen by later slots.
        const OwnConfigDir config(m_configDir.path());
        const QString nick = QStringLiteral("<b>A</b><i>B</i>");
        // The nickname is stored before the listing that names PHONE01 arrives.
        Config::instance().setNickName(QStringLiteral("PHONE01"), nick);
        useFakeAdb("List of devices attached\nPHONE01\tdevice\n\n");
        QScopedPointer<Dialog> dialog(newDialog());
        // A row reads nickname, dash, serial.
        const QString shown = nick + QStringLiteral("-PHONE01");
        QLabel *row = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(
            ([&]() {
                // Rows are QLabels inside the list widget; the loop keeps the last label whose
                // text matches exactly.
                for (QLabel *l : child<QListWidget>(dialog.data(), "connectedPhoneList")->findChildren<QLabel *>()) {
                    if (l->text() == shown) {
                        row = l;
                    }
                }
                return row != nullptr;
            }()),
            10000);
        // The label must be at least as wide as the plain text; a label laid out as rich text
        // would size itself for the shorter "AB".
        QVERIFY2(row->sizeHint().width() >= row->fontMetrics().horizontalAdvance(shown),
                 qPrintable(QString("row %1 px wide for text %2 px wide")
                                .arg(row->sizeHint().width())
                                .arg(row->fontMetrics().horizontalAdvance(shown))));
    }

    void logShowsLinesAsText_data()
    {
        QTest::addColumn<QString>("line");
        // Each row holds markup that a rich-text view would act on; %1 in the image row is filled
        // below with a real file's path.
        QTest::newRow("image") << QString("AdbProcessImpl::out:<img src=\"file://%1\">");
        QTest::newRow("bold and link") << QString("[server] INFO: <b>x</b> <a href=\"http://127.0.0.1/\">y</a>");
        QTest::newRow("entity") << QString("a &amp; b &lt;c&gt;");
        QTest::newRow("break") << QString("before<br/>after");
        QTest::newRow("table") << QString("<table><tr><td>1</td></tr></table>");
    }
    void logShowsLinesAsText()
    {
        QFETCH(QString, line);
        // A real image beside the test, which an interpreted tag would load.
        QTemporaryDir dir;
        // A real 8×8 red image, so an interpreted img tag would find something to load.
        const QString image = dir.filePath("shown.png");
        QImage picture(8, 8, QImage::Format_RGB32);
        picture.fill(Qt::red);
        QVERIFY(picture.save(image));
        // Fills %1 in the image row with the image's path.
        line = line.arg(image);

        useFakeAdb("List of devices attached\n\n");
        QScopedPointer<Dialog> dialog(newDialog());
        auto *box = child<QTextEdit>(dialog.data(), "outEdit");
        QVERIFY(flushPostedEvents()); // the first listing's own lines are in
        // Cleared after the startup lines are in, so the comparison sees only the three lines
        // appended here.
        box->clear();
        dialog->appendLog("first", true);
        dialog->appendLog(line, true);
        dialog->appendLog("last", false);
        QTRY_VERIFY(box->toPlainText().endsWith("last"));
        // The expected text has a blank line between each pair of appended lines and nothing after
        // the last.
        QCOMPARE(box->toPlainText(), "first\n\n" + line + "\n\nlast");
        // Nothing but plain characters in the document: no image, no anchor,
        // no bold.
        for (QTextBlock block = box->document()->begin(); block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextCharFormat format = it.fragment().charFormat();
                QVERIFY2(!format.isImageFormat(), qPrintable(it.fragment().text()));
                QVERIFY(!format.isAnchor());
                // A weight above Normal would mean a <b> was applied.
                QVERIFY(format.fontWeight() <= QFont::Normal);
            }
        }
    }

    // Every saved control writes userdata.ini the moment it changes: read
    // from disk while the window is still open (a crash or a kill would lose
    // nothing).
    void controlChangeIsOnDiskAtOnce_data()
    {
        // value is what the slot puts in: text for a line edit, an index for a combo box, a state
        // for a check box. written is the string QSettings reads back under the key in [common];
        // "7" in the edit, for example, is saved as 7000000.
        QTest::addColumn<QString>("control");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("written");
        QTest::newRow("record path") << "recordPathEdt" << QVariant("/records/here") << "RecordPath" << "/records/here";
        QTest::newRow("bit rate number") << "bitRateEdit" << QVariant("7") << "BitRate" << "7000000";
        QTest::newRow("bit rate unit") << "bitRateBox" << QVariant(1) << "BitRate" << "2000";
        QTest::newRow("max size") << "maxSizeBox" << QVariant(4) << "MaxSizeIndex" << "4";
        QTest::newRow("record format") << "formatBox" << QVariant(1) << "RecordFormatIndex" << "1";
        QTest::newRow("lock orientation") << "lockOrientationBox" << QVariant(3) << "LockDirectionIndex" << "3";
        QTest::newRow("frameless") << "framelessCheck" << QVariant(true) << "FramelessWindow" << "true";
        QTest::newRow("record screen") << "recordScreenCheck" << QVariant(true) << "RecordScreen" << "true";
        QTest::newRow("background record") << "notDisplayCheck" << QVariant(true) << "RecordBackGround" << "true";
        QTest::newRow("reverse connection") << "useReverseCheck" << QVariant(false) << "ReverseConnect" << "false";
        QTest::newRow("show fps") << "fpsCheck" << QVariant(true) << "ShowFPS" << "true";
        QTest::newRow("always on top") << "alwaysTopCheck" << QVariant(true) << "WindowOnTop" << "true";
        QTest::newRow("screen-off") << "closeScreenCheck" << QVariant(true) << "AutoOffScreen" << "true";
        QTest::newRow("stay awake") << "stayAwakeCheck" << QVariant(true) << "KeepAlive" << "true";
        QTest::newRow("simple mode") << "useSingleModeCheck" << QVariant(false) << "SimpleMode" << "false";
        QTest::newRow("auto refresh") << "autoUpdatecheckBox" << QVariant(false) << "AutoUpdateDevice" << "false";
    }
    void controlChangeIsOnDiskAtOnce()
    {
        QFETCH(QString, control);
        QFETCH(QVariant, value);
        QFETCH(QString, key);
        QFETCH(QString, written);
        const OwnConfigDir config(m_configDir.path());
        useFakeAdb("List of devices attached\n\n");
        QScopedPointer<Dialog> dialog(newDialog());
        // Background recording can only be chosen with a record folder.
        if (control == QLatin1String("notDisplayCheck")) {
            // Without this folder the background-record box would not take the change.
            child<QLineEdit>(dialog.data(), "recordPathEdt")->setText("/records");
        }
        // The widget is looked up by name only, then treated by its type below.
        QWidget *widget = dialog->findChild<QWidget *>(control);
        QVERIFY(widget);
        if (auto *edit = qobject_cast<QLineEdit *>(widget)) {
            edit->setText(value.toString());
        } else if (auto *box = qobject_cast<QComboBox *>(widget)) {
            box->setCurrentIndex(value.toInt());
        } else if (auto *check = qobject_cast<QCheckBox *>(widget)) {
            // A box already in the wanted state would emit no change and nothing would be written,
            // so the row's value must differ from the starting state.
            QVERIFY(check->isChecked() != value.toBool());
            check->setChecked(value.toBool());
        }
        // A fresh QSettings on the file reads what is on disk, not Config's copy in memory.
        const QSettings onDisk(config.userData(), QSettings::IniFormat);
        QCOMPARE(onDisk.value("common/" + key).toString(), written);
    }

    // Every saved control round-trips: what one window was set to, a window
    // opened afterwards reads back from the file, and a file written by hand
    // is shown by the controls.
    void controlsRoundTripThroughTheFile()
    {
        const OwnConfigDir config(m_configDir.path());
        useFakeAdb("List of devices attached\n\n");
        QScopedPointer<Dialog> first(newDialog());
        child<QLineEdit>(first.data(), "recordPathEdt")->setText("/records/a b");
        child<QLineEdit>(first.data(), "bitRateEdit")->setText("2500");
        child<QComboBox>(first.data(), "bitRateBox")->setCurrentText("Kbps");
        child<QComboBox>(first.data(), "maxSizeBox")->setCurrentIndex(5);
        child<QComboBox>(first.data(), "formatBox")->setCurrentIndex(1);
        child<QComboBox>(first.data(), "lockOrientationBox")->setCurrentIndex(2);
        // Each box is flipped from whatever state the window opened with, so every one is a real
        // change.
        const QStringList checks{"framelessCheck", "recordScreenCheck", "notDisplayCheck", "useReverseCheck",
                                 "fpsCheck", "alwaysTopCheck", "closeScreenCheck", "stayAwakeCheck",
                                 "useSingleModeCheck", "autoUpdatecheckBox"};
        for (const QString &name : checks) {
            auto *check = first->findChild<QCheckBox *>(name);
            QVERIFY2(check, qPrintable(name));
            check->setChecked(!check->isChecked());
        }

        // Read afresh from disk, with the first window still open.
        Config::resetForTests();
        QScopedPointer<Dialog> second(newDialog());
        QCOMPARE(child<QLineEdit>(second.data(), "recordPathEdt")->text(), QString("/records/a b"));
        QCOMPARE(child<QLineEdit>(second.data(), "bitRateEdit")->text(), QString("2500"));
        QCOMPARE(child<QComboBox>(second.data(), "bitRateBox")->currentText(), QString("Kbps"));
        // The combo boxes are compared with the first window's indexes, not with literal values.
        for (const char *box : {"maxSizeBox", "formatBox", "lockOrientationBox"}) {
            QCOMPARE(child<QComboBox>(second.data(), box)->currentIndex(),
                     child<QComboBox>(first.data(), box)->currentIndex());
        }
        for (const QString &name : checks) {
            QVERIFY2(second->findChild<QCheckBox *>(name)->isChecked() == first->findChild<QCheckBox *>(name)->isChecked(),
                     qPrintable(name));
        }
        // Both windows are closed before the file is rewritten by hand.
        first.reset();
        second.reset();

        // A file written by hand, every key away from its default.
        QFile file(config.userData());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // 12000000 bit/s is a whole 12 megabits, so it must come back as "12" Mbps.
        file.write("[common]\nRecordPath=/by/hand\nBitRate=12000000\nMaxSizeIndex=0\nRecordFormatIndex=1\n"
                   "LockDirectionIndex=4\nFramelessWindow=true\nRecordScreen=true\nRecordBackGround=true\n"
                   "ReverseConnect=false\nShowFPS=true\nWindowOnTop=true\nAutoOffScreen=true\nKeepAlive=true\n"
                   "SimpleMode=false\nAutoUpdateDevice=false\n");
        file.close();
        Config::resetForTests();
        QScopedPointer<Dialog> third(newDialog());
        QCOMPARE(child<QLineEdit>(third.data(), "recordPathEdt")->text(), QString("/by/hand"));
        QCOMPARE(child<QLineEdit>(third.data(), "bitRateEdit")->text(), QString("12"));
        QCOMPARE(child<QComboBox>(third.data(), "bitRateBox")->currentText(), QString("Mbps"));
        QCOMPARE(child<QComboBox>(third.data(), "maxSizeBox")->currentIndex(), 0);
        QCOMPARE(child<QComboBox>(third.data(), "formatBox")->currentIndex(), 1);
        QCOMPARE(child<QComboBox>(third.data(), "lockOrientationBox")->currentIndex(), 4);
        for (const QString &name : checks) {
            // Only these three boxes are on by default; the file sets them false and every other
            // box true, so each box should show the opposite of its default.
            const bool onByDefault = name == "useReverseCheck" || name == "useSingleModeCheck"
                                     || name == "autoUpdatecheckBox";
            QVERIFY2(third->findChild<QCheckBox *>(name)->isChecked() == !onByDefault, qPrintable(name));
        }
        // Loading wrote nothing over what was loaded.
        const QSettings onDisk(config.userData(), QSettings::IniFormat);
        QCOMPARE(onDisk.value("common/BitRate").toString(), QString("12000000"));
        QCOMPARE(onDisk.value("common/SimpleMode").toString(), QString("false"));
    }

    // The bit rate is a 32-bit count of bit/s from the controls to the
    // server's option: an entry above it is clamped to 4294 Mbps (the most
    // that fits in whole megabits), never wrapped, and the edit then shows
    // what is sent and saved.
    void bitRateClampedNotWrapped_data()
    {
        // sent is in bit/s. 4294 Mbps is 4294000000, just below 2^32 = 4294967296; 4295 Mbps would
        // be 4295000000, which wraps to 32704 in 32 bits, so it is clamped instead. 99999 Kbps is
        // 99999000, which fits and is kept.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("unit");
        QTest::addColumn<uint>("sent");
        QTest::addColumn<QString>("shownAfter");
        QTest::newRow("5000 Mbps") << "5000" << "Mbps" << 4294000000u << "4294";
        QTest::newRow("4295 Mbps") << "4295" << "Mbps" << 4294000000u << "4294";
        QTest::newRow("99999 Mbps") << "99999" << "Mbps" << 4294000000u << "4294";
        QTest::newRow("4294 Mbps") << "4294" << "Mbps" << 4294000000u << "4294";
        QTest::newRow("99999 Kbps") << "99999" << "Kbps" << 99999000u << "99999";
    }
    void bitRateClampedNotWrapped()
    {
        QFETCH(QString, text);
        QFETCH(QString, unit);
        QFETCH(uint, sent);
        QFETCH(QString, shownAfter);
        const OwnConfigDir config(m_configDir.path());
        useFakeAdb("List of devices attached\nPHONE01\tdevice\n\n");
        QScopedPointer<Dialog> dialog(newDialog());
        auto *edit = child<QLineEdit>(dialog.data(), "bitRateEdit");
        // The unit is chosen before the text, so the text is read in that unit.
        child<QComboBox>(dialog.data(), "bitRateBox")->setCurrentText(unit);
        edit->setText(text);
        QCOMPARE(dialog->bitRateFromControls(), quint32(sent));
        QCOMPARE(dialog->sessionParamsFromControls().bitRate, quint32(sent));
        // The clamped value is already saved before editing finishes.
        QCOMPARE(QSettings(config.userData(), QSettings::IniFormat).value("common/BitRate").toString(),
                 QString::number(sent));
        // Leaving the edit shows what is used.
        if (shownAfter != text) {
            // Expected only when the entry was clamped; QtTest fails the slot if an expected
            // message never comes, so the warning itself is checked.
            QTest::ignoreMessage(QtWarningMsg,
                                 qPrintable(QString("bit rate %1 %2 is more than can be asked for; 4294 Mbps is used")
                                                .arg(text, unit)));
        }
        // Emitted directly, as leaving the edit would.
        emit edit->editingFinished();
        QCOMPARE(edit->text(), shownAfter);
        QCOMPARE(dialog->bitRateFromControls(), quint32(sent));
        // And a window opened afterwards shows the same.
        Config::resetForTests();
        QScopedPointer<Dialog> next(newDialog());
        QCOMPARE(child<QLineEdit>(next.data(), "bitRateEdit")->text(), shownAfter);
        QCOMPARE(next->bitRateFromControls(), quint32(sent));
    }

    // The one-click flows wait for adb in a nested event loop that sleeps
    // while nothing happens: sampled all through a flow that waits more than
    // a second for a slow listing, the GUI thread is mostly found asleep
    // (a busy loop is found running or ready to run, whatever the machine's
    // load). The flow still decides only once the listing is in.
    void oneClickWaitsWithoutSpinning()
    {
        QTemporaryDir tmp;
        const QString adb = tmp.filePath("adb");
        const QString listed = tmp.filePath("listed");
        {
            QFile script(adb);
            QVERIFY(script.open(QIODevice::WriteOnly));
            // The script sleeps one second on any call whose arguments contain "devices" and then
            // creates the marker file; every call prints an empty listing.
            script.write(QString("#!/bin/sh\n"
                                 "case \"$*\" in *devices*) sleep 1; : > '%1';; esac\n"
                                 "printf 'List of devices attached\\n\\n'\n")
                             .arg(listed)
                             .toUtf8());
        }
        // Owner-only execute permission is enough for the window to run it.
        QFile::setPermissions(adb, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("ORVEX_ADB_PATH", QFile::encodeName(adb));
        AdbProcessImpl::resetResolvedAdbPath();
        QScopedPointer<Dialog> dialog(new Dialog);
        // The listing run at startup has finished; removing the marker leaves it to mark only the
        // listing the click starts.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(listed) && !dialog->adbBusyQuiet(), 10000);
        QFile::remove(listed);

        // The message handler is a plain function pointer, so the lambda cannot capture anything
        // and its state lives in statics.
        static bool listedBeforeVerdict = false;
        static QString listedPath;
        listedPath = listed;
        static QtMessageHandler previous = nullptr;
        previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &msg) {
            // This message is the flow's verdict; the marker's presence at that moment shows
            // whether the slow listing had finished first.
            if (msg == QLatin1String("No use device is found!")) {
                listedBeforeVerdict = QFile::exists(listedPath);
            }
            // Chained so messages still reach the handler that was there before.
            previous(type, context, msg);
        });
        // The kernel's thread id, which names this thread's entry under /proc/self/task; a QThread
        // id would not.
        const long guiThread = long(syscall(SYS_gettid));
        std::atomic<bool> stop{false};
        std::atomic<int> running{0};
        std::atomic<int> samples{0};
        // Every 5 ms it reads the GUI thread's state; unreadable samples are not counted.
        QThread *sampler = QThread::create([&]() {
            while (!stop) {
                const char state = threadState(guiThread);
                if (state) {
                    ++samples;
                    running += state == 'R' ? 1 : 0;
                }
                QThread::msleep(5);
            }
        });
        sampler->start();
        QElapsedTimer wall;
        wall.start();
        // The click returns only once the flow's nested loop has finished, so the elapsed time
        // covers the whole wait.
        QTest::mouseClick(child<QPushButton>(dialog.data(), "usbConnectBtn"), Qt::LeftButton);
        const qint64 wallMs = wall.elapsed();
        stop = true;
        QVERIFY(sampler->wait(5000));
        delete sampler;
        qInstallMessageHandler(previous);
        QVERIFY2(listedBeforeVerdict, "the flow decided before the listing was in");
        // At least 1000 ms shows the click waited through the script's sleep.
        QVERIFY2(wallMs >= 1000, qPrintable(QString::number(wallMs)));
        // At one sample per 5 ms, a wait of one second or more gives far more than 20.
        QVERIFY(samples > 20);
        // The GUI thread must be found running or ready in fewer than half the samples.
        QVERIFY2(running * 2 < samples,
                 qPrintable(QString("found running in %1 of %2 samples").arg(running).arg(samples)));
    }

    void sessionRecordFromControls_data()
    {
        // The rows expect size index 5 to send 0 and lock index 0 to send -1; any other lock index
        // n sends n - 1 (4 gives 3, 1 gives 0), and size indexes 2 and 0 send 1080 and 640.
        QTest::addColumn<int>("maxSizeIndex");
        QTest::addColumn<int>("lockIndex");
        QTest::addColumn<int>("maxSize");
        QTest::addColumn<int>("lock");
        QTest::newRow("original, no lock") << 5 << 0 << 0 << -1;
        QTest::newRow("1080, 270") << 2 << 4 << 1080 << 3;
        QTest::newRow("640, 0") << 0 << 1 << 640 << 0;
    }
    void sessionRecordFromControls()
    {
        QFETCH(int, maxSizeIndex);
        QFETCH(int, lockIndex);
        QFETCH(int, maxSize);
        QFETCH(int, lock);
        // One USB serial and one network address, so each kind is found at its own index.
        useFakeAdb("List of devices attached\nPHONE01\tdevice\n192.168.1.20:5555\tdevice\n\n");
        QScopedPointer<Dialog> dialog(newDialog());
        QTRY_COMPARE(child<QComboBox>(dialog.data(), "serialBox")->count(), 2);
        // With true the network device is found at index 1, with false the USB device at 0.
        QCOMPARE(dialog->findSerialIndex(true), 1);
        QCOMPARE(dialog->findSerialIndex(false), 0);
        child<QComboBox>(dialog.data(), "maxSizeBox")->setCurrentIndex(maxSizeIndex);
        child<QComboBox>(dialog.data(), "lockOrientationBox")->setCurrentIndex(lockIndex);
        child<QLineEdit>(dialog.data(), "bitRateEdit")->setText("2500");
        child<QComboBox>(dialog.data(), "bitRateBox")->setCurrentText("Kbps");
        const SessionParams p = dialog->sessionParamsFromControls();
        // The session is built for the USB device.
        QCOMPARE(p.serial, QStringLiteral("PHONE01"));
        QCOMPARE(int(p.maxSize), maxSize);
        QCOMPARE(p.lockVideoOrientation, lock);
        QCOMPARE(p.bitRate, 2500000u);
        // Only the range of scid is checked, not its value.
        QVERIFY(p.scid >= 1 && p.scid <= 9999);
        QCOMPARE(p.serverVersion, Config::instance().getServerVersion());
        QCOMPARE(p.pushFilePath, Config::instance().getPushFilePath());
        QVERIFY(p.display);
    }
};

int main(int argc, char *argv[])
{
    // Runs before QApplication is built.
    Startup::prepareGraphics();
    QApplication app(argc, argv);
    TestDialog test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_dialog.moc"
