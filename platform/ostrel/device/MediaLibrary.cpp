/*
 * Keeps a cache folder of test clips and JPEG pictures made by running ffmpeg, and holds the split
 * clips and picture bytes in memory. prepare takes the folder's lock and queues one ffmpeg job for
 * each missing file. It runs those jobs through generate, then reads every requested file back.
 * clip and picture only return what prepare loaded. Clip files depend on codec, size, rate and
 * colour % 16, so channels that differ by a multiple of 16 share one file.
 */
#include "MediaLibrary.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>

namespace {

// The longest generate waits for one ffmpeg run, 120 s, before counting it as failed.
constexpr int kGenerateTimeoutMs = 120000;

QString codecName(VideoCodec codec)
{
    return codec == VideoCodec::H265 ? QStringLiteral("h265") : QStringLiteral("h264");
}

// A colour of its own for each of the first 16 channels, repeating after.
int hueOf(int colour)
{
    // This is an integer hue in degrees: colour 3 gives 3 * 360 / 16 = 67, and colour 19 gives the
    // same.
    return (colour % 16) * 360 / 16;
}

QString markerFilter(int colour, int width)
{
    // A box whose place along the top edge tells the channel.
    const int box = std::max(8, width / 16);
    // Width 352 gives a box of 22, so colour 3 puts the box at x = 66. Widths under 128 keep the
    // box at 8 pixels.
    return QStringLiteral("drawbox=x=%1:y=0:w=%2:h=%2:color=white:t=fill")
        .arg((colour % 16) * box)
        .arg(box);
}

// Holds the cache folder's lock file while it lives; the kernel frees it if the program dies.
class CacheLock
{
public:
    // O_CLOEXEC keeps the descriptor, and with it the lock, out of the ffmpeg children. LOCK_EX
    // blocks until no other process holds the lock.
    explicit CacheLock(const QString& lockFile)
        : m_fd(::open(QFile::encodeName(lockFile).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644))
    {
        // A cache the program may only read has no lock file: its clips are read as they are.
        if (m_fd >= 0)
            ::flock(m_fd, LOCK_EX);
    }
    // Closing the descriptor releases the flock lock.
    ~CacheLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    CacheLock(const CacheLock&) = delete;
    CacheLock& operator=(const CacheLock&) = delete;

private:
    const int m_fd;
};

} // namespace

QString ClipKey::fileName() const
{
    // For H.264, 1280x720 at 25 fps and colour 18, this gives clip_h264_1280x720_25fps_c2.h264;
    // the codec name doubles as the extension.
    return QStringLiteral("clip_%1_%2x%3_%4fps_c%5.%6")
        .arg(codecName(stream.codec))
        .arg(stream.width)
        .arg(stream.height)
        .arg(stream.fps)
        .arg(colour % 16)
        .arg(codecName(stream.codec));
}

MediaLibrary::MediaLibrary(QString cacheFolder, QString ffmpeg)
    : m_strCacheFolder(std::move(cacheFolder)), m_strFfmpeg(std::move(ffmpeg))
{
}

QString MediaLibrary::path(const QString& fileName) const
{
    return m_strCacheFolder + QLatin1Char('/') + fileName;
}

// The output path must stay the last argument, because generate replaces it with a temporary name.
QStringList MediaLibrary::clipArguments(const ClipKey& key, const QString& output) const
{
    const StreamSpec& s = key.stream;
    QStringList arguments{
        "-v",
        "error",
        "-y",
        "-f",
        "lavfi",
        "-i",
        QStringLiteral("testsrc=size=%1x%2:rate=%3:duration=%4")
            .arg(s.width)
            .arg(s.height)
            .arg(s.fps)
            .arg(kClipSeconds),
        "-vf",
        QStringLiteral("hue=h=%1,%2").arg(hueOf(key.colour)).arg(markerFilter(key.colour, s.width)),
        "-pix_fmt",
        "yuv420p"};
    // There is one key frame every fps frames, so one a second. With no B-frames and no scene-cut
    // key frames, frames stay in display order and key frames fall exactly once a second. The
    // output is a raw elementary stream with no container.
    const QString keyInterval = QString::number(s.fps);
    if (s.codec == VideoCodec::H264) {
        arguments << "-c:v"
                  << "libx264"
                  << "-preset"
                  << "veryfast"
                  << "-g" << keyInterval << "-bf"
                  << "0"
                  << "-sc_threshold"
                  << "0"
                  << "-f"
                  << "h264";
    } else {
        // repeat-headers=1 repeats the stream headers before each key frame, so decoding can begin
        // at any key frame.
        arguments << "-c:v"
                  << "libx265"
                  << "-preset"
                  << "veryfast"
                  << "-x265-params"
                  << QStringLiteral("log-level=error:keyint=%1:min-keyint=%1:bframes=0:"
                                    "scenecut=0:repeat-headers=1")
                         .arg(keyInterval)
                  << "-f"
                  << "hevc";
    }
    return arguments << output;
}

// Pictures are always a single 352x288 frame, with the output last for the same reason as in
// clipArguments.
QStringList MediaLibrary::pictureArguments(int colour, const QString& output) const
{
    return {"-v",
            "error",
            "-y",
            "-f",
            "lavfi",
            "-i",
            "testsrc=size=352x288:rate=1:duration=1",
            "-vf",
            QStringLiteral("hue=h=%1,%2").arg(hueOf(colour)).arg(markerFilter(colour, 352)),
            "-frames:v",
            "1",
            "-f",
            "mjpeg",
            output};
}

