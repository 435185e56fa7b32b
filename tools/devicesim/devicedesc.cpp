/*
 * Turns the device description JSON into DeviceDesc values. Wrong types, out-of-range numbers, bad
 * serials, duplicates and unknown scenario switches are rejected with a message naming the device.
 * Scenario switches come from each device's "scenario" object and then from DEVICESIM_SCENARIO,
 * which is applied on top to every device. RuntimeState converts the mutable state file to and
 * from JSON. attachedTransports combines that state with the description into the list of
 * transports currently present. loadDescription falls back to built-in JSON when the file does not
 * exist.
 */
#include "devicedesc.h"

#include "simhome.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>

namespace sim {

namespace {

// Shared rule of the take helpers: an absent key succeeds and leaves *target at its prior value,
// while a present key of the wrong type fails with a message naming the key.
bool takeBool(const QJsonObject &o, const char *key, bool *target, QString *error)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined()) {
        return true;
    }
    if (!v.isBool()) {
        *error = QStringLiteral("\"%1\" must be true or false").arg(QLatin1String(key));
        return false;
    }
    *target = v.toBool();
    return true;
}

bool takeInt(const QJsonObject &o, const char *key, int *target, int min, int max, QString *error)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined()) {
        return true;
    }
    const double d = v.toDouble(-1e300);
    // Every JSON number is a double; comparing it with its long long truncation tests for
    // integrality. So 30 and 30.0 pass, 30.5 fails, and the string "30" fails isDouble.
    if (!v.isDouble() || d != static_cast<double>(static_cast<long long>(d)) || d < min || d > max) {
        *error = QStringLiteral("\"%1\" must be an integer from %2 to %3").arg(QLatin1String(key)).arg(min).arg(max);
        return false;
    }
    *target = static_cast<int>(d);
    return true;
}

bool takeInt64(const QJsonObject &o, const char *key, qint64 *target, qint64 min, qint64 max, QString *error)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined()) {
        return true;
    }
    const double d = v.toDouble(-1e300);
    if (!v.isDouble() || d != static_cast<double>(static_cast<long long>(d)) || d < static_cast<double>(min)
        || d > static_cast<double>(max)) {
        *error = QStringLiteral("\"%1\" must be an integer from %2 to %3").arg(QLatin1String(key)).arg(min).arg(max);
        return false;
    }
    *target = static_cast<qint64>(d);
    return true;
}

bool takeString(const QJsonObject &o, const char *key, QString *target, QString *error)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined()) {
        return true;
    }
    if (!v.isString()) {
        *error = QStringLiteral("\"%1\" must be a string").arg(QLatin1String(key));
        return false;
    }
    *target = v.toString();
    return true;
}

// Looks up only the text before the first dot: "13.1" becomes "13" and gives 33. An unlisted or
// empty release also gives 33.
int sdkForRelease(const QString &release)
{
    static const QMap<QString, int> table = {
        {QStringLiteral("5"), 21}, {QStringLiteral("6"), 23}, {QStringLiteral("7"), 24},
        {QStringLiteral("8"), 26}, {QStringLiteral("9"), 28}, {QStringLiteral("10"), 29},
        {QStringLiteral("11"), 30}, {QStringLiteral("12"), 31}, {QStringLiteral("13"), 33},
        {QStringLiteral("14"), 34}, {QStringLiteral("15"), 35}};
    return table.value(release.section(QLatin1Char('.'), 0, 0), 33);
}

const QRegularExpression &serialPattern()
{
    // One to 64 letters, digits, dots, underscores, colons or hyphens; an absent serial stays
    // empty and fails.
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9._:-]{1,64}$"));
    return re;
}

const QRegularExpression &ipv4Pattern()
{
    // Checks only the shape; the caller rejects octets above 255.
    static const QRegularExpression re(QStringLiteral("^(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})$"));
    return re;
}

} // namespace

