#ifndef DEVICESIM_DEVICEDESC_H
#define DEVICESIM_DEVICEDESC_H

// The device description (which phones exist and how they behave) and the
// run-time state the adb stand-in keeps between commands (which transports are
// attached, reverse tunnels, adbd's TCP mode).

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QSize>
#include <QString>
#include <QStringList>

namespace sim {

// Failure scenarios, per phone. Keys in the description's "scenario" object
// (and in DEVICESIM_SCENARIO) are the member names.
struct Scenario
{
    bool reverseRefused = false;       // "adb reverse" fails
    bool forwardOnly = false;          // reverse fails and the server refuses to run without tunnel_forward
    int serverStartDelayMs = -1;       // the server waits this long before opening its sockets (-1: drawn)
    int serverStartDelayMinMs = 300;   // range of the drawn delay
    int serverStartDelayMaxMs = 800;
    QString deviceInfo = QStringLiteral("full"); // "full", "none" (never sent) or "short" (cut short)
    int deviceInfoBytes = 40;          // bytes of device information sent when "short"
    int streamEndsAfterFrames = 0;     // the server closes its sockets after N frames (process stays)
    int serverDiesAfterFrames = 0;     // the server process exits (code 1) after N frames
    int resolutionChangeAtFrame = 0;   // new configuration packet and size at frame N
    QSize resolutionChangeSize;        // size after the change; invalid = width and height swapped
    bool pushFails = false;            // every "adb push" fails
    bool installFails = false;         // every "adb install" fails
    int corruptPacketAtFrame = 0;      // media packet N (1 = first) carries garbage instead of H.264
    int oversizedPacketAtFrame = 0;    // media packet N is replaced by a header announcing oversizedPacketLength
    quint32 oversizedPacketLength = 0x7fffffffu; // the length that header announces; nothing follows it
    QString endOrder = QStringLiteral("together"); // when the server ends by itself: "together",
                                       // "streamFirst" (sockets close, the process ends endGapMs later)
                                       // or "processFirst" (the process ends, the sockets endGapMs later)
    int endGapMs = 300;
    bool replay = false;               // stream a loop encoded once ahead of time instead of encoding live
    int replayFrames = 90;             // length of that loop in frames
};

// Applies the keys of `object` to `scenario`. Unknown keys or wrong types fail.
bool applyScenario(Scenario *scenario, const QJsonObject &object, QString *error);
// Parses "key=value,key=value" (the DEVICESIM_SCENARIO form) into a JSON object;
// "true"/"false" become booleans, integers become numbers, the rest strings.
bool parseScenarioText(const QString &text, QJsonObject *object, QString *error);

struct DeviceDesc
{
    QString serial;
    QString state = QStringLiteral("device"); // device, offline, unauthorized
    QString model = QStringLiteral("Devicesim Phone");
    QString product = QStringLiteral("devicesim");
    QString deviceName = QStringLiteral("devicesim");
    int width = 1080;
    int height = 2400;
    QString wifiAddress;                   // empty: not on Wi-Fi
    bool hasIfconfig = true;
    QString androidVersion = QStringLiteral("13");
    int sdk = 33;
    QString serverVersion = QStringLiteral("2.4");
    int fps = 30;
    int tcpipPort = 0;                     // adbd already listening on TCP at start (0 = USB only)
    int adbdRestartMs = 300;               // "adb tcpip" / "adb usb": the USB connection is gone this long
    Scenario scenario;
};

// Parses a description document ({"devices": [...]}). Serials must be unique
// and made of letters, digits and . _ - : characters.
bool parseDescription(const QByteArray &json, QList<DeviceDesc> *devices, QString *error);
QList<DeviceDesc> defaultDescription();
QByteArray defaultDescriptionJson();
// Reads the description file of the state directory (using the default one
// when it does not exist, and writing it there when writeDefault is set) and
// applies DEVICESIM_SCENARIO on top.
bool loadDescription(QList<DeviceDesc> *devices, QString *error, bool writeDefault = false);

struct ReverseTunnel
{
    QString remote; // "localabstract:NAME"
    QString local;  // "tcp:PORT"
    QString serial; // transport it was made on
};

struct NetworkConnection
{
    QString serial; // "ip:port"
    QString device; // primary serial of the phone it reaches
};

struct RuntimeState
{
    QStringList unplugged;                          // transports pulled off
    QList<NetworkConnection> network;               // adb connect
    QMap<QString, int> tcpip;                       // primary serial -> adbd TCP port
    QMap<QString, QList<ReverseTunnel>> reverse;    // primary serial -> tunnels
    QMap<QString, qint64> restartingUntil;          // primary serial -> end of an adbd restart (ms since epoch)
    QMap<QString, int> connection;                  // transport serial -> number of its connection (grows when it drops)

    // The transport's connection drops (cable pulled, adbd restarted,
    // network disconnected): its reverse tunnels go with it, and servers
    // started on it see a new connection number.
    void dropConnection(const QString &transportSerial, const QString &primarySerial);

    static RuntimeState load();
    static RuntimeState fromJson(const QByteArray &json);
    QByteArray toJson() const;
    bool save() const;
};

struct Transport
{
    QString serial;
    QString state;
    DeviceDesc device;
    bool network = false;
};

// Attached transports in listing order: USB phones in description order, then
// network connections in connection order.
QList<Transport> attachedTransports(const QList<DeviceDesc> &devices, const RuntimeState &state);
const DeviceDesc *findDevice(const QList<DeviceDesc> &devices, const QString &primarySerial);

} // namespace sim

#endif