bool MediaLibrary::generate(const QMap<QString, QStringList>& jobs, QString& error) const
{
    // Each job writes a private file that is renamed into place, so a program killed half way
    // leaves no half clip under the real name.
    const QStringList targets = jobs.keys();
    // At least two jobs run at once. With 4 ideal threads, 10 jobs run as batches of 4, 4 and 2,
    // and each batch finishes before the next starts.
    const int parallel = std::max(2, QThread::idealThreadCount());
    for (int first = 0; first < targets.size(); first += parallel) {
        const QStringList batch = targets.mid(first, parallel);
        QVector<std::shared_ptr<QProcess>> running;
        for (const QString& target : batch) {
            QStringList arguments = jobs.value(target);
            // The output becomes target.pid.part, for example picture_c3.jpg.4321.part.
            arguments.last() =
                QStringLiteral("%1.%2.part").arg(target).arg(QCoreApplication::applicationPid());
            auto process = std::make_shared<QProcess>();
            process->start(m_strFfmpeg, arguments);
            running.append(process);
        }
        // running and batch share indexes, so batch[i] is the final name for running[i]. A failure
        // is recorded and the loop goes on, so the other jobs still finish; error keeps the last
        // failure.
        for (int i = 0; i < running.size(); ++i) {
            QProcess& process = *running[i];
            const QString temporary = process.arguments().last();
            // waitForFinished also returns false when ffmpeg could not be started or ran past the
            // timeout.
            const bool ok = process.waitForFinished(kGenerateTimeoutMs) &&
                            process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
            if (!ok) {
                error = QStringLiteral("ffmpeg could not make %1: %2")
                            .arg(batch[i], QString::fromLocal8Bit(process.readAllStandardError()));
                QFile::remove(temporary);
                continue;
            }
            // Within one folder, rename replaces the target in one step, so readers see either no
            // file or a whole one.
            if (std::rename(QFile::encodeName(temporary).constData(),
                            QFile::encodeName(batch[i]).constData()) != 0) {
                error = QStringLiteral("cannot put %1 in place: %2")
                            .arg(batch[i], QString::fromLocal8Bit(std::strerror(errno)));
                QFile::remove(temporary);
            }
        }
    }
    // Returns true only when no job set error, which needs error to come in empty.
    return error.isEmpty();
}

bool MediaLibrary::prepare(const QVector<ClipKey>& clips, const QVector<int>& pictureColours,
                           QString& error)
{
    if (!QDir().mkpath(m_strCacheFolder)) {
        error = QStringLiteral("cannot create %1").arg(m_strCacheFolder);
        return false;
    }
    // Device programs started together (tests side by side) make the missing clips one at a
    // time: the first makes them and the others find them made, so no clip is made twice or
    // replaced while another program reads it.
    const CacheLock lock(path(QStringLiteral(".lock")));
    QMap<QString, QStringList> jobs; // one job a file, however many streams share it
    // Existence is checked while the lock is held, so a file another program just finished counts
    // as present. Duplicate targets collapse in the map.
    for (const ClipKey& key : clips) {
        const QString target = path(key.fileName());
        if (!QFile::exists(target))
            jobs.insert(target, clipArguments(key, target));
    }
    for (int colour : pictureColours) {
        const QString target = path(QStringLiteral("picture_c%1.jpg").arg(colour % 16));
        if (!QFile::exists(target))
            jobs.insert(target, pictureArguments(colour, target));
    }
    if (!generate(jobs, error))
        return false;

    // Every clip is read back, including those already cached, while the lock is still held, so no
    // other program replaces a file during the read.
    for (const ClipKey& key : clips) {
        QFile file(path(key.fileName()));
        if (!file.open(QIODevice::ReadOnly)) {
            error = QStringLiteral("cannot read %1").arg(file.fileName());
            return false;
        }
        auto clip = std::make_shared<Clip>();
        clip->stream = key.stream;
        clip->frames = splitAccessUnits(file.readAll(), key.stream.codec);
        // A clip must start with a key frame, because LiveSender::requestKeyFrame walks back
        // through frames and stops only at one.
        if (clip->frames.isEmpty() || !clip->frames.first().key) {
            error = QStringLiteral("%1 does not start with a key frame").arg(file.fileName());
            return false;
        }
        // Clips are stored by file name, so keys that share a file share one Clip.
        m_clips.insert(key.fileName(), clip);
    }
    for (int colour : pictureColours) {
        QFile file(path(QStringLiteral("picture_c%1.jpg").arg(colour % 16)));
        if (!file.open(QIODevice::ReadOnly)) {
            error = QStringLiteral("cannot read %1").arg(file.fileName());
            return false;
        }
        // Pictures are stored by the full colour, although the file depends only on colour % 16.
        m_pictures.insert(colour, file.readAll());
    }
    return true;
}

// A key that prepare did not load gives a null pointer.
std::shared_ptr<const Clip> MediaLibrary::clip(const ClipKey& key) const
{
    return m_clips.value(key.fileName());
}

QByteArray MediaLibrary::picture(int colour) const
{
    return m_pictures.value(colour);
}