bool applyScenario(Scenario *s, const QJsonObject &o, QString *error)
{
    static const QSet<QString> known = {
        QStringLiteral("reverseRefused"), QStringLiteral("forwardOnly"), QStringLiteral("serverStartDelayMs"),
        QStringLiteral("serverStartDelayMinMs"), QStringLiteral("serverStartDelayMaxMs"),
        QStringLiteral("deviceInfo"), QStringLiteral("deviceInfoBytes"), QStringLiteral("streamEndsAfterFrames"),
        QStringLiteral("serverDiesAfterFrames"), QStringLiteral("resolutionChangeAtFrame"),
        QStringLiteral("resolutionChangeSize"), QStringLiteral("pushFails"), QStringLiteral("installFails"),
        QStringLiteral("corruptPacketAtFrame"), QStringLiteral("oversizedPacketAtFrame"),
        QStringLiteral("oversizedPacketLength"), QStringLiteral("replay"), QStringLiteral("replayFrames"),
        QStringLiteral("endOrder"), QStringLiteral("endGapMs")};
    // Unknown keys are checked before anything is assigned, so a misspelled switch changes
    // nothing. A later failure leaves the switches read before it applied.
    for (auto it = o.begin(); it != o.end(); ++it) {
        if (!known.contains(it.key())) {
            *error = QStringLiteral("unknown scenario switch \"%1\"").arg(it.key());
            return false;
        }
    }
    QString sizeText;
    if (!takeBool(o, "reverseRefused", &s->reverseRefused, error)
        || !takeBool(o, "forwardOnly", &s->forwardOnly, error)
        || !takeInt(o, "serverStartDelayMs", &s->serverStartDelayMs, 0, 600000, error)
        || !takeInt(o, "serverStartDelayMinMs", &s->serverStartDelayMinMs, 0, 600000, error)
        || !takeInt(o, "serverStartDelayMaxMs", &s->serverStartDelayMaxMs, 0, 600000, error)
        || !takeString(o, "deviceInfo", &s->deviceInfo, error)
        || !takeInt(o, "deviceInfoBytes", &s->deviceInfoBytes, 0, 75, error)
        || !takeInt(o, "streamEndsAfterFrames", &s->streamEndsAfterFrames, 0, 100000000, error)
        || !takeInt(o, "serverDiesAfterFrames", &s->serverDiesAfterFrames, 0, 100000000, error)
        || !takeInt(o, "resolutionChangeAtFrame", &s->resolutionChangeAtFrame, 0, 100000000, error)
        || !takeString(o, "resolutionChangeSize", &sizeText, error)
        || !takeBool(o, "pushFails", &s->pushFails, error)
        || !takeBool(o, "installFails", &s->installFails, error)
        || !takeInt(o, "corruptPacketAtFrame", &s->corruptPacketAtFrame, 0, 100000000, error)
        || !takeInt(o, "oversizedPacketAtFrame", &s->oversizedPacketAtFrame, 0, 100000000, error)
        || !takeString(o, "endOrder", &s->endOrder, error)
        || !takeInt(o, "endGapMs", &s->endGapMs, 0, 60000, error)
        || !takeBool(o, "replay", &s->replay, error)
        || !takeInt(o, "replayFrames", &s->replayFrames, 1, 3000, error)) {
        return false;
    }
    // Read through qint64 because the range up to 0xffffffff exceeds int. The current value is the
    // default, so an absent key keeps it.
    qint64 announced = s->oversizedPacketLength;
    if (!takeInt64(o, "oversizedPacketLength", &announced, 1, 0xffffffffll, error)) {
        return false;
    }
    s->oversizedPacketLength = static_cast<quint32>(announced);
    // Checks whatever value s now holds, whether just set, left from an earlier call, or the
    // default.
    if (s->endOrder != QLatin1String("together") && s->endOrder != QLatin1String("streamFirst")
        && s->endOrder != QLatin1String("processFirst")) {
        *error = QStringLiteral("\"endOrder\" must be together, streamFirst or processFirst");
        return false;
    }
    // Checked on the merged values, so a minimum set by the file and a maximum set by the
    // environment are judged together.
    if (s->serverStartDelayMaxMs < s->serverStartDelayMinMs) {
        *error = QStringLiteral("\"serverStartDelayMaxMs\" must not be below \"serverStartDelayMinMs\"");
        return false;
    }
    if (s->deviceInfo != QLatin1String("full") && s->deviceInfo != QLatin1String("none")
        && s->deviceInfo != QLatin1String("short")) {
        *error = QStringLiteral("\"deviceInfo\" must be full, none or short");
        return false;
    }
    if (!sizeText.isEmpty()) {
        static const QRegularExpression re(QStringLiteral("^(\\d{1,5})x(\\d{1,5})$"));
        const auto m = re.match(sizeText);
        const int w = m.hasMatch() ? m.captured(1).toInt() : 0;
        const int h = m.hasMatch() ? m.captured(2).toInt() : 0;
        if (w < 16 || h < 16 || w > 8192 || h > 8192) {
            *error = QStringLiteral("\"resolutionChangeSize\" must be WIDTHxHEIGHT (16..8192)");
            return false;
        }
        // Odd sizes are rounded down to even: "1081x2401" becomes 1080x2400. "15x20" fails because
        // 15 is below 16.
        s->resolutionChangeSize = QSize(w & ~1, h & ~1);
    }
    return true;
}

