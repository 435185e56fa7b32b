#ifndef DEVICESIM_REPLAYCLIP_H
#define DEVICESIM_REPLAYCLIP_H

// A loop of the test picture encoded once and kept on disk, so that a phone in
// replay mode streams by copying packets at the frame clock instead of drawing
// and encoding every frame. Many simulated phones then cost little more than
// their sockets. The loop starts with a key frame and every key frame restarts
// references, so it can be sent round and round as one endless stream.

#include <QByteArray>
#include <QSize>
#include <QString>
#include <QVector>

namespace sim {

struct ReplayParams
{
    QSize size;
    double fps = 30;
    qint64 bitRate = 8000000;
    int gopFrames = 300; // key-frame distance of the live stream
    int loopFrames = 90; // requested loop length

    // Key-frame distance inside the loop: never longer than the loop, so that
    // the loop's first frame is a key frame.
    int effectiveGop() const;
    // The loop length actually encoded: a whole number of key-frame distances.
    int effectiveLoop() const;
    // File name of the clip for these parameters (no directory).
    QString fileName() const;
};

struct ReplayClip
{
    struct Frame
    {
        QByteArray data; // Annex B, no parameter sets
        bool key = false;
    };
    QSize size;
    QByteArray config; // SPS and PPS, Annex B
    QVector<Frame> frames;

    QByteArray serialize() const;
    static bool deserialize(const QByteArray &bytes, ReplayClip *clip);
};

// Where clips live: $DEVICESIM_REPLAY_DIR, else "replay" in the state directory.
QString replayDir();

// Loads the clip for `params`, encoding and storing it first when it does not
// exist yet. Processes that ask at the same moment wait for one encoding.
// *encodedMs is the time spent encoding here (0 when the clip was on disk).
bool loadReplayClip(const ReplayParams &params, ReplayClip *clip, qint64 *encodedMs, QString *error);

} // namespace sim

#endif
