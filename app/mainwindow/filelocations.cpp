// Dialog: where the key-map folder and the server file are, looked up once.
#include "mainwindow/dialog.h"

#include <QCoreApplication>

#include "startup/startup.h"

namespace {
// An empty cache counts as "not looked up yet", so an empty result is resolved again on the next
// call.
QString cachedLocation(QString &cache, const char *variable, const QString &fallback, bool wantDir)
{
    if (cache.isEmpty()) {
        cache = Startup::resolveLocation(variable, fallback,
                                         wantDir ? Startup::LocationKind::Directory : Startup::LocationKind::File);
    }
    return cache;
}
} // namespace

QString Dialog::keyMapDirectory()
{
    // One cache per method, kept for the program's lifetime. The fallback is a folder next to the
    // executable.
    static QString cache;
    return cachedLocation(cache, "ORVEX_KEYMAP_PATH",
                          QCoreApplication::applicationDirPath() + "/keymap", true);
}

QString Dialog::serverFilePath()
{
    static QString cache;
    return cachedLocation(cache, "ORVEX_SERVER_PATH",
                          QCoreApplication::applicationDirPath() + "/scrcpy-server", false);
}