// Example: "forwardOnly=true, serverStartDelayMs=500, endOrder=streamFirst" yields bool true, the
// number 500 and the string "streamFirst". Items split on commas only, and empty items are
// skipped.
bool parseScenarioText(const QString &text, QJsonObject *object, QString *error)
{
    const QStringList items = text.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &raw : items) {
        const QString item = raw.trimmed();
        const int eq = item.indexOf(QLatin1Char('='));
        // An index of 0 rejects "=5"; -1 rejects a bare "forwardOnly".
        if (eq <= 0) {
            *error = QStringLiteral("scenario item \"%1\" is not key=value").arg(item);
            return false;
        }
        const QString key = item.left(eq).trimmed();
        const QString value = item.mid(eq + 1).trimmed();
        bool isInt = false;
        // "1.5" is not an integer and stays a string, so takeInt later rejects it as not a number.
        const qint64 n = value.toLongLong(&isInt);
        if (value == QLatin1String("true") || value == QLatin1String("false")) {
            object->insert(key, value == QLatin1String("true"));
        } else if (isInt) {
            object->insert(key, static_cast<double>(n));
        } else {
            object->insert(key, value);
        }
    }
    return true;
}

bool parseDescription(const QByteArray &json, QList<DeviceDesc> *devices, QString *error)
{
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &pe);
    if (pe.error != QJsonParseError::NoError || !doc.isObject()) {
        *error = QStringLiteral("not a JSON object: %1").arg(pe.errorString());
        return false;
    }
    const QJsonValue list = doc.object().value(QStringLiteral("devices"));
    if (!list.isArray()) {
        *error = QStringLiteral("\"devices\" must be an array");
        return false;
    }
    QSet<QString> seen;
    QList<DeviceDesc> result;
    for (const QJsonValue &v : list.toArray()) {
        if (!v.isObject()) {
            *error = QStringLiteral("every device must be an object");
            return false;
        }
        const QJsonObject o = v.toObject();
        DeviceDesc d;
        // Whether sdk was given has to be noted here, since after parsing an absent key is
        // indistinguishable from the default.
        bool sdkGiven = o.contains(QStringLiteral("sdk"));
        if (!takeString(o, "serial", &d.serial, error) || !takeString(o, "state", &d.state, error)
            || !takeString(o, "model", &d.model, error) || !takeString(o, "product", &d.product, error)
            || !takeString(o, "deviceName", &d.deviceName, error)
            || !takeInt(o, "width", &d.width, 16, 8192, error) || !takeInt(o, "height", &d.height, 16, 8192, error)
            || !takeString(o, "wifiAddress", &d.wifiAddress, error)
            || !takeBool(o, "hasIfconfig", &d.hasIfconfig, error)
            || !takeString(o, "androidVersion", &d.androidVersion, error)
            || !takeInt(o, "sdk", &d.sdk, 1, 100, error)
            || !takeString(o, "serverVersion", &d.serverVersion, error)
            || !takeInt(o, "fps", &d.fps, 1, 240, error)
            || !takeInt(o, "tcpipPort", &d.tcpipPort, 0, 65535, error)
            || !takeInt(o, "adbdRestartMs", &d.adbdRestartMs, 0, 60000, error)) {
            *error = QStringLiteral("device %1: %2").arg(result.size()).arg(*error);
            return false;
        }
        if (!serialPattern().match(d.serial).hasMatch()) {
            *error = QStringLiteral("device %1: bad serial \"%2\"").arg(result.size()).arg(d.serial);
            return false;
        }
        if (seen.contains(d.serial)) {
            *error = QStringLiteral("serial %1 listed twice").arg(d.serial);
            return false;
        }
        seen.insert(d.serial);
        if (d.state != QLatin1String("device") && d.state != QLatin1String("offline")
            && d.state != QLatin1String("unauthorized")) {
            *error = QStringLiteral("device %1: state must be device, offline or unauthorized").arg(d.serial);
            return false;
        }
        if (!d.wifiAddress.isEmpty()) {
            const auto m = ipv4Pattern().match(d.wifiAddress);
            bool ok = m.hasMatch();
            for (int i = 1; ok && i <= 4; ++i) {
                ok = m.captured(i).toInt() <= 255;
            }
            if (!ok) {
                *error = QStringLiteral("device %1: wifiAddress must be an IPv4 address").arg(d.serial);
                return false;
            }
        }
        // Rounded down to even, as resolutionChangeSize is.
        d.width &= ~1;
        d.height &= ~1;
        if (!sdkGiven) {
            d.sdk = sdkForRelease(d.androidVersion);
        }
        const QJsonValue sc = o.value(QStringLiteral("scenario"));
        if (!sc.isUndefined()) {
            if (!sc.isObject() || !applyScenario(&d.scenario, sc.toObject(), error)) {
                // The not-an-object message replaces the stale error text before the device prefix
                // is added.
                if (!sc.isObject()) {
                    *error = QStringLiteral("\"scenario\" must be an object");
                }
                *error = QStringLiteral("device %1: %2").arg(d.serial).arg(*error);
                return false;
            }
        }
        result.append(d);
    }
    *devices = result;
    return true;
}

