// Serials come from adb's output and from the user: whatever they hold, the
// file names a session builds from them must be plain names that Windows
// accepts, with every other character of the serial kept in place.
#include <QDateTime>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "session/sessionfilename.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString serial = QString::fromUtf8(reinterpret_cast<const char *>(data), int(size));
    const QDateTime time(QDate(2024, 5, 2), QTime(14, 3, 7, 45));
    const QString name = SessionFileName::build(serial, time, QStringLiteral("png"));
    const QString tail = QStringLiteral("_20240502_140307_045.png");
    if (!name.endsWith(tail) || name.size() != serial.size() + tail.size()) {
        abort();
    }
    static const QString forbidden = QStringLiteral("<>:\"/\\|?*");
    for (int i = 0; i < serial.size(); ++i) {
        const QChar in = serial.at(i);
        const QChar out = name.at(i);
        const bool bad = in.unicode() < 0x20 || forbidden.contains(in);
        if (bad ? out != QLatin1Char('_') : out != in) {
            abort();
        }
    }
    return 0;
}
