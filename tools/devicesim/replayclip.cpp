#include "replayclip.h"

#include "simhome.h"
#include "testpattern.h"
#include "videoencoder.h"

#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLockFile>

namespace sim {

namespace {

// Written first by serialize and checked by deserialize, so a file of another kind is rejected.
constexpr quint32 kMagic = 0x44535250; // "DSRP"
constexpr quint32 kFormat = 1;

} // namespace

int ReplayParams::effectiveGop() const
{
    // gopFrames is clamped to the range 1 to the loop length. For example, a gop of 30 with a
    // loopFrames of 0 or less gives 1.
    return qBound(1, gopFrames, qMax(1, loopFrames));
}

int ReplayParams::effectiveLoop() const
{
    const int gop = effectiveGop();
    const int loop = qMax(1, loopFrames);
    // The loop length is rounded up to a whole number of GOPs, so the loop restarts on a key
    // frame. For example, a loop of 100 with a gop of 30 gives (100 + 29) / 30 * 30 = 120.
    return (loop + gop - 1) / gop * gop;
}

QString ReplayParams::fileName() const
{
    // Every encoding parameter appears in the name, so different parameters never share a cache
    // file. fps is rounded to three decimals first, so 29.97003 becomes 29.97.
    return QStringLiteral("h264-%1x%2-%3fps-%4bps-g%5-n%6.clip")
        .arg(size.width())
        .arg(size.height())
        .arg(qRound(fps * 1000) / 1000.0)
        .arg(bitRate)
        .arg(effectiveGop())
        .arg(effectiveLoop());
}

QByteArray ReplayClip::serialize() const
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // The field order here must match what deserialize reads.
    out << kMagic << kFormat << static_cast<qint32>(size.width()) << static_cast<qint32>(size.height()) << config
        << static_cast<qint32>(frames.size());
    for (const Frame &f : frames) {
        out << f.key << f.data;
    }
    return bytes;
}

bool ReplayClip::deserialize(const QByteArray &bytes, ReplayClip *clip)
{
    QDataStream in(bytes);
    quint32 magic = 0, format = 0;
    qint32 w = 0, h = 0, count = 0;
    in >> magic >> format >> w >> h >> clip->config >> count;
    if (in.status() != QDataStream::Ok || magic != kMagic || format != kFormat || w <= 0 || h <= 0 || count <= 0
        || count > 100000) {
        return false;
    }
    clip->size = QSize(w, h);
    clip->frames.clear();
    clip->frames.reserve(count);
    for (qint32 i = 0; i < count; ++i) {
        Frame f;
        in >> f.key >> f.data;
        if (in.status() != QDataStream::Ok) {
            return false;
        }
        clip->frames.append(f);
    }
    // The first frame must be a key frame so that playback can start with it.
    return !clip->frames.isEmpty() && clip->frames.first().key;
}

QString replayDir()
{
    const QString dir = QString::fromLocal8Bit(qgetenv("DEVICESIM_REPLAY_DIR"));
    // An unset or empty variable falls back to the replay folder under the home directory.
    return dir.isEmpty() ? homeDir() + QStringLiteral("/replay") : dir;
}

namespace {

bool encodeClip(const ReplayParams &p, ReplayClip *clip, QString *error)
{
    VideoEncoder encoder;
    if (!encoder.open(p.size, p.fps, p.bitRate, p.effectiveGop(), error)) {
        return false;
    }
    clip->size = p.size;
    clip->config = encoder.config();
    clip->frames.clear();
    const int loop = p.effectiveLoop();
    const double periodMs = 1000.0 / p.fps;
    for (int i = 0; i < loop; ++i) {
        AVFrame *frame = encoder.frame();
        if (!frame) {
            *error = QStringLiteral("cannot get a writable picture");
            return false;
        }
        // The stamp carries the loop position and the time within the loop.
        drawTestPattern(frame, static_cast<quint32>(i), static_cast<quint32>(qRound(i * periodMs)), {});
        QList<VideoEncoder::Packet> packets;
        if (!encoder.encode(i, &packets, error)) {
            return false;
        }
        for (const VideoEncoder::Packet &pk : packets) {
            clip->frames.append({pk.data, pk.key});
        }
    }
    // Storing and looping the clip relies on exactly one packet per picture, with a key frame
    // first.
    if (clip->frames.size() != loop || !clip->frames.first().key) {
        *error = QStringLiteral("the encoder gave %1 packets for a loop of %2 frames").arg(clip->frames.size()).arg(loop);
        return false;
    }
    return true;
}

} // namespace

bool loadReplayClip(const ReplayParams &params, ReplayClip *clip, qint64 *encodedMs, QString *error)
{
    *encodedMs = 0;
    const QString dir = replayDir();
    if (!QDir().mkpath(dir)) {
        *error = QStringLiteral("cannot create %1").arg(dir);
        return false;
    }
    const QString path = dir + QLatin1Char('/') + params.fileName();
    auto tryLoad = [&] {
        bool ok = false;
        const QByteArray bytes = readFile(path, &ok);
        // A file whose size does not match the requested one is not used, even if it parses.
        return ok && ReplayClip::deserialize(bytes, clip) && clip->size == params.size;
    };
    if (tryLoad()) {
        return true;
    }
    // One process encodes; the others wait here and then read its file.
    QLockFile lock(path + QStringLiteral(".lock"));
    // A lock older than ten minutes is treated as stale, so a crashed encoder does not block
    // others forever.
    lock.setStaleLockTime(10 * 60 * 1000);
    if (!lock.lock()) {
        *error = QStringLiteral("cannot lock %1.lock").arg(path);
        return false;
    }
    // This is checked again under the lock, because the process that held it may have written the
    // file meanwhile.
    if (tryLoad()) {
        return true;
    }
    QElapsedTimer t;
    t.start();
    if (!encodeClip(params, clip, error)) {
        return false;
    }
    *encodedMs = t.elapsed();
    QFile f(path + QStringLiteral(".tmp"));
    if (!f.open(QIODevice::WriteOnly) || f.write(clip->serialize()) < 0 || !f.flush()) {
        *error = QStringLiteral("cannot write %1").arg(f.fileName());
        return false;
    }
    f.close();
    // QFile::rename refuses to overwrite an existing file, so the old one is removed first. A
    // reader that misses the file in that gap takes the lock and waits.
    QFile::remove(path);
    if (!QFile::rename(f.fileName(), path)) {
        *error = QStringLiteral("cannot store %1").arg(path);
        return false;
    }
    return true;
}

} // namespace sim