QByteArray defaultDescriptionJson()
{
    return QByteArrayLiteral(
        "{\n"
        "  \"devices\": [\n"
        "    {\n"
        "      \"serial\": \"SIM0001\",\n"
        "      \"state\": \"device\",\n"
        "      \"model\": \"Devicesim Phone\",\n"
        "      \"width\": 1080,\n"
        "      \"height\": 2400,\n"
        "      \"wifiAddress\": \"192.168.1.23\",\n"
        "      \"hasIfconfig\": true,\n"
        "      \"androidVersion\": \"13\",\n"
        "      \"serverVersion\": \"2.4\",\n"
        "      \"fps\": 30,\n"
        "      \"scenario\": {}\n"
        "    }\n"
        "  ]\n"
        "}\n");
}

QList<DeviceDesc> defaultDescription()
{
    QList<DeviceDesc> devices;
    QString error;
    // The error is discarded; had the built-in JSON failed to parse, the list would be empty.
    parseDescription(defaultDescriptionJson(), &devices, &error);
    return devices;
}

bool loadDescription(QList<DeviceDesc> *devices, QString *error, bool writeDefault)
{
    const QString path = devicesFile();
    bool ok = false;
    QByteArray json = readFile(path, &ok);
    // A missing file means the defaults, written out when writeDefault is set. A file that exists
    // but cannot be read is an error rather than a silent fallback.
    if (!ok) {
        if (QFileInfo::exists(path)) {
            *error = QStringLiteral("cannot read %1").arg(path);
            return false;
        }
        json = defaultDescriptionJson();
        if (writeDefault) {
            writeFileAtomic(path, json);
        }
    }
    if (!parseDescription(json, devices, error)) {
        *error = QStringLiteral("%1: %2").arg(path, *error);
        return false;
    }
    // Applied after the file's own scenarios, so the environment overrides them on every device. A
    // bad switch fails on the first device.
    const QString env = qEnvironmentVariable("DEVICESIM_SCENARIO");
    if (!env.isEmpty()) {
        QJsonObject extra;
        if (!parseScenarioText(env, &extra, error)) {
            *error = QStringLiteral("DEVICESIM_SCENARIO: %1").arg(*error);
            return false;
        }
        for (DeviceDesc &d : *devices) {
            if (!applyScenario(&d.scenario, extra, error)) {
                *error = QStringLiteral("DEVICESIM_SCENARIO: %1").arg(*error);
                return false;
            }
        }
    }
    return true;
}

RuntimeState RuntimeState::fromJson(const QByteArray &json)
{
    RuntimeState s;
    // Invalid or empty JSON yields an empty object and so an empty state; missing keys leave their
    // members empty.
    const QJsonObject root = QJsonDocument::fromJson(json).object();
    for (const QJsonValue &v : root.value(QStringLiteral("unplugged")).toArray()) {
        s.unplugged << v.toString();
    }
    for (const QJsonValue &v : root.value(QStringLiteral("network")).toArray()) {
        const QJsonObject o = v.toObject();
        s.network.append({o.value(QStringLiteral("serial")).toString(), o.value(QStringLiteral("device")).toString()});
    }
    const QJsonObject tcpip = root.value(QStringLiteral("tcpip")).toObject();
    for (auto it = tcpip.begin(); it != tcpip.end(); ++it) {
        s.tcpip.insert(it.key(), it.value().toInt());
    }
    const QJsonObject reverse = root.value(QStringLiteral("reverse")).toObject();
    for (auto it = reverse.begin(); it != reverse.end(); ++it) {
        QList<ReverseTunnel> list;
        for (const QJsonValue &v : it.value().toArray()) {
            const QJsonObject o = v.toObject();
            list.append({o.value(QStringLiteral("remote")).toString(), o.value(QStringLiteral("local")).toString(),
                         o.value(QStringLiteral("serial")).toString()});
        }
        s.reverse.insert(it.key(), list);
    }
    const QJsonObject restarting = root.value(QStringLiteral("restartingUntil")).toObject();
    for (auto it = restarting.begin(); it != restarting.end(); ++it) {
        s.restartingUntil.insert(it.key(), static_cast<qint64>(it.value().toDouble()));
    }
    const QJsonObject connection = root.value(QStringLiteral("connection")).toObject();
    for (auto it = connection.begin(); it != connection.end(); ++it) {
        s.connection.insert(it.key(), it.value().toInt());
    }
    return s;
}

