/*
 * Implements the simulator's adb command line. runAdb strips the global options, dispatches on the
 * command name, and each command function prints adb-style text and returns the process exit code.
 * Commands that touch a phone first load the device description and runtime state into a Context,
 * then choose one Transport through selectTransport. Lasting changes (reverse tunnels, tcpip
 * ports, network connections, unplugged serials, installed lists) are reloaded, changed and saved
 * under a StateLock. Forward tunnels, audio and transport-change notices are sent to a running
 * daemon through daemonRequest. The shell command parses the joined line into commands and
 * emulates a few phone programs, among them starting the device server.
 */
#include "adbcommand.h"

#include "daemon.h"
#include "daemonclient.h"
#include "devicedesc.h"
#include "deviceserver.h"
#include "phonestate.h"
#include "relay.h"
#include "shellwords.h"
#include "simhome.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QThread>

#include <cstdio>

namespace sim {

namespace {

// The one component that `am` will start; any other component is reported as unresolved. The
// socket name is passed to the daemon in the audio-start request.
const char kAudioComponent[] = "org.mirovia.devicesim.audio/.CaptureService";
const char kAudioSocket[] = "localabstract:devicesim_audio";

// Writes the text as UTF-8 and flushes at once, so no text is left in a buffer when the process
// exits or while a parent process reads the pipe.
void out(const QString &text)
{
    const QByteArray b = text.toUtf8();
    fwrite(b.constData(), 1, static_cast<size_t>(b.size()), stdout);
    fflush(stdout);
}

void err(const QString &text)
{
    const QByteArray b = text.toUtf8();
    fwrite(b.constData(), 1, static_cast<size_t>(b.size()), stderr);
    fflush(stderr);
}

// Prints the message and a newline to stderr, then returns `code`, so callers can write `return
// fail(...)`. The default exit code is 1; the shell emulations pass their own codes, such as 127,
// 255 or 2.
int fail(const QString &message, int code = 1)
{
    err(message + QLatin1Char('\n'));
    return code;
}

// Global options that runAdb reads before the command name: -s fills `serial`, -d sets `usbOnly`
// and -e sets `emulatorOnly`.
struct Globals
{
    QString serial;
    bool usbOnly = false;
    bool emulatorOnly = false;
};

// Loaded once per run by loadContext. `devices` is the description list and `state` is a snapshot
// of the runtime state taken at load time. Commands that change state reload it under a StateLock
// instead of writing this copy.
struct Context
{
    QList<DeviceDesc> devices;
    RuntimeState state;
};

// Fails and fills `error` when the home directory cannot be made or the description cannot be
// read. The state is read only after both steps succeed.
bool loadContext(Context *ctx, QString *error)
{
    if (!ensureHomeDir(error) || !loadDescription(&ctx->devices, error, true)) {
        return false;
    }
    ctx->state = RuntimeState::load();
    return true;
}

// Picks the transport a device command runs on; prints adb's error and returns
// false when there is none.
bool selectTransport(const Globals &g, const Context &ctx, Transport *t, int *code)
{
    // A state check runs only after one transport is chosen. So a -s serial that names an offline
    // transport gets "device offline" rather than "not found".
    const QList<Transport> all = attachedTransports(ctx.devices, ctx.state);
    // An explicit -s wins. ANDROID_SERIAL is read only when -s was not given.
    QString wanted = g.serial;
    if (wanted.isEmpty()) {
        wanted = qEnvironmentVariable("ANDROID_SERIAL");
    }
    // No transport is ever treated as an emulator, so -e always fails here, before any serial is
    // looked at.
    if (g.emulatorOnly) {
        *code = fail(QStringLiteral("error: no emulators found"));
        return false;
    }
    QList<Transport> candidates;
    // With a serial, -d is ignored. Every transport whose serial matches exactly becomes a
    // candidate; there is no prefix or partial matching.
    if (!wanted.isEmpty()) {
        for (const Transport &x : all) {
            if (x.serial == wanted) {
                candidates.append(x);
            }
        }
        if (candidates.isEmpty()) {
            *code = fail(QStringLiteral("error: device '%1' not found").arg(wanted));
            return false;
        }
    } else {
        // Without a serial, -d drops network transports. Example: one USB phone plus one network
        // connection gives two candidates and "more than one", unless -d leaves only the USB one.
        for (const Transport &x : all) {
            if (!g.usbOnly || !x.network) {
                candidates.append(x);
            }
        }
        if (candidates.isEmpty()) {
            *code = fail(QStringLiteral("error: no devices/emulators found"));
            return false;
        }
        if (candidates.size() > 1) {
            *code = fail(QStringLiteral("error: more than one device/emulator"));
            return false;
        }
    }
    // With no serial given there is exactly one candidate at this point. With a serial, the first
    // match is taken.
    const Transport &c = candidates.first();
    if (c.state == QLatin1String("offline")) {
        *code = fail(QStringLiteral("error: device offline"));
        return false;
    }
    if (c.state == QLatin1String("unauthorized")) {
        *code = fail(QStringLiteral("error: device unauthorized.\n"
                                    "This adb server's $ADB_VENDOR_KEYS is not set\n"
                                    "Try 'adb kill-server' if that seems wrong.\n"
                                    "Otherwise check for a confirmation dialog on your device."));
        return false;
    }
    *t = c;
    return true;
}

// Turns a path on the phone into the file in the phone's storage directory.
// Returns false for paths outside the writable areas.
QString devicePath(const QString &primary, const QString &remote, bool *writable)
{
    // Normalizes the path as text. Empty and "." components are dropped, and ".." removes one
    // component but never climbs above the root. Example: "/sdcard/../data/./local//tmp/x" becomes
    // "/data/local/tmp/x".
    QStringList parts;
    for (const QString &p : remote.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (p == QLatin1String(".")) {
            continue;
        }
        if (p == QLatin1String("..")) {
            if (!parts.isEmpty()) {
                parts.removeLast();
            }
            continue;
        }
        parts.append(p);
    }
    const QString clean = QLatin1Char('/') + parts.join(QLatin1Char('/'));
    // A path is writable only if it equals one of these roots or lies under one. The added "/"
    // keeps "/sdcardx" from matching "/sdcard".
    static const QStringList writableRoots = {QStringLiteral("/sdcard"), QStringLiteral("/storage"),
                                              QStringLiteral("/data/local/tmp"), QStringLiteral("/mnt/sdcard")};
    bool w = false;
    for (const QString &root : writableRoots) {
        if (clean == root || clean.startsWith(root + QLatin1Char('/'))) {
            w = true;
        }
    }
    // `writable` may be null when the caller needs only the path. The mapped path is returned
    // whether or not it is writable.
    if (writable) {
        *writable = w;
    }
    // The phone's file tree lives in the "storage" folder of the device directory. A path that
    // cleans to the root maps to that folder itself, and since the cleaned path holds no "..", it
    // cannot lead out of it. Example: "/sdcard/a.txt" maps to deviceDir(primary) +
    // "/storage/sdcard/a.txt".
    return deviceDir(primary) + QStringLiteral("/storage") + (parts.isEmpty() ? QString() : clean);
}

int cmdDevices(const QStringList &args, const Context &ctx)
{
    // Any argument other than -l is ignored. The transport ids are only positions in the listed
    // order, starting at 1, so they shift when a transport goes away.
    const bool longForm = args.contains(QStringLiteral("-l"));
    QString text = QStringLiteral("List of devices attached\n");
    int id = 1;
    for (const Transport &t : attachedTransports(ctx.devices, ctx.state)) {
        if (longForm) {
            // The -22 field width left-aligns the serial in 22 characters. Product, model and
            // device are shown only for transports in the "device" state, and spaces in the model
            // become underscores.
            QString line = QStringLiteral("%1 %2").arg(t.serial, -22).arg(t.state);
            if (t.state == QLatin1String("device")) {
                line += QStringLiteral(" product:%1 model:%2 device:%3")
                            .arg(t.device.product, QString(t.device.model).replace(QLatin1Char(' '), QLatin1Char('_')),
                                 t.device.deviceName);
            }
            line += QStringLiteral(" transport_id:%1").arg(id);
            text += line + QLatin1Char('\n');
        } else {
            text += t.serial + QLatin1Char('\t') + t.state + QLatin1Char('\n');
        }
        ++id;
    }
    // The list always ends with an empty line, even when no transport is attached.
    text += QLatin1Char('\n');
    out(text);
    return 0;
}

int cmdPush(const QStringList &args, const Transport &t)
{
    // Flags in this set are accepted and ignored. Any other word, an unknown option included, is
    // taken as a path. The last path is the remote target and the rest are local sources.
    QStringList paths;
    for (const QString &a : args) {
        if (a == QLatin1String("--sync") || a == QLatin1String("-z") || a == QLatin1String("-Z")
            || a == QLatin1String("-n") || a == QLatin1String("-q")) {
            continue;
        }
        paths << a;
    }
    if (paths.size() < 2) {
        return fail(QStringLiteral("adb: push requires an argument"));
    }
    const QString remote = paths.takeLast();
    // Every source is checked before anything is copied, so one missing source fails the push with
    // nothing written.
    for (const QString &local : paths) {
        QFileInfo fi(local);
        if (!fi.exists()) {
            return fail(QStringLiteral("adb: error: cannot stat '%1': No such file or directory").arg(local));
        }
    }
    // The scenario flag makes a push fail after the argument checks. The message names only the
    // first source.
    if (t.device.scenario.pushFails) {
        return fail(QStringLiteral("adb: error: failed to copy '%1' to '%2': remote couldn't create file: "
                                   "No space left on device")
                        .arg(paths.first(), remote));
    }
    bool writable = false;
    const QString target = devicePath(t.device.serial, remote, &writable);
    if (!writable) {
        return fail(QStringLiteral("adb: error: failed to copy '%1' to '%2': remote couldn't create file: "
                                   "Read-only file system")
                        .arg(paths.first(), remote));
    }
    // The target is treated as a directory when the remote ends in "/", when it already exists as
    // a directory in storage, or when there is more than one source. Otherwise the single source
    // is copied to the target name itself.
    const bool intoDir = remote.endsWith(QLatin1Char('/')) || QFileInfo(target).isDir() || paths.size() > 1;
    QElapsedTimer timer;
    timer.start();
    qint64 bytes = 0;
    int files = 0;
    // copyOne makes the parent directories and removes any existing file first, because
    // QFile::copy does not overwrite. It then gives the owner read and write permission. Only
    // successful copies add to `bytes` and `files`.
    auto copyOne = [&](const QString &from, const QString &to) -> bool {
        QDir().mkpath(QFileInfo(to).absolutePath());
        QFile::remove(to);
        if (!QFile::copy(from, to)) {
            return false;
        }
        QFile::setPermissions(to, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        bytes += QFileInfo(from).size();
        ++files;
        return true;
    };
    for (const QString &local : paths) {
        QFileInfo fi(local);
        const QString dest = intoDir ? target + QLatin1Char('/') + fi.fileName() : target;
        if (fi.isDir()) {
            // A source directory is copied recursively, keeping hidden files and skipping
            // symlinks. Its files go under dest/<dir name>/ when intoDir holds, else under dest
            // itself. A failure partway leaves the files already copied in place.
            QDirIterator it(local, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString f = it.next();
                if (!copyOne(f, dest + QLatin1Char('/') + QDir(local).relativeFilePath(f))) {
                    return fail(QStringLiteral("adb: error: failed to copy '%1' to '%2'").arg(f, remote));
                }
            }
        } else if (!copyOne(local, dest)) {
            return fail(QStringLiteral("adb: error: failed to read '%1': Permission denied").arg(local));
        }
    }
    // The elapsed time is clamped to at least 1 ms, so the rate never divides by zero. Example:
    // 2,000,000 bytes in 0 ms counts as 0.001 s and prints 2000.0 MB/s.
    const double secs = qMax<qint64>(timer.elapsed(), 1) / 1000.0;
    // With several sources the summary shows the count instead of a path. "skipped" is always 0.
    out(QStringLiteral("%1: %2 file%3 pushed, 0 skipped. %4 MB/s (%5 bytes in %6s)\n")
            .arg(paths.size() == 1 ? paths.first() : QStringLiteral("%1 files").arg(paths.size()))
            .arg(files)
            .arg(files == 1 ? QString() : QStringLiteral("s"))
            .arg(bytes / secs / 1e6, 0, 'f', 1)
            .arg(bytes)
            .arg(secs, 0, 'f', 3));
    return 0;
}

int cmdInstall(const QStringList &args, const Transport &t)
{
    // -r allows replacing an entry with the same file name. The listed flags are ignored, any
    // other option fails, and exactly one non-option argument must be left.
    bool replace = false;
    QStringList files;
    for (const QString &a : args) {
        if (a == QLatin1String("-r")) {
            replace = true;
        } else if (a == QLatin1String("-t") || a == QLatin1String("-g") || a == QLatin1String("-d")
                   || a == QLatin1String("--streaming") || a == QLatin1String("--no-streaming")) {
            continue;
        } else if (a.startsWith(QLatin1Char('-'))) {
            return fail(QStringLiteral("adb: unknown install option %1").arg(a));
        } else {
            files << a;
        }
    }
    if (files.size() != 1) {
        return fail(QStringLiteral("adb: install requires an apk argument"));
    }
    const QString file = files.first();
    // The extension check ignores case, so "APP.APK" passes.
    if (!file.endsWith(QLatin1String(".apk"), Qt::CaseInsensitive)) {
        return fail(QStringLiteral("error: filename doesn't end .apk: %1").arg(file));
    }
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
        return fail(QStringLiteral("adb: failed to stat %1: No such file or directory").arg(file));
    }
    // Only the first four bytes are read, and they are compared with the bytes that start a zip
    // archive, as the error text shows; the rest of the file is not read. The streamed-install
    // line is printed before this check, so it appears even for a file that is not a zip.
    const QByteArray head = f.read(4);
    out(QStringLiteral("Performing Streamed Install\n"));
    if (head != QByteArray("PK\x03\x04", 4)) {
        return fail(QStringLiteral("adb: failed to install %1: Failure [INSTALL_PARSE_FAILED_NOT_APK: "
                                   "Failed to parse base.apk: not a zip archive]")
                        .arg(file));
    }
    // The scenario flag makes install fail only after the file has passed the zip check.
    if (t.device.scenario.installFails) {
        return fail(QStringLiteral("adb: failed to install %1: Failure [INSTALL_FAILED_INSUFFICIENT_STORAGE]").arg(file));
    }
    // Installed apps are matched by file name alone, so two different paths with the same name
    // count as the same app.
    const QString name = QFileInfo(file).fileName();
    // The lock is taken before installed.json is read and stays in scope until return, so the
    // read, the change and the write all happen under it.
    StateLock lock;
    const QString listPath = deviceDir(t.device.serial) + QStringLiteral("/installed.json");
    QJsonArray list = QJsonDocument::fromJson(readFile(listPath)).array();
    for (int i = 0; i < list.size(); ++i) {
        if (list.at(i).toObject().value(QStringLiteral("name")).toString() == name) {
            if (!replace) {
                return fail(QStringLiteral("adb: failed to install %1: Failure [INSTALL_FAILED_ALREADY_EXISTS: "
                                           "Attempt to re-install %2 without first uninstalling.]")
                                .arg(file, name));
            }
            // A replaced entry is removed here and the new one is appended below, so it moves to
            // the end of the list.
            list.removeAt(i);
            break;
        }
    }
    // The size is stored as a double because JSON numbers are doubles. f.size() is the size of the
    // whole file, not the four bytes that were read.
    list.append(QJsonObject{{QStringLiteral("file"), file},
                            {QStringLiteral("name"), name},
                            {QStringLiteral("size"), static_cast<double>(f.size())},
                            {QStringLiteral("time"), nowIso()}});
    writeFileAtomic(listPath, QJsonDocument(list).toJson());
    out(QStringLiteral("Success\n"));
    return 0;
}

bool validTcpAddress(const QString &address, quint16 *port)
{
    // Accepts only "tcp:" followed by 1 to 5 digits with a value of at most 65535, and stores the
    // port when `port` is non-null. "tcp:0" is valid here; each caller decides whether 0 is
    // allowed. Example: "tcp:70000" matches the pattern but fails the range check.
    static const QRegularExpression re(QStringLiteral("^tcp:(\\d{1,5})$"));
    const auto m = re.match(address);
    if (!m.hasMatch() || m.captured(1).toInt() > 65535) {
        return false;
    }
    if (port) {
        *port = static_cast<quint16>(m.captured(1).toInt());
    }
    return true;
}

bool validDeviceAddress(const QString &address)
{
    // A device-side address is either an abstract socket name of 1 to 100 letters, digits, ".",
    // "_" or "-", or "tcp:" with up to 5 digits. The tcp port is not range-checked here.
    static const QRegularExpression re(QStringLiteral("^(localabstract:[A-Za-z0-9._-]{1,100}|tcp:\\d{1,5})$"));
    return re.match(address).hasMatch();
}

int cmdReverse(const QStringList &args, const Transport &t)
{
    // Reverse tunnels are kept in the runtime state under the phone's primary serial. Tunnels made
    // over USB and over a network connection to the same phone therefore share one list, and each
    // entry records the serial it was made through. --list reads the state without the lock.
    const QString primary = t.device.serial;
    if (args.value(0) == QLatin1String("--list")) {
        const RuntimeState s = RuntimeState::load();
        for (const ReverseTunnel &r : s.reverse.value(primary)) {
            out(QStringLiteral("%1 %2 %3\n").arg(r.serial, r.remote, r.local));
        }
        return 0;
    }
    // --list still works on a device whose scenario refuses reverse. Every other form is refused
    // for such a device.
    if (t.device.scenario.reverseRefused || t.device.scenario.forwardOnly) {
        return fail(QStringLiteral("adb: error: cannot bind listener: reverse forwarding is not supported by this device"));
    }
    if (args.value(0) == QLatin1String("--remove-all")) {
        StateLock lock;
        RuntimeState s = RuntimeState::load();
        s.reverse.remove(primary);
        s.save();
        return 0;
    }
    // Only the first tunnel with that remote is removed. An unknown remote fails, and nothing is
    // saved.
    if (args.value(0) == QLatin1String("--remove")) {
        if (args.size() != 2) {
            return fail(QStringLiteral("adb: usage: reverse --remove REMOTE"));
        }
        StateLock lock;
        RuntimeState s = RuntimeState::load();
        QList<ReverseTunnel> list = s.reverse.value(primary);
        for (int i = 0; i < list.size(); ++i) {
            if (list.at(i).remote == args.at(1)) {
                list.removeAt(i);
                s.reverse.insert(primary, list);
                s.save();
                return 0;
            }
        }
        return fail(QStringLiteral("adb: error: listener '%1' not found").arg(args.at(1)));
    }
    QStringList rest = args;
    // --no-rebind may appear anywhere. removeAll strips every copy of it before the two remaining
    // words are read as REMOTE and LOCAL.
    const bool noRebind = rest.removeAll(QStringLiteral("--no-rebind")) > 0;
    if (rest.size() != 2) {
        return fail(QStringLiteral("adb: usage: reverse REMOTE LOCAL"));
    }
    const QString remote = rest.at(0);
    const QString local = rest.at(1);
    // The phone side must be a localabstract socket. A tcp remote, which validDeviceAddress would
    // accept, is still refused here.
    if (!remote.startsWith(QLatin1String("localabstract:")) || !validDeviceAddress(remote)) {
        return fail(QStringLiteral("adb: error: cannot bind listener: unsupported socket address '%1'").arg(remote));
    }
    quint16 port = 0;
    // Port 0 is refused for reverse, while forward accepts it.
    if (!validTcpAddress(local, &port) || port == 0) {
        return fail(QStringLiteral("adb: error: cannot bind listener: bad socket address '%1'").arg(local));
    }
    StateLock lock;
    RuntimeState s = RuntimeState::load();
    QList<ReverseTunnel> list = s.reverse.value(primary);
    // An existing tunnel with the same remote is replaced unless --no-rebind was given. The new
    // entry goes to the end of the list.
    for (int i = 0; i < list.size(); ++i) {
        if (list.at(i).remote == remote) {
            if (noRebind) {
                return fail(QStringLiteral("adb: error: cannot rebind existing socket"));
            }
            list.removeAt(i);
            break;
        }
    }
    list.append({remote, local, t.serial});
    s.reverse.insert(primary, list);
    // A failed save is reported as an error.
    if (!s.save()) {
        return fail(QStringLiteral("adb: error: cannot record the reverse tunnel"));
    }
    return 0;
}

int cmdForward(const QStringList &args, const Globals &g, const Context &ctx)
{
    // Forward tunnels are kept by the daemon, not in the runtime state. Listing with no daemon
    // running prints nothing and succeeds, while removing with no daemon fails as "not found".
    if (args.value(0) == QLatin1String("--list")) {
        QString detail;
        QStringList lines;
        if (!daemonRunning()) {
            return 0;
        }
        if (!daemonRequest(QStringLiteral("forward-list"), &detail, &lines, false)) {
            return fail(QStringLiteral("adb: error: %1").arg(detail));
        }
        for (const QString &l : lines) {
            out(l + QLatin1Char('\n'));
        }
        return 0;
    }
    if (args.value(0) == QLatin1String("--remove")) {
        if (args.size() != 2) {
            return fail(QStringLiteral("adb: usage: forward --remove LOCAL"));
        }
        QString detail;
        if (!daemonRunning() || !daemonRequest(QStringLiteral("forward-remove %1").arg(args.at(1)), &detail, nullptr, false)) {
            return fail(QStringLiteral("adb: error: listener '%1' not found").arg(args.at(1)));
        }
        return 0;
    }
    // --remove-all always returns 0, whatever the daemon answers.
    if (args.value(0) == QLatin1String("--remove-all")) {
        QString detail;
        if (daemonRunning()) {
            daemonRequest(QStringLiteral("forward-remove-all"), &detail, nullptr, false);
        }
        return 0;
    }
    // Only creating a tunnel needs a phone, so the transport is chosen after the list and remove
    // forms have been handled.
    Transport t;
    int code = 0;
    if (!selectTransport(g, ctx, &t, &code)) {
        return code;
    }
    QStringList rest = args;
    const bool noRebind = rest.removeAll(QStringLiteral("--no-rebind")) > 0;
    if (rest.size() != 2) {
        return fail(QStringLiteral("adb: usage: forward LOCAL REMOTE"));
    }
    quint16 port = 0;
    if (!validTcpAddress(rest.at(0), &port)) {
        return fail(QStringLiteral("adb: error: cannot bind listener: bad socket address '%1'").arg(rest.at(0)));
    }
    if (!validDeviceAddress(rest.at(1))) {
        return fail(QStringLiteral("adb: error: cannot bind listener: unsupported socket address '%1'").arg(rest.at(1)));
    }
    QString detail;
    // The request carries the serial used, the phone's primary serial, both addresses, and 1 or 0
    // for --no-rebind. The four-string arg() fills %1 to %4, and the chained arg() fills %5.
    if (!daemonRequest(QStringLiteral("forward %1 %2 %3 %4 %5")
                           .arg(t.serial, t.device.serial, rest.at(0), rest.at(1))
                           .arg(noRebind ? 1 : 0),
                       &detail)) {
        return fail(QStringLiteral("adb: error: %1").arg(detail));
    }
    // For port 0 the daemon's reply text is printed. For a fixed port nothing is printed on
    // success.
    if (port == 0) {
        out(detail + QLatin1Char('\n'));
    }
    return 0;
}

QString broadcastOf(const QString &ip)
{
    return ip.section(QLatin1Char('.'), 0, 2) + QStringLiteral(".255");
}

int shellIfconfig(const QStringList &words, const Transport &t)
{
    // A device without ifconfig exits with 127. The output is fixed text apart from the wlan0
    // address and broadcast. Without a wifi address, wlan0 has no inet lines and no RUNNING flag.
    if (!t.device.hasIfconfig) {
        return fail(QStringLiteral("/system/bin/sh: ifconfig: inaccessible or not found"), 127);
    }
    const QString iface = words.value(1);
    const QString ip = t.device.wifiAddress;
    QString lo = QStringLiteral("lo        Link encap:Local Loopback  \n"
                                "          inet addr:127.0.0.1  Mask:255.0.0.0 \n"
                                "          inet6 addr: ::1/128 Scope: Host\n"
                                "          UP LOOPBACK RUNNING  MTU:65536  Metric:1\n"
                                "          RX packets:0 errors:0 dropped:0 overruns:0 frame:0 \n"
                                "          TX packets:0 errors:0 dropped:0 overruns:0 carrier:0 \n"
                                "          collisions:0 txqueuelen:1000 \n"
                                "          RX bytes:0 TX bytes:0 \n\n");
    QString wlan = QStringLiteral("wlan0     Link encap:UNSPEC    Driver icnss\n");
    if (!ip.isEmpty()) {
        wlan += QStringLiteral("          inet addr:%1  Bcast:%2  Mask:255.255.255.0 \n"
                               "          inet6 addr: fe80::10c4:2aff:fe7b:5d31/64 Scope: Link\n"
                               "          UP BROADCAST RUNNING MULTICAST  MTU:1500  Metric:1\n")
                    .arg(ip, broadcastOf(ip));
    } else {
        wlan += QStringLiteral("          UP BROADCAST MULTICAST  MTU:1500  Metric:1\n");
    }
    wlan += QStringLiteral("          RX packets:48213 errors:0 dropped:0 overruns:0 frame:0 \n"
                           "          TX packets:30117 errors:0 dropped:0 overruns:0 carrier:0 \n"
                           "          collisions:0 txqueuelen:3000 \n"
                           "          RX bytes:51877023 TX bytes:4379921 \n\n");
    // With no argument both interfaces are printed, lo first. Any interface other than lo or wlan0
    // fails.
    if (iface.isEmpty()) {
        out(lo + wlan);
    } else if (iface == QLatin1String("wlan0")) {
        out(wlan);
    } else if (iface == QLatin1String("lo")) {
        out(lo);
    } else {
        return fail(QStringLiteral("ifconfig: %1: No such device").arg(iface));
    }
    return 0;
}

int shellIp(const QStringList &words, const Transport &t)
{
    // Only the address object is supported, as "a", "addr" or "address". -o anywhere selects
    // one-line output, and every other word starting with "-" is ignored. Example: "ip -o a show
    // wlan0" gives objs [a, show, wlan0] and only = "wlan0".
    const QStringList rest = words.mid(1);
    const bool oneLine = rest.contains(QStringLiteral("-o"));
    QStringList objs;
    for (const QString &w : rest) {
        if (!w.startsWith(QLatin1Char('-'))) {
            objs << w;
        }
    }
    const QString obj = objs.value(0);
    if (!(obj == QLatin1String("a") || obj == QLatin1String("addr") || obj == QLatin1String("address"))) {
        return fail(QStringLiteral("Object \"%1\" is unknown, try \"ip help\".").arg(obj), 1);
    }
    QString only;
    if (objs.value(1) == QLatin1String("show") && !objs.value(2).isEmpty()) {
        only = objs.value(2);
    }
    const QString ip = t.device.wifiAddress;
    QString text;
    if (oneLine) {
        if (only.isEmpty() || only == QLatin1String("lo")) {
            text += QStringLiteral("1: lo    inet 127.0.0.1/8 scope host lo\\       valid_lft forever preferred_lft forever\n"
                                   "1: lo    inet6 ::1/128 scope host \\       valid_lft forever preferred_lft forever\n");
        }
        // In one-line form wlan0 is listed only when it has an address. The long form below still
        // prints its link lines without one.
        if ((only.isEmpty() || only == QLatin1String("wlan0")) && !ip.isEmpty()) {
            text += QStringLiteral("30: wlan0    inet %1/24 brd %2 scope global wlan0\\       valid_lft forever preferred_lft forever\n"
                                   "30: wlan0    inet6 fe80::10c4:2aff:fe7b:5d31/64 scope link \\       valid_lft forever preferred_lft forever\n")
                        .arg(ip, broadcastOf(ip));
        }
    } else {
        if (only.isEmpty() || only == QLatin1String("lo")) {
            text += QStringLiteral("1: lo: <LOOPBACK,UP,LOWER_UP> mtu 65536 qdisc noqueue state UNKNOWN group default qlen 1000\n"
                                   "    link/loopback 00:00:00:00:00:00 brd 00:00:00:00:00:00\n"
                                   "    inet 127.0.0.1/8 scope host lo\n"
                                   "       valid_lft forever preferred_lft forever\n");
        }
        if (only.isEmpty() || only == QLatin1String("wlan0")) {
            text += QStringLiteral("30: wlan0: <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 1500 qdisc mq state UP group default qlen 3000\n"
                                   "    link/ether 12:c4:2a:7b:5d:31 brd ff:ff:ff:ff:ff:ff\n");
            if (!ip.isEmpty()) {
                text += QStringLiteral("    inet %1/24 brd %2 scope global wlan0\n"
                                       "       valid_lft forever preferred_lft forever\n")
                            .arg(ip, broadcastOf(ip));
            }
        }
    }
    // An unknown device is checked only after the text is built, but the text is empty in that
    // case, so nothing is printed before the error.
    if (!only.isEmpty() && only != QLatin1String("lo") && only != QLatin1String("wlan0")) {
        return fail(QStringLiteral("Device \"%1\" does not exist.").arg(only));
    }
    out(text);
    return 0;
}

int shellSettings(const QStringList &words, const Transport &t)
{
    // Words 1 to 3 are the verb, namespace and key. The namespace is checked first, so a bad
    // namespace fails with 255 whatever the verb. put joins every word after the key with single
    // spaces: "settings put system k a b" stores "a b".
    const QString verb = words.value(1);
    const QString ns = words.value(2);
    const QString key = words.value(3);
    if (ns != QLatin1String("system") && ns != QLatin1String("secure") && ns != QLatin1String("global")) {
        return fail(QStringLiteral("Invalid namespace '%1'").arg(ns), 255);
    }
    if (verb == QLatin1String("put") && words.size() >= 5 && !key.isEmpty()) {
        if (!writeSetting(t.device.serial, ns, key, words.mid(4).join(QLatin1Char(' ')))) {
            return fail(QStringLiteral("settings: cannot write %1").arg(key), 255);
        }
        return 0;
    }
    // get and delete need exactly four words. get prints "null" for a missing key. delete always
    // reports one row, whether or not the key existed.
    if (verb == QLatin1String("get") && words.size() == 4) {
        bool found = false;
        const QString v = readSetting(t.device.serial, ns, key, &found);
        out((found ? v : QStringLiteral("null")) + QLatin1Char('\n'));
        return 0;
    }
    if (verb == QLatin1String("delete") && words.size() == 4) {
        deleteSetting(t.device.serial, ns, key);
        out(QStringLiteral("Deleted 1 rows\n"));
        return 0;
    }
    return fail(QStringLiteral("usage:  settings [--user <USER_ID> | current] get namespace key\n"
                               "        settings [--user <USER_ID> | current] put namespace key value"),
                255);
}

int shellGetprop(const QStringList &words, const Transport &t)
{
    // The table is built on every call. service.adb.tcp.port comes from the runtime tcpip map and
    // falls back to the device's configured port.
    const QMap<QString, QString> props = {
        {QStringLiteral("ro.product.model"), t.device.model},
        {QStringLiteral("ro.product.name"), t.device.product},
        {QStringLiteral("ro.product.device"), t.device.deviceName},
        {QStringLiteral("ro.product.manufacturer"), QStringLiteral("Mirovia")},
        {QStringLiteral("ro.build.version.release"), t.device.androidVersion},
        {QStringLiteral("ro.build.version.sdk"), QString::number(t.device.sdk)},
        {QStringLiteral("ro.serialno"), t.device.serial},
        {QStringLiteral("service.adb.tcp.port"),
         QString::number(RuntimeState::load().tcpip.value(t.device.serial, t.device.tcpipPort))},
    };
    // An unknown property name prints an empty line. With no name, every property is printed in
    // key order, because QMap keeps its keys sorted.
    if (words.size() >= 2) {
        out(props.value(words.at(1)) + QLatin1Char('\n'));
        return 0;
    }
    for (auto it = props.begin(); it != props.end(); ++it) {
        out(QStringLiteral("[%1]: [%2]\n").arg(it.key(), it.value()));
    }
    return 0;
}

int shellAm(const QStringList &words, const Transport &t)
{
    // Only the start verbs are accepted, and any other verb exits with 255.
    const QString verb = words.value(1);
    if (verb != QLatin1String("start") && verb != QLatin1String("start-foreground-service")
        && verb != QLatin1String("startservice")) {
        return fail(QStringLiteral("Error: unknown am command '%1'").arg(verb), 255);
    }
    QString component;
    // The component is the word after -n, or else the first word that does not start with "-".
    // Later plain words are ignored.
    for (int i = 2; i < words.size(); ++i) {
        if (words.at(i) == QLatin1String("-n") && i + 1 < words.size()) {
            component = words.at(i + 1);
            ++i;
        } else if (!words.at(i).startsWith(QLatin1Char('-')) && component.isEmpty()) {
            component = words.at(i);
        }
    }
    // The "Starting" line is printed before the check, so an unresolved component still shows it.
    // Only kAudioComponent leads to a daemon request, which starts audio on kAudioSocket.
    out(QStringLiteral("Starting: Intent { cmp=%1 }\n").arg(component));
    if (component != QLatin1String(kAudioComponent)) {
        return fail(QStringLiteral("Error: Activity not started, unable to resolve Intent { cmp=%1 }").arg(component), 1);
    }
    QString detail;
    if (!daemonRequest(QStringLiteral("audio-start %1 %2 %3").arg(t.serial, t.device.serial, QLatin1String(kAudioSocket)),
                       &detail)) {
        return fail(QStringLiteral("Error: %1").arg(detail), 1);
    }
    return 0;
}

// Declared here so that cmdShell can call it before its definition.
int runShellCommand(QStringList words, const Transport &t);

int cmdShell(const QStringList &args, const Transport &t)
{
    // Only leading -T, -t, -x and -n flags are dropped. Those flags after the first command word
    // stay part of the command.
    QStringList rest = args;
    while (!rest.isEmpty() && (rest.first() == QLatin1String("-T") || rest.first() == QLatin1String("-t")
                               || rest.first() == QLatin1String("-x") || rest.first() == QLatin1String("-n"))) {
        rest.removeFirst();
    }
    if (rest.isEmpty()) {
        return fail(QStringLiteral("adb: this phone's shell is not interactive; give a command"));
    }
    // adb joins its arguments with spaces and the phone's shell reads the
    // line again: quoting, variables, comments and separators all apply.
    static const QMap<QString, QString> phoneVariables = {
        {QStringLiteral("HOME"), QStringLiteral("/")},
        {QStringLiteral("PATH"), QStringLiteral("/product/bin:/apex/com.android.runtime/bin:/system/bin:/system/xbin:"
                                                "/odm/bin:/vendor/bin")},
        {QStringLiteral("ANDROID_DATA"), QStringLiteral("/data")},
        {QStringLiteral("EXTERNAL_STORAGE"), QStringLiteral("/sdcard")}};
    QList<ShellCommand> commands;
    QString error;
    // A parse error exits with 2 and runs nothing.
    if (!parseShellLine(rest.join(QLatin1Char(' ')), phoneVariables, &commands, &error)) {
        return fail(error, 2);
    }
    int rc = 0;
    // Commands run from left to right, and the last exit code decides && and ||; a skipped command
    // keeps the previous rc. Example: "false && echo a || echo b" skips "echo a" with rc 1, then
    // runs "echo b" and returns 0.
    for (const ShellCommand &c : qAsConst(commands)) {
        if ((c.joinedBy == QLatin1String("&&") && rc != 0) || (c.joinedBy == QLatin1String("||") && rc == 0)) {
            continue;
        }
        rc = runShellCommand(c.words, t);
    }
    return rc;
}

int runShellCommand(QStringList words, const Transport &t)
{
    // Leading NAME=value words become the environment of this one command and are removed. A line
    // made only of assignments does nothing and returns 0. Only CLASSPATH is read, for
    // app_process.
    QMap<QString, QString> env;
    static const QRegularExpression assign(QStringLiteral("^([A-Za-z_][A-Za-z0-9_]*)=(.*)$"));
    while (!words.isEmpty()) {
        const auto m = assign.match(words.first());
        if (!m.hasMatch()) {
            break;
        }
        env.insert(m.captured(1), m.captured(2));
        words.removeFirst();
    }
    if (words.isEmpty()) {
        return 0;
    }
    const QString cmd = words.first();
    // app_process runs the simulated device server with the CLASSPATH value and the words after
    // the command name.
    if (cmd == QLatin1String("app_process")) {
        return runDeviceServer(t.serial, t.device, env.value(QStringLiteral("CLASSPATH")), words.mid(1));
    }
    if (cmd == QLatin1String("settings")) {
        return shellSettings(words, t);
    }
    if (cmd == QLatin1String("ifconfig")) {
        return shellIfconfig(words, t);
    }
    if (cmd == QLatin1String("ip")) {
        return shellIp(words, t);
    }
    if (cmd == QLatin1String("getprop")) {
        return shellGetprop(words, t);
    }
    // Only "wm size" is handled. Other wm verbs fall through to "not found".
    if (cmd == QLatin1String("wm") && words.value(1) == QLatin1String("size")) {
        out(QStringLiteral("Physical size: %1x%2\n").arg(t.device.width).arg(t.device.height));
        return 0;
    }
    if (cmd == QLatin1String("am")) {
        return shellAm(words, t);
    }
    if (cmd == QLatin1String("echo")) {
        out(words.mid(1).join(QLatin1Char(' ')) + QLatin1Char('\n'));
        return 0;
    }
    if (cmd == QLatin1String("true")) {
        return 0;
    }
    if (cmd == QLatin1String("false")) {
        return 1;
    }
    // ls uses only its first argument and lists the mapped storage path, writable or not. With no
    // argument it lists the storage root. Names come sorted by name, without "." and "..". A file
    // argument prints the path as given.
    if (cmd == QLatin1String("ls")) {
        bool writable = false;
        const QString dir = devicePath(t.device.serial, words.value(1, QStringLiteral("/")), &writable);
        QFileInfo fi(dir);
        if (!fi.exists()) {
            return fail(QStringLiteral("ls: %1: No such file or directory").arg(words.value(1)), 1);
        }
        if (fi.isDir()) {
            for (const QString &e : QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name)) {
                out(e + QLatin1Char('\n'));
            }
        } else {
            out(words.value(1) + QLatin1Char('\n'));
        }
        return 0;
    }
    // Any other command exits with 127 and a "not found" message.
    return fail(QStringLiteral("/system/bin/sh: %1: inaccessible or not found").arg(cmd), 127);
}

// The phone's adb daemon restarts: every connection to it drops (servers
// and tunnels on them end, network connections go) and its USB connection
// comes back after a moment.
void restartAdbd(RuntimeState *s, const DeviceDesc &device)
{
    // The USB connection is dropped under the primary serial, which serves as both arguments. Each
    // network connection to this phone is dropped and taken out of the list; connections to other
    // phones are kept.
    s->dropConnection(device.serial, device.serial);
    QList<NetworkConnection> kept;
    for (const NetworkConnection &c : s->network) {
        if (c.device == device.serial) {
            s->dropConnection(c.serial, c.device);
        } else {
            kept.append(c);
        }
    }
    s->network = kept;
    // The end of the restart window is recorded only when the description gives a positive delay.
    if (device.adbdRestartMs > 0) {
        s->restartingUntil.insert(device.serial, nowMs() + device.adbdRestartMs);
    }
}

void announceRestart()
{
    // Tells a running daemon that the transport list changed. With no daemon running there is no
    // one to tell, and nothing happens.
    if (daemonRunning()) {
        QString detail;
        daemonRequest(QStringLiteral("transports-changed"), &detail, nullptr, false);
    }
}

int cmdTcpip(const QStringList &args, const Transport &t)
{
    // Needs exactly one argument, a decimal port from 1 to 65535.
    bool ok = false;
    const int port = args.value(0).toInt(&ok);
    if (args.size() != 1 || !ok || port <= 0 || port > 65535) {
        return fail(QStringLiteral("adb: usage: tcpip PORT"));
    }
    {
        // The block ends the StateLock's scope after the save, before the daemon is told of the
        // change.
        StateLock lock;
        RuntimeState s = RuntimeState::load();
        // This port is what getprop and connect use for the device from now on.
        s.tcpip.insert(t.device.serial, port);
        restartAdbd(&s, t.device);
        s.save();
    }
    announceRestart();
    out(QStringLiteral("restarting in TCP mode port: %1\n").arg(port));
    return 0;
}

int cmdUsb(const Transport &t)
{
    {
        StateLock lock;
        RuntimeState s = RuntimeState::load();
        // Removing the entry makes getprop and connect fall back to the device's configured tcpip
        // port.
        s.tcpip.remove(t.device.serial);
        restartAdbd(&s, t.device);
        s.save();
    }
    announceRestart();
    out(QStringLiteral("restarting in USB mode\n"));
    return 0;
}

int cmdConnect(const QStringList &args, const Context &ctx)
{
    // Accepts only a dotted IPv4 literal with an optional port; the octets are not range-checked,
    // and no port means 5555. The serial is "host:port". A repeat connect with the same serial
    // reports "already connected" without looking at the devices.
    if (args.size() != 1) {
        return fail(QStringLiteral("adb: usage: adb connect HOST[:PORT]"));
    }
    static const QRegularExpression re(QStringLiteral("^(\\d{1,3}(?:\\.\\d{1,3}){3})(?::(\\d{1,5}))?$"));
    const auto m = re.match(args.first());
    if (!m.hasMatch() || (m.capturedLength(2) > 0 && m.captured(2).toInt() > 65535)) {
        return fail(QStringLiteral("failed to resolve host: '%1': Name or service not known").arg(args.first()));
    }
    const QString host = m.captured(1);
    const int port = m.capturedLength(2) > 0 ? m.captured(2).toInt() : 5555;
    const QString serial = QStringLiteral("%1:%2").arg(host).arg(port);
    StateLock lock;
    RuntimeState s = RuntimeState::load();
    for (const NetworkConnection &c : s.network) {
        if (c.serial == serial) {
            out(QStringLiteral("already connected to %1\n").arg(serial));
            return 0;
        }
    }
    // A device accepts when its wifi address equals the host, its listening port (the runtime
    // tcpip value, else the configured one) equals the port, and it is not offline. The first such
    // device is recorded, and the serial is taken off the unplugged list.
    for (const DeviceDesc &d : ctx.devices) {
        const int listening = s.tcpip.value(d.serial, d.tcpipPort);
        if (d.wifiAddress == host && listening == port && d.state != QLatin1String("offline")) {
            s.network.append({serial, d.serial});
            s.unplugged.removeAll(serial);
            s.save();
            out(QStringLiteral("connected to %1\n").arg(serial));
            return 0;
        }
    }
    return fail(QStringLiteral("failed to connect to '%1': Connection refused").arg(serial));
}

int cmdDisconnect(const QStringList &args)
{
    StateLock lock;
    RuntimeState s = RuntimeState::load();
    // With no argument, every network connection is dropped and the list is cleared.
    if (args.isEmpty()) {
        for (const NetworkConnection &c : s.network) {
            s.dropConnection(c.serial, c.device);
        }
        s.network.clear();
        s.save();
        if (daemonRunning()) {
            QString detail;
            daemonRequest(QStringLiteral("transports-changed"), &detail, nullptr, false);
        }
        out(QStringLiteral("disconnected everything\n"));
        return 0;
    }
    // A host without a port matches every connection to that host, but the error names host:5555.
    // Example: "disconnect h" removes both "h:5555" and "h:6000", while "disconnect h:6000"
    // removes only that one.
    const QString target = args.first();
    const bool withPort = target.contains(QLatin1Char(':'));
    const QString exact = withPort ? target : target + QStringLiteral(":5555");
    QList<NetworkConnection> kept;
    bool removed = false;
    for (const NetworkConnection &c : s.network) {
        if (c.serial == exact || (!withPort && c.serial.section(QLatin1Char(':'), 0, 0) == target)) {
            removed = true;
            s.dropConnection(c.serial, c.device);
        } else {
            kept.append(c);
        }
    }
    if (!removed) {
        return fail(QStringLiteral("error: no such device '%1'").arg(exact));
    }
    s.network = kept;
    s.save();
    if (daemonRunning()) {
        QString detail;
        daemonRequest(QStringLiteral("transports-changed"), &detail, nullptr, false);
    }
    // The message repeats the argument as given, not each removed serial.
    out(QStringLiteral("disconnected %1\n").arg(target));
    return 0;
}

int cmdKillServer()
{
    // Does nothing when the simulator home does not exist, so this command never creates one.
    if (!homeExists()) {
        return 0;
    }
    if (daemonRunning()) {
        QString detail;
        daemonRequest(QStringLiteral("kill"), &detail, nullptr, false);
        // Wait until it is really gone so that a following start gets a fresh one.
        QElapsedTimer t;
        t.start();
        // Polls every 20 ms for at most 5 s. After that the state is cleared whether or not the
        // daemon has exited.
        while (t.elapsed() < 5000 && daemonRunning()) {
            QThread::msleep(20);
        }
    }
    StateLock lock;
    RuntimeState s = RuntimeState::load();
    // Network connections and reverse tunnels are cleared. tcpip ports and unplugged serials are
    // kept.
    s.network.clear();
    s.reverse.clear();
    s.save();
    return 0;
}

// Simulator-only commands ("adb devicesim ..."), used by tests and the demo.
int cmdSim(const QStringList &args, const Context *ctx)
{
    const QString verb = args.value(0);
    // daemon is handled before the context check because runAdb calls it with a null context.
    // Every other verb needs the loaded context and returns 1 without it.
    if (verb == QLatin1String("daemon")) {
        return runDaemon();
    }
    if (!ctx) {
        return 1;
    }
    const QString serial = args.value(1);
    // primaryOf maps a device serial to itself and a network serial to its device, using the
    // context's state snapshot. An unknown serial gives an empty string.
    auto primaryOf = [&](const QString &s) -> QString {
        if (findDevice(ctx->devices, s)) {
            return s;
        }
        for (const NetworkConnection &c : ctx->state.network) {
            if (c.serial == s) {
                return c.device;
            }
        }
        return QString();
    };
    // unplug removes network connections with that exact serial and marks a device serial as
    // unplugged. A serial counts as known if it names a device or one of those connections. plug
    // only clears the mark. The state is reloaded under the lock instead of using the context's
    // copy.
    if (verb == QLatin1String("unplug") || verb == QLatin1String("plug")) {
        StateLock lock;
        RuntimeState s = RuntimeState::load();
        bool known = findDevice(ctx->devices, serial) != nullptr;
        if (verb == QLatin1String("unplug")) {
            QList<NetworkConnection> kept;
            for (const NetworkConnection &c : s.network) {
                if (c.serial == serial) {
                    known = true;
                } else {
                    kept.append(c);
                }
            }
            s.network = kept;
            if (findDevice(ctx->devices, serial) && !s.unplugged.contains(serial)) {
                s.unplugged.append(serial);
            }
            if (known) {
                // For a network serial, primaryOf gives its device; for a device serial it gives
                // the serial itself.
                s.dropConnection(serial, primaryOf(serial).isEmpty() ? serial : primaryOf(serial));
            }
        } else {
            s.unplugged.removeAll(serial);
        }
        // An unknown serial fails before the save, so nothing is written.
        if (!known) {
            return fail(QStringLiteral("devicesim: unknown serial '%1'").arg(serial));
        }
        s.save();
        if (daemonRunning()) {
            QString detail;
            daemonRequest(QStringLiteral("transports-changed"), &detail, nullptr, false);
        }
        return 0;
    }
    if (verb == QLatin1String("clipboard") || verb == QLatin1String("clipboard-get")) {
        const QString primary = primaryOf(serial);
        if (primary.isEmpty()) {
            return fail(QStringLiteral("devicesim: unknown serial '%1'").arg(serial));
        }
        if (verb == QLatin1String("clipboard-get")) {
            out(readClipboard(primary).text);
            return 0;
        }
        if (args.size() != 3) {
            return fail(QStringLiteral("usage: adb devicesim clipboard SERIAL TEXT"));
        }
        // Succeeds only when writeClipboard returns a positive value.
        return writeClipboard(primary, args.at(2)) > 0 ? 0 : fail(QStringLiteral("devicesim: cannot write clipboard"));
    }
    if (verb == QLatin1String("replay-prepare")) {
        const DeviceDesc *device = findDevice(ctx->devices, primaryOf(serial));
        if (!device) {
            return fail(QStringLiteral("devicesim: unknown serial '%1'").arg(serial));
        }
        return prepareReplay(*device, args.mid(2));
    }
    if (verb == QLatin1String("state")) {
        // Prints the runtime state as JSON, read without the lock and with no newline added.
        out(QString::fromUtf8(RuntimeState::load().toJson()));
        return 0;
    }
    return fail(QStringLiteral("usage: adb devicesim daemon|relay --port-file FILE|unplug SERIAL|plug SERIAL|clipboard SERIAL TEXT|"
                               "clipboard-get SERIAL|state|replay-prepare SERIAL [OPTION=VALUE...]"));
}

} // namespace

