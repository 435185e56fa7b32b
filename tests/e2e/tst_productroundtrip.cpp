// The shipped product from its setup program to its removal, under Wine, in
// a Wine prefix and on an X server of this test's own:
//
//  1. The product's setup program (installer.exe: the shipped setup
//     description, the real mirovia.exe with its libraries and plug-ins, the
//     simulated phone's adb.exe, sndcpy.bat and scrcpy-server, the real
//     uninstaller) installs silently ("/S"). The installed folder holds
//     exactly the staged product, plus the settings file.
//  2. The installed program is started the way its desktop shortcut starts
//     it: the shell link is read (target, arguments, working folder) and its
//     target started in its working folder, by a small Windows program that,
//     unlike the shell's own "open", keeps the process for this test
//     (tests/setup/roundtrip/linkstart.cpp). The program runs from the
//     install folder with that folder as its working folder, reading the
//     installed config/ (AdbPath empty: the adb.exe beside it). It lists the
//     simulated phone, mirrors it when its row is double-clicked, and the
//     phone's frame stamp reads back from the screen.
//  3. The tray menu's "quit" ends it; the phone's window was saved into the
//     installed config/userdata.ini, which shows that it used its own folder.
//  4. The uninstaller is started as the uninstall entry's "UninstallString"
//     says. It has no unattended mode; this test presses its buttons ("卸载",
//     the confirmation, "完成") through the X server.
//  5. The footprint before the installation and after the removal is the
//     same: the files under the vendor folder that holds the install folder,
//     the product's shortcuts (desktop and start menu), and the registry keys
//     and values the setup program writes (the uninstall entry in every view
//     the uninstaller looks at, the product registration, the autostart
//     values, the firewall's list of authorised programs).
//
// What stays behind is outside that footprint, as the setup program and the
// uninstaller are meant to leave it: the setup program's own log
// (installer.log in the roaming application data), and the uninstaller's
// temporary copy, which is deleted at the next restart (checked below:
// scheduled in PendingFileRenameOperations). The silent installation does not
// authorise the program in the firewall (only the finish page does).
//
// Environment (set by the installer tree's ctest): MIROVIA_PRODUCT_INSTALLER
// (installer.exe), MIROVIA_PRODUCT_STAGE (the folder it carries),
// MIROVIA_LINK_STARTER (linkstart.exe), MIROVIA_WINE (the 32-bit starter),
// MIROVIA_WINE64; MIROVIA_SCREENSHOT_DIR (optional) receives pictures of the
// main and video windows and of each uninstaller page.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopedPointer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>

#include "desktop/screenreading.h"
#include "desktop/wineside.h"
#include "devicesim.h"
// Xlib's macros after every Qt header.
#include "desktop/xdesktop.h"

using namespace screenreading;

namespace {
const int kTimeout = 60000;
const QString kSerial = QStringLiteral("SHIP0001");

// The uninstaller's window as uninstall/ lays it out: the start page is
// 1060 x 680 with "卸载" at (338, 480) 180 x 60; the finish page is 792 high
// with "完成" at (440, 480); the message box's "确认" sits at (236, 115)
// 120 x 36 (setupkit/skin/msgbox2_win.cpp).
const QSize kUninstallStart(1060, 680);
const int kUninstallFinishHeight = 792;
const QPoint kUninstallButton(338 + 90, 480 + 30);
const QPoint kDoneButton(440 + 90, 480 + 30);
const QPoint kBoxConfirm(236 + 60, 115 + 18);

struct Footprint
{
    QStringList files;    // "<path below drive_c>\t<size>" ("/" at the end of a folder)
    QStringList registry; // "<key>\t<value line>", or the key alone when it has no values
};

QString describe(const QStringList &lines)
{
    return lines.isEmpty() ? QStringLiteral("(nothing)") : lines.join(QLatin1Char('\n'));
}
} // namespace

class TestProductRoundTrip : public QObject
{
    Q_OBJECT

private:
    const QString m_installer = qEnvironmentVariable("MIROVIA_PRODUCT_INSTALLER");
    const QString m_stage = qEnvironmentVariable("MIROVIA_PRODUCT_STAGE");
    const QString m_linkStarter = qEnvironmentVariable("MIROVIA_LINK_STARTER");
    QTemporaryDir m_work{QDir::tempPath() + QStringLiteral("/mirovia-product-rt-XXXXXX")};
    QString m_prefix;
    QProcessEnvironment m_env;
    QScopedPointer<XDesktop> m_x;
    QScopedPointer<DeviceSim> m_sim;
    wineside::SimRelay m_relay;
    wineside::DebugStringReader m_wineLog;
    QProcess m_app;          // linkstart.exe, which waits for the program it started
    QByteArray m_starterOutput;
    QByteArray m_output;     // the program's own log

