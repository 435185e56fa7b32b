#ifndef TESTS_COMMON_DEVICESIM_H
#define TESTS_COMMON_DEVICESIM_H

// DeviceSim: test-side handle on the simulated phone (tools/devicesim).
//
//   DeviceSim sim;                       // one default phone, serial "SIM0001"
//   DeviceSim::Device d; d.serial = "A1"; d.width = 360; d.height = 640;
//   DeviceSim sim2({d});                 // or describe your own phones
//
// The constructor creates a private state directory, writes the device
// description there and points DEVICESIM_HOME at it (qputenv), so every adb
// child process started by the test (the product's own runner included)
// talks to this simulator instance. Point the product at DeviceSim::adbPath()
// (ORVEX_ADB_PATH or AdbPath). The destructor runs "adb kill-server" for this
// state directory, restores DEVICESIM_HOME and removes the directory; running
// device-side servers notice and exit on their own.
//
// Everything here reads the files tools/devicesim/README.md documents; the
// helpers that change the phone's state go through the simulator's own
// "adb devicesim ..." commands so that locking stays in one place.

#include "../../tools/devicesim/framestamp.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtGlobal>

#ifndef MIROVIA_DEVICESIM_DIR
#error "MIROVIA_DEVICESIM_DIR must name the directory holding the simulator's adb"
#endif

// One simulated phone as the test describes it. serverVersion, fps, tcpipPort
// and scenario are written only when set, so the simulator's defaults (README) apply.
struct DeviceSimDevice
{
    QString serial = QStringLiteral("SIM0001");
    QString state = QStringLiteral("device"); // device, offline or unauthorized
    QString model = QStringLiteral("Devicesim Phone");
    int width = 360;  // physical screen size in pixels (portrait)
    int height = 640;
    QString wifiAddress;          // empty: not on Wi-Fi
    bool hasIfconfig = true;      // false: "shell ifconfig" fails, "ip -o a" still works
    QString androidVersion = QStringLiteral("13");
    QString serverVersion;        // empty: the simulator's default ("2.4", as config.ini ships);
                                  // ServerLaunchParams defaults to "2.1.1", so set one of them.
                                  // The pushed file's own version line wins: push
                                  // DeviceSim::serverFile(version) for other versions than 2.4
    int fps = 0;                  // screen refresh used as frame rate; 0 = 30
    int tcpipPort = 0;            // adbd already on TCP at this port, so "connect ip:port" works
                                  // without "tcpip" first; 0 = USB only until "adb tcpip"
    QJsonObject scenario;         // scenario switches (README), e.g. {"reverseRefused": true}
};

class DeviceSim
{
public:
    using Device = DeviceSimDevice;

    explicit DeviceSim(const QList<Device> &devices = QList<Device>{Device()})
        : m_dir(QDir::tempPath() + QStringLiteral("/dsim-XXXXXX"))
    {
        m_oldHome = qgetenv("DEVICESIM_HOME");
        m_hadOldHome = qEnvironmentVariableIsSet("DEVICESIM_HOME");
        if (m_dir.isValid()) {
            qputenv("DEVICESIM_HOME", QFile::encodeName(m_dir.path()));
            writeSeed();
            setDevices(devices);
        }
    }

    // The seed of the phones' drawn start delays (300-800 ms unless a test sets
    // serverStartDelayMs). Printed so that a failing run can be repeated with
    // DEVICESIM_SEED=<seed>.
    quint64 seed() const { return m_seed; }

    ~DeviceSim()
    {
        if (m_dir.isValid()) {
            killDaemon();
        }
        if (m_hadOldHome) {
            qputenv("DEVICESIM_HOME", m_oldHome);
        } else {
            qunsetenv("DEVICESIM_HOME");
        }
    }

    DeviceSim(const DeviceSim &) = delete;
    DeviceSim &operator=(const DeviceSim &) = delete;

    bool isValid() const { return m_dir.isValid(); }
    QString home() const { return m_dir.path(); }

    static QString toolDir() { return QStringLiteral(MIROVIA_DEVICESIM_DIR); }
    static QString adbPath() { return toolDir() + QStringLiteral("/adb"); }
    // The audio script's file, for checks on the file itself. Start it the way
    // the product does, by its bare name "sndcpy.sh" through the program
    // search, after addToolDirToPath().
    // A server file that says it is `version` (the stand-in in toolDir() says
    // 2.4, as config.ini ships); the phone refuses a start command that asks
    // for another version than the pushed file's. Made once per process.
    static QString serverFile(const QString &version)
    {
        static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/dsim-server-XXXXXX"));
        const QString folder = dir.path() + QLatin1Char('/') + version;
        const QString path = folder + QStringLiteral("/scrcpy-server");
        if (!QFile::exists(path)) {
            QDir().mkpath(folder);
            QFile f(path);
            if (f.open(QIODevice::WriteOnly)) {
                f.write("devicesim stand-in for the device-side server file\nversion=" + version.toUtf8() + '\n');
            }
        }
        return path;
    }

