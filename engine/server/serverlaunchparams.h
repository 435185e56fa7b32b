#ifndef SERVERLAUNCHPARAMS_H
#define SERVERLAUNCHPARAMS_H

#include <QString>

// What the server launcher needs to bring the device-side server up for one
// phone. The session fills it from its own parameter record.
struct ServerLaunchParams
{
    QString serial = "";
    QString serverLocalPath = "";
    QString serverRemotePath = "/data/local/tmp/scrcpy-server.jar";
    quint16 localPort = 27183;
    quint16 maxSize = 720;         // longest video side; 0 = no limit
    quint32 bitRate = 8000000;     // bit/s
    quint32 maxFps = 0;            // 0 = no cap
    bool useReverse = true;        // try an adb reverse tunnel before a forward one
    int lockVideoOrientation = -1; // -1 = not locked
    int stayAwake = 0;
    QString serverVersion = "2.1.1";
    QString logLevel = "debug";
    QString codecOptions = "";
    QString codecName = "";
    QString crop = "";
    bool control = true;
    int scid = -1;                 // -1 = none; otherwise names the device-side socket
};

#endif // SERVERLAUNCHPARAMS_H
