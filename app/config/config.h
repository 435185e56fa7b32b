#ifndef CONFIG_H
#define CONFIG_H

#include <QObject>
#include <QRect>
#include <QString>

class QSettings;

// The user's choices in the main window, as one value (userdata.ini, group common).
struct UserSettings
{
    QString recordPath;
    quint32 bitRate = 2000000;
    int maxSizeIndex = 2;
    int recordFormatIndex = 0;
    int lockDirectionIndex = 0;
    bool recordScreen = false;
    bool recordBackground = false;
    bool reverseConnect = true;
    bool showFps = false;
    bool windowOnTop = false;
    bool autoOffScreen = false;
    bool framelessWindow = false;
    bool keepAlive = false;
    bool simpleMode = true;
    bool autoUpdateDevice = true;
};

// Process-wide settings store over two INI files in the configuration directory:
// config.ini (read only, edited by packagers) and userdata.ini (read and written,
// flushed after every write). GUI thread only.
class Config : public QObject
{
    Q_OBJECT
public:
    static Config &instance();
    static QString configDirectory();

    QString getWindowTitle();
    QString getPushFilePath();
    int getMaxFps();
    int getRenderExpiredFrames();
    int getUseDesktopOpenGL();
    QString getServerVersion();
    QString getServerPath();
    QString getAdbPath();
    QString getLogLevel();
    QString getCodecOptions();
    QString getCodecName();

    UserSettings getUserSettings();
    void setUserSettings(const UserSettings &settings);
    bool getTrayMessageShown();
    void setTrayMessageShown(bool shown);

    QString getNickName(const QString &serial);
    void setNickName(const QString &serial, const QString &name);
    QRect getWindowRect(const QString &serial);
    void setWindowRect(const QString &serial, const QRect &rect);

    // Tests only: drop the store and the cached directory so the next
    // instance() reads the files afresh.
    static void resetForTests();
    // A path as config.ini's text gives it: a hand-typed Windows path stays as
    // it stands, Qt's own escaped form (doubled backslashes) is unescaped.
    static QString pathFromIniText(const QString &text);
    // The text of `key` in `group` of an INI file, untouched by Qt's escapes;
    // a null string when the file or the key is missing.
    static QString rawIniValue(const QString &path, const QString &group, const QString &key);

    ~Config() override;

private:
    Config();

    QVariant commonValue(const char *key, const QVariant &defaultValue);

    QSettings *m_settings = nullptr;
    QSettings *m_userData = nullptr;
};

#endif // CONFIG_H
