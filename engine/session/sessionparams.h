#ifndef SESSIONPARAMS_H
#define SESSIONPARAMS_H

#include <QString>

// Everything one device session is built from. The main window fills it; the
// session keeps its own copy. Defaults are the record's own.
struct SessionParams
{
    QString serial = "";                  // adb serial of the phone
    QString serverLocalPath = "";         // the server file on this computer
    QString serverRemotePath = "/data/local/tmp/scrcpy-server.jar"; // push target on the phone
    quint16 localPort = 27183;            // first choice for the tunnel port
    quint16 maxSize = 720;                // longest video side, 0 = unlimited
    quint32 bitRate = 2000000;            // video bit rate, bit/s
    quint32 maxFps = 0;                   // frame-rate cap, 0 = none
    bool useReverse = true;               // try the reverse tunnel first
    int lockVideoOrientation = -1;        // -1 = unlocked
    int stayAwake = 0;                    // keep the phone awake
    QString serverVersion = "2.1.1";      // version string the server expects
    QString logLevel = "debug";           // server log level
    QString codecOptions = "";            // encoder options
    QString codecName = "";               // encoder name
    int scid = -1;                        // session id naming the device socket
    QString recordPath = "";              // folder for recordings and screenshots
    QString recordFormat = "mp4";         // recording container, "mp4" or "mkv"
    bool recordScreen = false;            // record this session
    QString pushFilePath = "/sdcard/";    // target folder for pushed files
    bool closeScreen = false;             // turn the phone's screen off once connected
    bool display = true;                  // show the picture and accept control
    bool renderExpiredFrames = false;     // carried for the frame hand-off; the session does not apply it
    QString gameScript = "";              // key-map script text; empty = normal input
};

#endif // SESSIONPARAMS_H