    // From the shipped setup description.
    QString m_name;
    QString m_parentDir;
    QString m_exe;
    QStringList m_descriptionKeys; // the keys of its "regs" entries

    // Windows folders of the prefix (Windows paths).
    QString m_localAppData;
    QString m_publicDesktop;
    QString m_programs;

    Footprint m_before;
    QString m_installDir; // Windows path, from the uninstall entry

    static QString wine32() { return qEnvironmentVariable("MIROVIA_WINE", QStringLiteral("wine")); }

    QString outputTail() const { return QString::fromLocal8Bit(m_output.right(3000)); }

    // A Windows path of the prefix's drive C: as a path here.
    QString hostPath(const QString &windowsPath) const
    {
        QString rest = windowsPath;
        if (!rest.startsWith(QLatin1String("C:\\"), Qt::CaseInsensitive)) {
            return QString();
        }
        rest = rest.mid(3).replace(QLatin1Char('\\'), QLatin1Char('/'));
        return m_prefix + QStringLiteral("/drive_c/") + rest;
    }
    static QString windowsPath(const QString &hostPath) { return "Z:" + QString(hostPath).replace('/', '\\'); }

    // Runs a Windows program of the prefix to its end; its exit code, -1
    // when it did not end in time.
    int runWine(const QString &loader, const QStringList &args, QByteArray *out = nullptr, int timeoutMs = 120000)
    {
        QProcess p;
        p.setProcessEnvironment(m_env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(loader, args);
        if (!p.waitForFinished(timeoutMs)) {
            p.kill();
            p.waitForFinished(5000);
            return -1;
        }
        if (out) {
            *out = p.readAll();
        }
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    // Every file and folder below a folder of the prefix, relative to drive_c.
    void listTree(const QString &windowsFolder, QStringList *into) const
    {
        const QString root = hostPath(windowsFolder);
        const QString driveC = m_prefix + QStringLiteral("/drive_c/");
        QFileInfo top(root);
        if (!top.exists()) {
            return;
        }
        into->append(top.absoluteFilePath().mid(driveC.size()) + (top.isDir() ? QStringLiteral("/") : QString()));
        if (!top.isDir()) {
            return;
        }
        QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            const QFileInfo info = it.fileInfo();
            const QString rel = info.absoluteFilePath().mid(driveC.size());
            into->append(info.isDir() ? rel + QLatin1Char('/') : rel + QLatin1Char('\t') + QString::number(info.size()));
        }
    }

    // One registry hive exported by Wine's reg.exe (64-bit: both views),
    // as "<key>\t<value line>" lines, continuation lines joined.
    bool exportHive(const QString &hive, QStringList *lines)
    {
        const QString file = m_work.path() + QStringLiteral("/export-") + hive + QStringLiteral(".reg");
        QFile::remove(file);
        QByteArray out;
        const int code = runWine(wineside::wine64(), {"reg", "export", hive, windowsPath(file), "/y"}, &out);
        if (code != 0) {
            qWarning("reg export %s: exit code %d: %s", qPrintable(hive), code, out.constData());
            return false;
        }
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly)) {
            return false;
        }
        const QString text = QTextCodec::codecForName("UTF-16LE")->toUnicode(f.readAll());
        QString key;
        QString pending;
        for (QString line : text.split(QLatin1Char('\n'))) {
            line.remove(QLatin1Char('\r'));
            if (line.startsWith(QChar(0xfeff))) {
                line.remove(0, 1);
            }
            if (!pending.isEmpty()) {
                line = pending + line.trimmed();
                pending.clear();
            }
            if (line.endsWith(QLatin1Char('\\')) && !line.startsWith(QLatin1Char('['))) {
                pending = line.left(line.size() - 1);
                continue;
            }
            if (line.startsWith(QLatin1Char('['))) {
                key = line.mid(1, line.size() - 2);
                lines->append(key);
            } else if (!line.trimmed().isEmpty() && !key.isEmpty()) {
                lines->append(key + QLatin1Char('\t') + line);
            }
        }
        return true;
    }

    // The keys the setup program writes to, and the values below them.
    QStringList watchedKeys() const
    {
        const QString uninstall = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + m_name;
        return QStringList{
            QStringLiteral("HKEY_LOCAL_MACHINE\\") + uninstall,
            QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\")
                + m_name,
            QStringLiteral("HKEY_CURRENT_USER\\") + uninstall,
            QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Classes\\Installer\\Products\\") + m_name,
            QStringLiteral("HKEY_CURRENT_USER\\Software\\Classes\\Installer\\Products\\") + m_name,
            QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"),
            QStringLiteral("HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\"
                           "FirewallPolicy\\StandardProfile\\AuthorizedApplications"),
        } + m_descriptionKeys;
    }

    bool takeFootprint(Footprint *f)
    {
        f->files.clear();
        f->registry.clear();
        listTree(m_localAppData + QLatin1Char('\\') + m_parentDir, &f->files);
        listTree(m_publicDesktop + QLatin1Char('\\') + m_name + QStringLiteral(".lnk"), &f->files);
        listTree(m_programs + QLatin1Char('\\') + m_parentDir, &f->files);
        f->files.sort();
        QStringList all;
        if (!exportHive(QStringLiteral("HKLM"), &all) || !exportHive(QStringLiteral("HKCU"), &all)) {
            return false;
        }
        const QStringList keys = watchedKeys();
        for (const QString &line : all) {
            const QString key = line.section(QLatin1Char('\t'), 0, 0);
            for (const QString &watched : keys) {
                if (key.compare(watched, Qt::CaseInsensitive) == 0
                    || key.startsWith(watched + QLatin1Char('\\'), Qt::CaseInsensitive)) {
                    f->registry.append(line);
                    break;
                }
            }
        }
        f->registry.sort(Qt::CaseInsensitive);
        return true;
    }

    // The value of one registry value line of a footprint ("name"="data").
    static QString valueOf(const QStringList &registry, const QString &key, const QString &name)
    {
        const QString prefix = key + QStringLiteral("\t\"") + name + QStringLiteral("\"=\"");
        for (const QString &line : registry) {
            if (line.startsWith(prefix, Qt::CaseInsensitive) && line.endsWith(QLatin1Char('"'))) {
                QString data = line.mid(prefix.size(), line.size() - prefix.size() - 1);
                return data.replace(QStringLiteral("\\\\"), QStringLiteral("\\")).replace(QStringLiteral("\\\""),
                                                                                           QStringLiteral("\""));
            }
        }
        return QString();
    }

    // A REG_MULTI_SZ value as reg.exe exports it ("5c,00,3f,00,...": UTF-16LE
    // bytes), its strings one a line.
    static QString multiString(const QString &hexBytes)
    {
        QByteArray bytes;
        for (const QString &b : hexBytes.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            bytes.append(char(b.trimmed().toInt(nullptr, 16)));
        }
        QString text = QTextCodec::codecForName("UTF-16LE")->toUnicode(bytes);
        return text.replace(QChar(0), QLatin1Char('\n'));
    }

    static QString entryKey32(const QString &name)
    {
        return QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\"
                              "Uninstall\\")
            + name;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(!m_installer.isEmpty() && QFile::exists(m_installer),
                 "MIROVIA_PRODUCT_INSTALLER must name the product's installer.exe (installer tree)");
        QVERIFY2(!m_stage.isEmpty() && QFile::exists(m_stage + "/mirovia.exe"),
                 "MIROVIA_PRODUCT_STAGE must name the folder installer.exe carries");
        QVERIFY2(!m_linkStarter.isEmpty() && QFile::exists(m_linkStarter),
                 "MIROVIA_LINK_STARTER must name linkstart.exe (installer tree)");
        // Wine keeps the names of files as UTF-8 (the start menu's "卸载.lnk"),
        // whatever locale this test was started in.
        QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
        m_x.reset(new XDesktop);
        QVERIFY2(m_x->isValid(), "needs an X display with the XTest extension (run through own-xserver.sh)");
        QVERIFY2(m_x->topLevels().size() < 5, "the X server is not this test's own: other windows are on it");

        QFile file(QStringLiteral(MIROVIA_SOURCE_DIR "/setup/res/setup.json"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject description = QJsonDocument::fromJson(file.readAll()).object();
        const QJsonObject config = description.value("config").toObject();
        m_name = config.value("name").toString();
        m_parentDir = config.value("parent_dir").toString();
        m_exe = config.value("exe").toString();
        QVERIFY(!m_name.isEmpty() && !m_parentDir.isEmpty() && !m_exe.isEmpty());
        const QJsonArray regs = description.value("regs").toArray();
        const QMap<QString, QString> roots{{"HKCR", "HKEY_CLASSES_ROOT"},
                                           {"HKCU", "HKEY_CURRENT_USER"},
                                           {"HKLM", "HKEY_LOCAL_MACHINE"}};
        for (const QJsonValue &r : regs) {
            const QString root = roots.value(r.toObject().value("root").toString());
            if (!root.isEmpty()) {
                m_descriptionKeys.append(root + '\\' + r.toObject().value("path").toString());
            }
        }
        // The folder of the default installation: the local application data
        // with the download phase, Program Files without.
        QVERIFY2(config.value("is_need_down").toBool(), "the folders below expect the local application data");

        // A prefix of this test's own: the installation writes machine-wide.
        QVERIFY(m_work.isValid());
        m_prefix = m_work.path() + QStringLiteral("/prefix");
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert("WINEPREFIX", m_prefix);
        m_env.insert("WINEDEBUG", "-all");
        // No menu builder: the shortcuts stay inside the prefix instead of
        // reaching this machine's desktop menus.
        m_env.insert("WINEDLLOVERRIDES", "mscoree,mshtml=;winemenubuilder.exe=d");
        // A UTF-8 locale that this machine has: Wine writes file names in the
        // Unix locale's character set, and the start menu's "卸载.lnk" needs
        // one that can hold it.
        m_env.insert("LANG", "C.UTF-8");
        m_env.remove("LC_ALL");
        m_env.remove("LC_CTYPE");
        m_env.remove("LC_MESSAGES");
        QCOMPARE(runWine(wineside::wine64(), {"wineboot", "-i"}, nullptr, 180000), 0);
        // One server for the whole run: a Wine program started while an idle
        // server shuts down can fail to reach it. It still ends by itself a
        // minute after the last program, should this test be ended early.
        QCOMPARE(runWine(QStringLiteral("wineserver"), {"-w"}, nullptr, 120000), 0);
        QCOMPARE(runWine(QStringLiteral("wineserver"), {"-p60"}, nullptr, 30000), 0);
        QString why;
        QVERIFY2(wineside::replaceProductFace(m_env, &why), qPrintable(why));

        QByteArray set;
        QCOMPARE(runWine(wineside::wine64(), {"cmd", "/c", "set"}, &set), 0);
        for (const QByteArray &line : set.split('\n')) {
            const QString l = QString::fromLocal8Bit(line).trimmed();
            const QString name = l.section(QLatin1Char('='), 0, 0);
            const QString value = l.section(QLatin1Char('='), 1);
            if (name.compare(QLatin1String("LOCALAPPDATA"), Qt::CaseInsensitive) == 0) {
                m_localAppData = value;
            } else if (name.compare(QLatin1String("PUBLIC"), Qt::CaseInsensitive) == 0) {
                m_publicDesktop = value + QStringLiteral("\\Desktop");
            } else if (name.compare(QLatin1String("ProgramData"), Qt::CaseInsensitive) == 0) {
                m_programs = value + QStringLiteral("\\Microsoft\\Windows\\Start Menu\\Programs");
            }
        }
        QVERIFY2(QFileInfo(hostPath(m_localAppData)).isDir(), qPrintable(set));
        QVERIFY2(!m_publicDesktop.isEmpty() && !m_programs.isEmpty(), qPrintable(set));

        // One simulated phone, reached by the installed adb.exe through the relay.
        DeviceSim::Device phone;
        phone.serial = kSerial;
        phone.width = 540;
        phone.height = 1200;
        m_sim.reset(new DeviceSim({phone}));
        QVERIFY(m_sim->isValid());
        QVERIFY2(m_relay.start(m_work.path() + QStringLiteral("/relay.port"), &why,
                               m_work.path() + QStringLiteral("/relay.log")),
                 qPrintable(why));

        QVERIFY(takeFootprint(&m_before));
    }

    void cleanupTestCase()
    {
        const bool running = m_app.state() != QProcess::NotRunning;
        if (running) {
            m_app.kill();
            m_app.waitForFinished(10000);
        }
        if (!m_prefix.isEmpty()) {
            // Every program of this test's prefix, and no other prefix's.
            runWine(QStringLiteral("wineserver"), {QStringLiteral("-k")}, nullptr, 30000);
        }
        m_relay.stop();
        m_sim.reset();
        QVERIFY2(!running, "mirovia.exe was still running at the end");
    }

    // The silent installation puts exactly the staged product into the
    // install folder (and the settings file beside it), and registers it.
    void silentInstallationInstallsTheProduct()
    {
        QByteArray out;
        QCOMPARE(runWine(wine32(), {m_installer, "/S"}, &out, 300000), 0);

        Footprint installed;
        QVERIFY(takeFootprint(&installed));
        const QString uninstallString = valueOf(installed.registry, entryKey32(m_name), "UninstallString");
        QVERIFY2(uninstallString.startsWith('"') && uninstallString.endsWith(QStringLiteral("\\uninstall.exe\"")),
                 qPrintable(describe(installed.registry)));
        m_installDir = uninstallString.mid(1, uninstallString.lastIndexOf('\\') - 1);
        QCOMPARE(m_installDir, m_localAppData + '\\' + m_parentDir + '\\' + m_name);
        QCOMPARE(valueOf(installed.registry, entryKey32(m_name), "DisplayIcon"),
                 '"' + m_installDir + '\\' + m_exe + '"');

        // The installed folder against the staged one, file by file.
        const QString dir = hostPath(m_installDir);
        QStringList staged;
        QDirIterator it(m_stage, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            staged.append(it.next().mid(m_stage.size() + 1));
        }
        staged.removeAll(QStringLiteral(".staged"));
        QVERIFY(staged.contains(m_exe) && staged.contains("uninstall.exe") && staged.contains("adb.exe"));
        QStringList present;
        QDirIterator inst(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (inst.hasNext()) {
            present.append(inst.next().mid(dir.size() + 1));
        }
        QStringList expected = staged;
        expected.append(QStringLiteral("InstallSettings.ini"));
        expected.sort();
        present.sort();
        QCOMPARE(present, expected);
        for (const QString &file : staged) {
            QFile a(m_stage + '/' + file);
            QFile b(dir + '/' + file);
            QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
            QVERIFY2(a.readAll() == b.readAll(), qPrintable(file));
        }

        // The shortcuts: on the common desktop and in the start-menu group.
        const QString group = m_programs + '\\' + m_parentDir + '\\' + m_name;
        for (const QString &link : {m_publicDesktop + '\\' + m_name + ".lnk", group + '\\' + m_name + ".lnk",
                                    group + QStringLiteral("\\\u5378\u8f7d.lnk")}) {
            QVERIFY2(QFile::exists(hostPath(link)), qPrintable(link));
        }
        // Everything installed is part of the footprint this test compares.
        QVERIFY2(installed.files.size() > staged.size() + 3, qPrintable(describe(installed.files)));
    }

    // The desktop shortcut, opened by the shell, starts the installed program
    // in its folder; it lists the phone and mirrors it on a double-click.
    void theShortcutStartsTheProgramThatMirrorsThePhone()
    {
        QVERIFY(!m_installDir.isEmpty());
        QProcessEnvironment env = m_env;
        wineside::addDebugOutput(env);
        m_relay.addTo(env);
        m_app.setProcessEnvironment(env);
        m_app.setProcessChannelMode(QProcess::MergedChannels);
        connect(&m_app, &QProcess::readyRead, this, [this]() {
            const QByteArray bytes = m_app.readAll();
            m_starterOutput += QByteArray(bytes).replace('\r', "");
            m_output += m_wineLog.take(bytes);
        });
        const QString link = m_publicDesktop + '\\' + m_name + ".lnk";
        m_app.start(wine32(), {m_linkStarter, link});
        QVERIFY2(m_app.waitForStarted(10000), qPrintable(m_app.errorString()));
        // The shortcut names the installed program and its folder.
        QTRY_VERIFY2_WITH_TIMEOUT(m_starterOutput.contains("folder: "), m_starterOutput.constData(), kTimeout);
        QVERIFY2(m_starterOutput.contains(("target: " + m_installDir + '\\' + m_exe + '\n').toUtf8()),
                 m_starterOutput.constData());
        QVERIFY2(m_starterOutput.contains(("arguments: \n")), m_starterOutput.constData());
        QVERIFY2(m_starterOutput.contains(("folder: " + m_installDir + '\n').toUtf8()), m_starterOutput.constData());

        XDesktop::TopLevel main;
        QTRY_VERIFY2_WITH_TIMEOUT(main.id != 0 || (main = m_x->findViewable(QStringLiteral("Mirovia"))).id != 0,
                                  qPrintable(outputTail()), kTimeout);
        // The program ran the adb.exe beside it, which reached the phone.
        QTRY_VERIFY2_WITH_TIMEOUT(m_output.contains((kSerial + "\tdevice").toUtf8()), qPrintable(outputTail()),
                                  kTimeout);
        QVERIFY2(m_output.contains(QString("adb path: " + QString(m_installDir).replace('\\', '/') + "/adb").toUtf8()),
                 qPrintable(outputTail()));
        DeviceRows rows;
        QTRY_VERIFY2_WITH_TIMEOUT((rows = findDeviceRows(m_x->grabScreen(main.geometry))).rowYs.size() == 1,
                                  qPrintable(QString("rows: %1 %2").arg(rows.rowYs.size()).arg(rows.problem)),
                                  kTimeout);
        m_x->saveScreenshot(main.geometry, QStringLiteral("main.png"));
        m_x->doubleClick(main.geometry.topLeft() + QPoint(main.geometry.width() / 3, rows.rowYs.first()));

        const QString title = QStringLiteral("Phone-") + kSerial;
        XDesktop::TopLevel video;
        QTRY_VERIFY2_WITH_TIMEOUT(video.id != 0 || (video = m_x->findViewable(title)).id != 0,
                                  qPrintable(outputTail()), kTimeout);
        QList<QJsonObject> configs;
        QTRY_VERIFY_WITH_TIMEOUT(!(configs = m_sim->serverEvents(kSerial, QStringLiteral("config"))).isEmpty(),
                                 kTimeout);
        const QSize frame(configs.last().value("width").toInt(), configs.last().value("height").toInt());
        // The shipped maximum size, 1080, scales the 540x1200 screen down.
        QCOMPARE(frame, QSize(486, 1080));
        devicesim::FrameStamp stamp;
        QRect picture;
        QTRY_VERIFY2_WITH_TIMEOUT(
            ([&]() {
                const XDesktop::TopLevel now = m_x->findViewable(title);
                if (now.id != 0) {
                    video = now;
                }
                const QImage shot = m_x->grabScreen(video.geometry);
                picture = findPicture(shot);
                return picture.width() > 100
                    && DeviceSim::readFrameStamp(
                           shot.copy(picture).scaled(frame, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), &stamp);
            }()),
            qPrintable(QString("picture %1x%2; %3").arg(picture.width()).arg(picture.height()).arg(outputTail())),
            kTimeout);
        m_x->saveScreenshot(video.geometry, QStringLiteral("video.png"));
        qInfo("frame %u of the phone read back from the screen", stamp.frame);
        // A later frame follows: the picture is live, not a still.
        devicesim::FrameStamp later;
        QTRY_VERIFY_WITH_TIMEOUT(
            ([&]() {
                const QImage shot = m_x->grabScreen(video.geometry);
                const QRect p = findPicture(shot);
                return p.width() > 100
                    && DeviceSim::readFrameStamp(
                           shot.copy(p).scaled(frame, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), &later)
                    && later.frame > stamp.frame;
            }()),
            kTimeout);
    }

    // The tray's "quit" ends the program normally; what it saved is in the
    // installed config/, its working folder's.
    void quittingFromTheTraySavesIntoTheInstalledConfig()
    {
        QVERIFY(m_app.state() != QProcess::NotRunning);
        QString why;
        QVERIFY2(wineside::quitFromWineTray(*m_x, kTimeout, &why), qPrintable(why));
        QVERIFY2(m_app.waitForFinished(60000), qPrintable(outputTail()));
        QCOMPARE(m_app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_app.exitCode(), 0);
        const QSettings saved(hostPath(m_installDir) + "/config/userdata.ini", QSettings::IniFormat);
        QVERIFY2(saved.value(kSerial + "/WindowRectW").toInt() > 0, "the phone's window was not saved there");
    }

    // Started as the uninstall entry says, the uninstaller removes the
    // product once its questions are answered.
    void theUninstallerRemovesTheProduct()
    {
        QVERIFY(!m_installDir.isEmpty());
        QVERIFY2(m_app.state() == QProcess::NotRunning, "the program still runs");
        Footprint installed;
        QVERIFY(takeFootprint(&installed));
        QString command = valueOf(installed.registry, entryKey32(m_name), "UninstallString");
        QVERIFY2(command.startsWith('"') && command.endsWith('"'), qPrintable(command));
        command = command.mid(1, command.size() - 2);
        // It hands over to a copy of itself in the temporary folder and ends.
        QCOMPARE(runWine(wineside::wine64(), {command}, nullptr, 120000), 0);

        // Its window carries the product's name, as the program's main window
        // does: it is told apart by its size.
        auto uninstallerWindow = [this](int height) {
            for (const XDesktop::TopLevel &t : m_x->topLevels()) {
                if (t.viewable && t.title == m_name && t.geometry.width() == kUninstallStart.width()
                    && t.geometry.height() == height) {
                    return t;
                }
            }
            return XDesktop::TopLevel();
        };
        // A page change gives the window its new size with the layered style
        // taken off and put back, and Wine's X driver makes a new X window at
        // each style change: for a moment the window is at the new size, then
        // gone, then there again under another id. Found, it must still be
        // there, the same, a moment later.
        auto settled = [&](int height, XDesktop::TopLevel *found, int timeoutMs) {
            return QTest::qWaitFor(
                [&]() {
                    const XDesktop::TopLevel first = uninstallerWindow(height);
                    if (first.id == 0) {
                        return false;
                    }
                    QTest::qWait(300);
                    const XDesktop::TopLevel again = uninstallerWindow(height);
                    if (again.id != first.id || again.geometry != first.geometry) {
                        return false;
                    }
                    *found = again;
                    return true;
                },
                timeoutMs);
        };
        XDesktop::TopLevel window;
        QVERIFY2(settled(kUninstallStart.height(), &window, kTimeout), "no uninstaller window");
        m_x->saveScreenshot(window.geometry, QStringLiteral("uninstall-start.png"));
        m_x->click(window.geometry.topLeft() + kUninstallButton);
        // Nothing of the product runs, so the one question is the removal's.
        XDesktop::TopLevel box;
        QTRY_VERIFY_WITH_TIMEOUT((box = m_x->findViewable(QStringLiteral("\u63d0\u793a"))).id != 0, kTimeout);
        QTest::qWait(300); // the box takes clicks once its loop runs
        m_x->saveScreenshot(box.geometry, QStringLiteral("uninstall-question.png"));
        m_x->click(box.geometry.topLeft() + kBoxConfirm);
        QVERIFY2(settled(kUninstallFinishHeight, &window, 180000), "the uninstaller did not reach its last page");
        QTest::qWait(500); // the resized window is drawn a moment later
        m_x->saveScreenshot(window.geometry, QStringLiteral("uninstall-finish.png"));
        m_x->click(window.geometry.topLeft() + kDoneButton);
        // "完成" ends it: no window of the product's name is left.
        QTRY_VERIFY_WITH_TIMEOUT(m_x->findViewable(m_name).id == 0, kTimeout);
        QVERIFY(!QFileInfo::exists(hostPath(m_installDir)));
    }

    // Before and after: the same footprint. What is meant to stay lies
    // outside it: the uninstaller's temporary copy, deleted at the next restart.
    void theFootprintIsAsBefore()
    {
        Footprint after;
        QVERIFY(takeFootprint(&after));
        QVERIFY2(after.files == m_before.files,
                 qPrintable("files before:\n" + describe(m_before.files) + "\nafter:\n" + describe(after.files)));
        QVERIFY2(after.registry == m_before.registry,
                 qPrintable("registry before:\n" + describe(m_before.registry) + "\nafter:\n"
                            + describe(after.registry)));

        QStringList all;
        QVERIFY(exportHive(QStringLiteral("HKLM"), &all));
        QString pending;
        for (const QString &line : all.filter(QStringLiteral("\"PendingFileRenameOperations\"=hex(7):"))) {
            pending += multiString(line.section(QStringLiteral("=hex(7):"), 1));
        }
        QVERIFY2(pending.contains(QStringLiteral("\\kqx"), Qt::CaseInsensitive), qPrintable(pending));
    }
};

QTEST_GUILESS_MAIN(TestProductRoundTrip)
#include "tst_productroundtrip.moc"