// Increments the transport's connection counter and drops the phone's reverse tunnels that belong
// to this transport or carry no serial. Example: tunnels with serials "A", "" and "B", dropping
// "A", keep only "B". When none remain, the phone's key is removed.
void RuntimeState::dropConnection(const QString &transportSerial, const QString &primarySerial)
{
    connection[transportSerial] += 1;
    QList<ReverseTunnel> kept;
    for (const ReverseTunnel &t : reverse.value(primarySerial)) {
        if (t.serial != transportSerial && !t.serial.isEmpty()) {
            kept.append(t);
        }
    }
    if (kept.isEmpty()) {
        reverse.remove(primarySerial);
    } else {
        reverse.insert(primarySerial, kept);
    }
}

RuntimeState RuntimeState::load()
{
    return fromJson(readFile(stateFile()));
}

QByteArray RuntimeState::toJson() const
{
    QJsonObject root;
    root.insert(QStringLiteral("unplugged"), QJsonArray::fromStringList(unplugged));
    QJsonArray net;
    for (const NetworkConnection &c : network) {
        net.append(QJsonObject{{QStringLiteral("serial"), c.serial}, {QStringLiteral("device"), c.device}});
    }
    root.insert(QStringLiteral("network"), net);
    QJsonObject tcp;
    for (auto it = tcpip.begin(); it != tcpip.end(); ++it) {
        tcp.insert(it.key(), it.value());
    }
    root.insert(QStringLiteral("tcpip"), tcp);
    QJsonObject rev;
    for (auto it = reverse.begin(); it != reverse.end(); ++it) {
        QJsonArray list;
        for (const ReverseTunnel &t : it.value()) {
            list.append(QJsonObject{{QStringLiteral("remote"), t.remote},
                                    {QStringLiteral("local"), t.local},
                                    {QStringLiteral("serial"), t.serial}});
        }
        // Phones with no tunnels are left out, matching dropConnection.
        if (!list.isEmpty()) {
            rev.insert(it.key(), list);
        }
    }
    root.insert(QStringLiteral("reverse"), rev);
    QJsonObject restarting;
    for (auto it = restartingUntil.begin(); it != restartingUntil.end(); ++it) {
        restarting.insert(it.key(), static_cast<double>(it.value()));
    }
    root.insert(QStringLiteral("restartingUntil"), restarting);
    QJsonObject conn;
    for (auto it = connection.begin(); it != connection.end(); ++it) {
        conn.insert(it.key(), it.value());
    }
    root.insert(QStringLiteral("connection"), conn);
    return QJsonDocument(root).toJson();
}

bool RuntimeState::save() const
{
    return writeFileAtomic(stateFile(), toJson());
}

QList<Transport> attachedTransports(const QList<DeviceDesc> &devices, const RuntimeState &state)
{
    // First one USB transport (flag false) per described device, then one network transport (flag
    // true) for each connection whose device is described and whose own serial is not unplugged. A
    // restart hides only the USB entry.
    QList<Transport> result;
    const qint64 now = nowMs();
    for (const DeviceDesc &d : devices) {
        // While adbd restarts the phone is not on the USB list.
        if (!state.unplugged.contains(d.serial) && state.restartingUntil.value(d.serial) <= now) {
            result.append({d.serial, d.state, d, false});
        }
    }
    for (const NetworkConnection &c : state.network) {
        const DeviceDesc *d = findDevice(devices, c.device);
        if (d && !state.unplugged.contains(c.serial)) {
            result.append({c.serial, d->state, *d, true});
        }
    }
    return result;
}

const DeviceDesc *findDevice(const QList<DeviceDesc> &devices, const QString &primarySerial)
{
    // The returned pointer points into the list and is valid only while that list is alive and
    // unchanged.
    for (const DeviceDesc &d : devices) {
        if (d.serial == primarySerial) {
            return &d;
        }
    }
    return nullptr;
}

} // namespace sim
