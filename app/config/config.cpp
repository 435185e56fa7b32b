/*
 * Serves the program's settings from two INI files read through QSettings as UTF-8. config.ini
 * holds fixed options in group common; userdata.ini holds the user's choices in common plus one
 * group per device serial. instance() creates the single store on first use, and the directory is
 * resolved once and cached. Every accessor opens its group and closes it before returning, so no
 * group stays open between calls, and each userdata.ini write is followed by sync. Only the adb
 * path bypasses QSettings and is read from the raw file text, so backslashes survive.
 */
#include "config/config.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <memory>

namespace {
// Holds every config.ini key and the shared userdata.ini keys; per-serial data uses the serial
// itself as the group name.
const char *const kGroupCommon = "common";

// config.ini keys
const char *const kWindowTitle = "WindowTitle";
const char *const kPushFilePath = "PushFilePath";
const char *const kMaxFps = "MaxFps";
const char *const kRenderExpiredFrames = "RenderExpiredFrames";
const char *const kUseDesktopOpenGL = "UseDesktopOpenGL";
const char *const kServerVersion = "ServerVersion";
const char *const kServerPath = "ServerPath";
const char *const kAdbPath = "AdbPath";
const char *const kLogLevel = "LogLevel";
const char *const kCodecOptions = "CodecOptions";
const char *const kCodecName = "CodecName";

// userdata.ini keys, group common
const char *const kRecordPath = "RecordPath";
const char *const kBitRate = "BitRate";
const char *const kMaxSizeIndex = "MaxSizeIndex";
const char *const kRecordFormatIndex = "RecordFormatIndex";
const char *const kLockDirectionIndex = "LockDirectionIndex";
const char *const kFramelessWindow = "FramelessWindow";
const char *const kRecordScreen = "RecordScreen";
const char *const kRecordBackGround = "RecordBackGround";
const char *const kReverseConnect = "ReverseConnect";
const char *const kShowFPS = "ShowFPS";
const char *const kWindowOnTop = "WindowOnTop";
const char *const kAutoOffScreen = "AutoOffScreen";
const char *const kKeepAlive = "KeepAlive";
const char *const kSimpleMode = "SimpleMode";
const char *const kAutoUpdateDevice = "AutoUpdateDevice";
const char *const kTrayMessageShown = "TrayMessageShown";

// userdata.ini keys, one group per serial
const char *const kNickName = "NickName";
const char *const kWindowRectX = "WindowRectX";
const char *const kWindowRectY = "WindowRectY";
const char *const kWindowRectW = "WindowRectW";
const char *const kWindowRectH = "WindowRectH";

// Owns the single Config; resetForTests drops it, otherwise it is destroyed at static teardown.
std::unique_ptr<Config> s_instance;
// Empty means not resolved yet; filled by the first configDirectory call.
QString s_configDirectory;

QSettings *openIni(const QString &path, QObject *parent)
{
    // Parented to Config, so both settings objects are destroyed with the instance.
    auto *settings = new QSettings(path, QSettings::IniFormat, parent);
    settings->setIniCodec("UTF-8");
    return settings;
}
} // namespace

Config::Config()
{
    m_settings = openIni(configDirectory() + "/config.ini", this);
    m_userData = openIni(configDirectory() + "/userdata.ini", this);
    // Logs the userdata.ini groups at start: common and one per serial that has stored data.
    qDebug() << m_userData->childGroups();
}

Config::~Config() = default;

Config &Config::instance()
{
    // Created on first call without locking, in line with the GUI-thread-only use.
    if (!s_instance) {
        s_instance.reset(new Config());
    }
    return *s_instance;
}

void Config::resetForTests()
{
    s_instance.reset();
    s_configDirectory.clear();
}

QString Config::configDirectory()
{
    // Resolved only once, so a later change to the variable has no effect until resetForTests
    // clears the cache. A value naming a file or a missing directory falls back to "config".
    if (s_configDirectory.isEmpty()) {
        const QString env = QString::fromLocal8Bit(qgetenv("ORVEX_CONFIG_PATH"));
        if (!env.isEmpty() && QFileInfo(env).isDir()) {
            s_configDirectory = env;
        } else {
            // Relative to the working directory, not to the executable.
            s_configDirectory = "config";
        }
    }
    return s_configDirectory;
}

QVariant Config::commonValue(const char *key, const QVariant &defaultValue)
{
    // Opens common and closes it again around the one lookup, so other group operations on
    // m_settings are never disturbed.
    m_settings->beginGroup(kGroupCommon);
    const QVariant value = m_settings->value(key, defaultValue);
    m_settings->endGroup();
    return value;
}

