/*
 * Runs one adb command per push or install request and turns its outcome into a single
 * fileHandlerResult signal; each runner reports started, success or failure codes through
 * adbProcessResult and schedules its own deletion after its first final report.
 */
#include "session/filehandler.h"

#include <QPointer>

#include "adb/adbprocess.h"

using orvex::AdbProcess;

namespace {

// Connects a fresh runner so that it reports once to handler and then
// deletes itself.
AdbProcess *newRunner(FileHandler *handler, bool isApk)
{
    auto *adb = new AdbProcess();
    // The guarded pointer lets a runner outlive its handler: if the handler is destroyed first,
    // the result is dropped instead of being emitted on a dead object.
    QPointer<FileHandler> target(handler);
    QObject::connect(adb, &AdbProcess::adbProcessResult, adb,
                     [adb, target, isApk](AdbProcess::ADB_EXEC_RESULT result) {
                         FileHandler::FILE_HANDLER_RESULT outcome;
                         switch (result) {
                         // A start notice is not final, so the lambda stays connected and waits
                         // for the end.
                         case AdbProcess::ADB_STARTED:
                             return;
                         case AdbProcess::ADB_FINISHED_OK:
                             outcome = FileHandler::FHR_DONE;
                             break;
                         case AdbProcess::ADB_START_FAILED:
                         case AdbProcess::ADB_FINISHED_ERROR:
                         // A missing adb, a failed start, an error exit and any unknown code all
                         // count as failure.
                         case AdbProcess::ADB_MISSING:
                         default:
                             outcome = FileHandler::FHR_FAILED;
                             break;
                         }
                         // One result per request, even if the process reports
                         // both an error and its end.
                         QObject::disconnect(adb, &AdbProcess::adbProcessResult, adb, nullptr);
                         if (target) {
                             emit target->fileHandlerResult(outcome, isApk);
                         }
                         adb->deleteLater();
                     });
    return adb;
}

} // namespace

FileHandler::FileHandler(QObject *parent)
    : QObject(parent)
{
    // Registration lets the result enum travel through queued connections between threads.
    qRegisterMetaType<FileHandler::FILE_HANDLER_RESULT>("FileHandler::FILE_HANDLER_RESULT");
}

FileHandler::~FileHandler() = default;

void FileHandler::onPushFileRequest(const QString &serial, const QString &file, const QString &devicePath)
{
    // The isApk flag is carried into the result so one receiver can tell pushes from installs.
    AdbProcess *adb = newRunner(this, false);
    adb->push(serial, file, devicePath);
}

void FileHandler::onInstallApkRequest(const QString &serial, const QString &apkFile)
{
    AdbProcess *adb = newRunner(this, true);
    adb->install(serial, apkFile);
}
