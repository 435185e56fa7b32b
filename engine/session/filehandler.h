#ifndef FILEHANDLER_H
#define FILEHANDLER_H

#include <QObject>
#include <QString>

// Copies files to a device and installs APK packages on it, one adb command
// per request. Requests are not serialised: each runs its own command at once
// and reports on its own when it ends. GUI thread only.
class FileHandler : public QObject
{
    Q_OBJECT
public:
    enum FILE_HANDLER_RESULT {
        FHR_DONE = 1,   // the adb command ended normally with exit code 0
        FHR_FAILED = 2, // it could not start, ended with an error or crashed
    };
    Q_ENUM(FILE_HANDLER_RESULT)

    explicit FileHandler(QObject *parent = nullptr);
    ~FileHandler() override;

public slots:
    void onPushFileRequest(const QString &serial, const QString &file, const QString &devicePath = "");
    void onInstallApkRequest(const QString &serial, const QString &apkFile);

signals:
    void fileHandlerResult(FileHandler::FILE_HANDLER_RESULT processResult, bool isApk = false);
};

Q_DECLARE_METATYPE(FileHandler::FILE_HANDLER_RESULT)

#endif // FILEHANDLER_H