QString Config::getWindowTitle()
{
    return commonValue(kWindowTitle, QCoreApplication::applicationName()).toString();
}

QString Config::getPushFilePath()
{
    return commonValue(kPushFilePath, "/sdcard/").toString();
}

int Config::getMaxFps()
{
    return commonValue(kMaxFps, 0).toInt();
}

int Config::getRenderExpiredFrames()
{
    return commonValue(kRenderExpiredFrames, 0).toInt();
}

int Config::getUseDesktopOpenGL()
{
    return commonValue(kUseDesktopOpenGL, -1).toInt();
}

QString Config::getServerVersion()
{
    return commonValue(kServerVersion, "2.1.1").toString();
}

QString Config::getServerPath()
{
    return commonValue(kServerPath, "/data/local/tmp/scrcpy-server.jar").toString();
}

QString Config::getAdbPath()
{
    // Qt's INI reader takes a backslash as an escape, so a path typed by hand
    // the way Windows writes it (C:\platform-tools\adb.exe) would read back
    // mangled ("\a" is a bell). The key is therefore read from the file's text.
    const QString raw = rawIniValue(configDirectory() + "/config.ini", kGroupCommon, kAdbPath);
    // A null result means the file or key is missing; then QSettings reads the key with its
    // escapes, and an empty string is the default.
    if (raw.isNull()) {
        return commonValue(kAdbPath, "").toString();
    }
    return pathFromIniText(raw);
}

// Example: the quoted text "C:\\tools\\adb.exe" loses its quotes, every backslash is paired, and
// C:\tools\adb.exe results; C:\tools\adb.exe typed by hand has a lone backslash at index 2 and
// comes back unchanged.
QString Config::pathFromIniText(const QString &text)
{
    QString value = text.trimmed();
    if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"')) {
        value = value.mid(1, value.size() - 2);
    }
    // Backslashes that all come in pairs are the INI escape that Qt itself
    // writes ("C:\\tools" for C:\tools); a lone one can only be a path typed
    // by hand, taken as it stands (a UNC path keeps its leading pair).
    bool allPaired = true;
    // A pair is skipped as a unit by the extra increment, so in three backslashes in a row the
    // third counts as lone.
    for (int i = 0; i < value.size(); ++i) {
        if (value.at(i) == '\\') {
            if (i + 1 < value.size() && value.at(i + 1) == '\\') {
                ++i;
            } else {
                allPaired = false;
                break;
            }
        }
    }
    if (allPaired) {
        value.replace(QLatin1String("\\\\"), QLatin1String("\\"));
    }
    return value;
}

QString Config::rawIniValue(const QString &path, const QString &group, const QString &key)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QString();
    }
    QString text = QString::fromUtf8(file.readAll());
    // A byte-order mark is not removed by trimmed(), so left in place it would keep the first
    // header from starting with '['.
    if (text.startsWith(QChar(0xFEFF))) {
        text.remove(0, 1);
    }
    bool inGroup = false;
    // Splitting on \n alone also handles CRLF files, because trimmed() drops the trailing \r.
    const QStringList lines = text.split('\n');
    for (QString line : lines) {
        line = line.trimmed();
        if (line.startsWith('[')) {
            // The header must match exactly after trimming, so "[ common ]" or other letter case
            // is a different group; any header ends the previous group.
            inGroup = line == '[' + group + ']';
            continue;
        }
        if (!inGroup || line.startsWith(';') || line.startsWith('#')) {
            continue;
        }
        const int eq = line.indexOf('=');
        // eq > 0 skips lines that start with '='. The key is compared case-sensitively and the
        // first match in the group wins; the value is trimmed, but quotes are kept for
        // pathFromIniText.
        if (eq > 0 && line.left(eq).trimmed() == key) {
            return line.mid(eq + 1).trimmed();
        }
    }
    return QString();
}

QString Config::getLogLevel()
{
    return commonValue(kLogLevel, "info").toString();
}

QString Config::getCodecOptions()
{
    return commonValue(kCodecOptions, "").toString();
}

QString Config::getCodecName()
{
    return commonValue(kCodecName, "").toString();
}