    static QString sndcpyPath() { return toolDir() + QStringLiteral("/sndcpy.sh"); }
    static QString sndcpyName() { return QStringLiteral("sndcpy.sh"); }

    // Puts the simulator's directory first on this process's PATH (once), so
    // that programs started by bare name (the audio script) are found there.
    static void addToolDirToPath()
    {
        const QByteArray dir = QFile::encodeName(toolDir());
        const QByteArray path = qgetenv("PATH");
        if (!path.split(':').contains(dir)) {
            qputenv("PATH", path.isEmpty() ? dir : dir + ':' + path);
        }
    }

    // Rewrites the device description (devices.json). Takes effect for every
    // adb command started afterwards; running servers keep their settings.
    bool setDevices(const QList<Device> &devices)
    {
        QJsonArray list;
        for (const Device &d : devices) {
            QJsonObject o;
            o.insert(QStringLiteral("serial"), d.serial);
            o.insert(QStringLiteral("state"), d.state);
            o.insert(QStringLiteral("model"), d.model);
            o.insert(QStringLiteral("width"), d.width);
            o.insert(QStringLiteral("height"), d.height);
            o.insert(QStringLiteral("wifiAddress"), d.wifiAddress);
            o.insert(QStringLiteral("hasIfconfig"), d.hasIfconfig);
            o.insert(QStringLiteral("androidVersion"), d.androidVersion);
            if (!d.serverVersion.isEmpty()) {
                o.insert(QStringLiteral("serverVersion"), d.serverVersion);
            }
            if (d.fps > 0) {
                o.insert(QStringLiteral("fps"), d.fps);
            }
            if (d.tcpipPort > 0) {
                o.insert(QStringLiteral("tcpipPort"), d.tcpipPort);
            }
            if (!d.scenario.isEmpty()) {
                o.insert(QStringLiteral("scenario"), d.scenario);
            }
            list.append(o);
        }
        QJsonObject root;
        root.insert(QStringLiteral("devices"), list);
        QFile f(home() + QStringLiteral("/devices.json"));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            return false;
        }
        return f.write(QJsonDocument(root).toJson()) > 0;
    }

    // Per-device directory (pushed files, logs, settings). A network serial
    // ("ip:port") shares the directory of the phone it reaches.
    QString deviceDir(const QString &serial) const
    {
        return home() + QStringLiteral("/devices/") + serial;
    }

    // Runs the simulator's adb with `args` and returns its exit code (-1 when
    // it did not finish within timeoutMs or could not start).
    int adb(const QStringList &args, QByteArray *out = nullptr, QByteArray *err = nullptr,
            int timeoutMs = 15000) const
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DEVICESIM_HOME"), home());
        p.setProcessEnvironment(env);
        p.start(adbPath(), args);
        if (!p.waitForStarted(timeoutMs)) {
            return -1;
        }
        p.closeWriteChannel();
        if (!p.waitForFinished(timeoutMs)) {
            p.kill();
            p.waitForFinished(2000);
            return -1;
        }
        if (out) {
            *out = p.readAllStandardOutput();
        }
        if (err) {
            *err = p.readAllStandardError();
        }
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    // Every line of the device's control log: one object per control message
    // ("kind", "name" and the decoded fields) or per error ("error").
    QList<QJsonObject> controlLog(const QString &serial) const
    {
        return readJsonLines(deviceDir(serial) + QStringLiteral("/control.log"));
    }

    // Control messages only, optionally only those of one kind name ("CM_TOUCH").
    QList<QJsonObject> controlMessages(const QString &serial, const QString &name = QString()) const
    {
        QList<QJsonObject> result;
        for (const QJsonObject &o : controlLog(serial)) {
            if (o.contains(QStringLiteral("kind")) && !o.contains(QStringLiteral("error"))
                && (name.isEmpty() || o.value(QStringLiteral("name")).toString() == name)) {
                result.append(o);
            }
        }
        return result;
    }

    // Error lines of the control log (malformed input from the client).
    QList<QJsonObject> controlErrors(const QString &serial) const
    {
        QList<QJsonObject> result;
        for (const QJsonObject &o : controlLog(serial)) {
            if (o.contains(QStringLiteral("error"))) {
                result.append(o);
            }
        }
        return result;
    }

    // Life-cycle events of the device-side servers ("event": "start", "connected", ...).
    QList<QJsonObject> serverLog(const QString &serial) const
    {
        return readJsonLines(deviceDir(serial) + QStringLiteral("/server.log"));
    }

    // The server.log lines of one event name ("corruptPacket", "stop", ...).
    QList<QJsonObject> serverEvents(const QString &serial, const QString &event) const
    {
        QList<QJsonObject> result;
        for (const QJsonObject &o : serverLog(serial)) {
            if (o.value(QStringLiteral("event")).toString() == event) {
                result.append(o);
            }
        }
        return result;
    }

    // Content of a file pushed to the phone, addressed by its path on the phone
    // ("/sdcard/a.txt"). *exists tells whether the file is there at all.
    QByteArray pushedFile(const QString &serial, const QString &remotePath, bool *exists = nullptr) const
    {
        QString rel = QDir::cleanPath(remotePath);
        while (rel.startsWith(QLatin1Char('/'))) {
            rel.remove(0, 1);
        }
        QFile f(deviceDir(serial) + QStringLiteral("/storage/") + rel);
        const bool ok = f.open(QIODevice::ReadOnly);
        if (exists) {
            *exists = ok;
        }
        return ok ? f.readAll() : QByteArray();
    }

    // Packages installed with "install -r": the file names as given to adb.
    QStringList installedPackages(const QString &serial) const
    {
        QStringList names;
        QFile f(deviceDir(serial) + QStringLiteral("/installed.json"));
        if (f.open(QIODevice::ReadOnly)) {
            for (const QJsonValue &v : QJsonDocument::fromJson(f.readAll()).array()) {
                names << v.toObject().value(QStringLiteral("file")).toString();
            }
        }
        return names;
    }

    // The "system" setting show_touches as last written ("0", "1"), or empty when never set.
    QString showTouches(const QString &serial) const
    {
        QFile f(deviceDir(serial) + QStringLiteral("/settings.json"));
        if (!f.open(QIODevice::ReadOnly)) {
            return QString();
        }
        const QJsonObject root = QJsonDocument::fromJson(f.readAll()).object();
        return root.value(QStringLiteral("system")).toObject().value(QStringLiteral("show_touches")).toString();
    }

    // The phone's clipboard text as it stands now.
    QString phoneClipboard(const QString &serial) const
    {
        QByteArray out;
        adb({QStringLiteral("devicesim"), QStringLiteral("clipboard-get"), serial}, &out);
        return QString::fromUtf8(out);
    }

    // Changes the phone's clipboard as if an app on the phone had copied `text`;
    // every running server for that phone sends it to its client as a clipboard
    // device message.
    bool setPhoneClipboard(const QString &serial, const QString &text) const
    {
        return adb({QStringLiteral("devicesim"), QStringLiteral("clipboard"), serial, text}) == 0;
    }

    // The phone's display state: "powerMode" (0 off, 2 normal) and "orientation" (0..3).
    QJsonObject display(const QString &serial) const
    {
        QFile f(deviceDir(serial) + QStringLiteral("/display.json"));
        return f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).object() : QJsonObject();
    }

    // Text typed into the phone (CM_TEXT and clipboard pastes), in order.
    QString typedText(const QString &serial) const
    {
        QFile f(deviceDir(serial) + QStringLiteral("/typed.txt"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    // Pulls the cable: the serial disappears from "adb devices", its running
    // servers and forward tunnels end. plug() brings it back.
    bool unplug(const QString &serial) const
    {
        return adb({QStringLiteral("devicesim"), QStringLiteral("unplug"), serial}) == 0;
    }
    bool plug(const QString &serial) const
    {
        return adb({QStringLiteral("devicesim"), QStringLiteral("plug"), serial}) == 0;
    }

    void killDaemon() const { adb({QStringLiteral("kill-server")}, nullptr, nullptr, 10000); }

    // Reads the frame number and encode time the simulator burnt into a picture
    // (see tools/devicesim/framestamp.h for the layout).
    static bool readFrameStamp(const QImage &image, devicesim::FrameStamp *out)
    {
        const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
        return devicesim::readFrameStamp(grey.constBits(), grey.bytesPerLine(), grey.width(), grey.height(), out);
    }
    static bool readFrameStamp(const uchar *yPlane, int stride, int width, int height, devicesim::FrameStamp *out)
    {
        return devicesim::readFrameStamp(yPlane, stride, width, height, out);
    }

    void writeSeed()
    {
        bool fixed = false;
        m_seed = qgetenv("DEVICESIM_SEED").trimmed().toULongLong(&fixed);
        if (!fixed) {
            m_seed = QRandomGenerator::global()->generate() % 1000000000u;
        }
        QFile f(home() + QStringLiteral("/seed"));
        if (f.open(QIODevice::WriteOnly)) {
            f.write(QByteArray::number(m_seed) + '\n');
        }
        qInfo("devicesim: start delays drawn with DEVICESIM_SEED=%llu", static_cast<unsigned long long>(m_seed));
    }

    static QList<QJsonObject> readJsonLines(const QString &path)
    {
        QList<QJsonObject> result;
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) {
            return result;
        }
        const QList<QByteArray> lines = f.readAll().split('\n');
        for (const QByteArray &line : lines) {
            if (!line.trimmed().isEmpty()) {
                result.append(QJsonDocument::fromJson(line).object());
            }
        }
        return result;
    }

private:
    QTemporaryDir m_dir;
    QByteArray m_oldHome;
    bool m_hadOldHome = false;
    quint64 m_seed = 0;
};

#endif