int runAdb(const QStringList &argsIn)
{
    QStringList args = argsIn;
    Globals g;
    // Option parsing stops at the first word that does not start with "-". -t, -H, -P and -L take
    // a value that is thrown away; only -s keeps its value.
    while (!args.isEmpty() && args.first().startsWith(QLatin1Char('-'))) {
        const QString opt = args.takeFirst();
        if (opt == QLatin1String("-s") || opt == QLatin1String("-t") || opt == QLatin1String("-H")
            || opt == QLatin1String("-P") || opt == QLatin1String("-L")) {
            if (args.isEmpty()) {
                return fail(QStringLiteral("adb: option %1 requires an argument").arg(opt));
            }
            const QString value = args.takeFirst();
            if (opt == QLatin1String("-s")) {
                g.serial = value;
            }
        } else if (opt == QLatin1String("-d")) {
            g.usbOnly = true;
        } else if (opt == QLatin1String("-e")) {
            g.emulatorOnly = true;
        } else if (opt == QLatin1String("-a")) {
            continue;
        } else if (opt == QLatin1String("--version") || opt == QLatin1String("version")) {
            args.prepend(QStringLiteral("version"));
            break;
        } else {
            return fail(QStringLiteral("adb: unknown option %1").arg(opt));
        }
    }
    if (args.isEmpty()) {
        return fail(QStringLiteral("adb: no command given (this is the Mirovia phone simulator)"));
    }
    const QString cmd = args.takeFirst();
    // version, kill-server and the daemon and relay verbs run before the context is loaded, so
    // they work without a readable description.
    if (cmd == QLatin1String("version")) {
        out(QStringLiteral("Android Debug Bridge version 1.0.41\nVersion 34.0.5-devicesim\nInstalled as %1\n")
                .arg(QCoreApplication::applicationFilePath()));
        return 0;
    }
    if (cmd == QLatin1String("kill-server")) {
        return cmdKillServer();
    }
    if (cmd == QLatin1String("devicesim") && args.value(0) == QLatin1String("daemon")) {
        return cmdSim(args, nullptr);
    }
    if (cmd == QLatin1String("devicesim") && args.value(0) == QLatin1String("relay")) {
        return runRelay(args.mid(1));
    }
    Context ctx;
    QString error;
    if (!loadContext(&ctx, &error)) {
        return fail(QStringLiteral("adb: devicesim: %1").arg(error));
    }
    if (cmd == QLatin1String("devicesim")) {
        return cmdSim(args, &ctx);
    }
    if (cmd == QLatin1String("start-server")) {
        return ensureDaemon(&error) ? 0 : fail(QStringLiteral("adb: %1").arg(error));
    }
    if (cmd == QLatin1String("devices")) {
        return cmdDevices(args, ctx);
    }
    if (cmd == QLatin1String("connect")) {
        return cmdConnect(args, ctx);
    }
    if (cmd == QLatin1String("disconnect")) {
        return cmdDisconnect(args);
    }
    if (cmd == QLatin1String("forward")) {
        return cmdForward(args, g, ctx);
    }
    Transport t;
    int code = 0;
    if (cmd == QLatin1String("get-state")) {
        if (!selectTransport(g, ctx, &t, &code)) {
            return code;
        }
        out(t.state + QLatin1Char('\n'));
        return 0;
    }
    if (cmd == QLatin1String("get-serialno")) {
        if (!selectTransport(g, ctx, &t, &code)) {
            return code;
        }
        out(t.serial + QLatin1Char('\n'));
        return 0;
    }
    // Any command not handled above must be in this list. Each of these needs a chosen transport,
    // so an unknown command fails before any transport lookup.
    static const QStringList deviceCommands = {QStringLiteral("push"),    QStringLiteral("install"),
                                               QStringLiteral("reverse"), QStringLiteral("shell"),
                                               QStringLiteral("tcpip"),   QStringLiteral("usb"),
                                               QStringLiteral("wait-for-device")};
    if (!deviceCommands.contains(cmd)) {
        return fail(QStringLiteral("adb: unknown command %1").arg(cmd));
    }
    if (!selectTransport(g, ctx, &t, &code)) {
        return code;
    }
    if (cmd == QLatin1String("push")) {
        return cmdPush(args, t);
    }
    if (cmd == QLatin1String("install")) {
        return cmdInstall(args, t);
    }
    if (cmd == QLatin1String("reverse")) {
        return cmdReverse(args, t);
    }
    if (cmd == QLatin1String("shell")) {
        return cmdShell(args, t);
    }
    if (cmd == QLatin1String("tcpip")) {
        return cmdTcpip(args, t);
    }
    if (cmd == QLatin1String("usb")) {
        return cmdUsb(t);
    }
    // wait-for-device returns as soon as selectTransport has found exactly one usable phone; it
    // never waits.
    return 0; // wait-for-device: the selected phone is there
}

} // namespace sim