UserSettings Config::getUserSettings()
{
    // The defaults repeat UserSettings' member initializers, so a fresh userdata.ini yields the
    // same values as a default-constructed UserSettings.
    UserSettings s;
    m_userData->beginGroup(kGroupCommon);
    s.recordPath = m_userData->value(kRecordPath, "").toString();
    s.bitRate = m_userData->value(kBitRate, 2000000).toUInt();
    s.maxSizeIndex = m_userData->value(kMaxSizeIndex, 2).toInt();
    s.recordFormatIndex = m_userData->value(kRecordFormatIndex, 0).toInt();
    s.lockDirectionIndex = m_userData->value(kLockDirectionIndex, 0).toInt();
    s.framelessWindow = m_userData->value(kFramelessWindow, false).toBool();
    s.recordScreen = m_userData->value(kRecordScreen, false).toBool();
    s.recordBackground = m_userData->value(kRecordBackGround, false).toBool();
    s.reverseConnect = m_userData->value(kReverseConnect, true).toBool();
    s.showFps = m_userData->value(kShowFPS, false).toBool();
    s.windowOnTop = m_userData->value(kWindowOnTop, false).toBool();
    s.autoOffScreen = m_userData->value(kAutoOffScreen, false).toBool();
    s.keepAlive = m_userData->value(kKeepAlive, false).toBool();
    s.simpleMode = m_userData->value(kSimpleMode, true).toBool();
    s.autoUpdateDevice = m_userData->value(kAutoUpdateDevice, true).toBool();
    m_userData->endGroup();
    return s;
}

void Config::setUserSettings(const UserSettings &s)
{
    m_userData->beginGroup(kGroupCommon);
    m_userData->setValue(kRecordPath, s.recordPath);
    m_userData->setValue(kBitRate, s.bitRate);
    m_userData->setValue(kMaxSizeIndex, s.maxSizeIndex);
    m_userData->setValue(kRecordFormatIndex, s.recordFormatIndex);
    m_userData->setValue(kFramelessWindow, s.framelessWindow);
    m_userData->setValue(kLockDirectionIndex, s.lockDirectionIndex);
    m_userData->setValue(kRecordScreen, s.recordScreen);
    m_userData->setValue(kRecordBackGround, s.recordBackground);
    m_userData->setValue(kReverseConnect, s.reverseConnect);
    m_userData->setValue(kShowFPS, s.showFps);
    m_userData->setValue(kWindowOnTop, s.windowOnTop);
    m_userData->setValue(kAutoOffScreen, s.autoOffScreen);
    m_userData->setValue(kKeepAlive, s.keepAlive);
    m_userData->setValue(kSimpleMode, s.simpleMode);
    m_userData->setValue(kAutoUpdateDevice, s.autoUpdateDevice);
    m_userData->endGroup();
    // Writes to disk now instead of at a later point chosen by QSettings.
    m_userData->sync();
}

bool Config::getTrayMessageShown()
{
    m_userData->beginGroup(kGroupCommon);
    const bool shown = m_userData->value(kTrayMessageShown, false).toBool();
    m_userData->endGroup();
    return shown;
}

void Config::setTrayMessageShown(bool shown)
{
    m_userData->beginGroup(kGroupCommon);
    m_userData->setValue(kTrayMessageShown, shown);
    m_userData->endGroup();
    m_userData->sync();
}

QString Config::getNickName(const QString &serial)
{
    m_userData->beginGroup(serial);
    // A serial with no stored nickname reads as "Phone".
    const QString name = m_userData->value(kNickName, "Phone").toString();
    m_userData->endGroup();
    return name;
}

void Config::setNickName(const QString &serial, const QString &name)
{
    m_userData->beginGroup(serial);
    m_userData->setValue(kNickName, name);
    m_userData->endGroup();
    m_userData->sync();
}

QRect Config::getWindowRect(const QString &serial)
{
    QRect rect;
    m_userData->beginGroup(serial);
    // setX moves only the left edge, so width and height are set after it. Stored 100, 50, 800,
    // 600 gives right 899 and bottom 649; absent keys give -1 for all four, an invalid rectangle.
    rect.setX(m_userData->value(kWindowRectX, -1).toInt());
    rect.setY(m_userData->value(kWindowRectY, -1).toInt());
    rect.setWidth(m_userData->value(kWindowRectW, -1).toInt());
    rect.setHeight(m_userData->value(kWindowRectH, -1).toInt());
    m_userData->endGroup();
    return rect;
}

void Config::setWindowRect(const QString &serial, const QRect &rect)
{
    m_userData->beginGroup(serial);
    // Stored as left, top, width and height, the same four values getWindowRect rebuilds the
    // rectangle from.
    m_userData->setValue(kWindowRectX, rect.left());
    m_userData->setValue(kWindowRectY, rect.top());
    m_userData->setValue(kWindowRectW, rect.width());
    m_userData->setValue(kWindowRectH, rect.height());
    m_userData->endGroup();
    m_userData->sync();
}
