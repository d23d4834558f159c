/*
 * Checks a device's live stream through the dynamically loaded OSTREL library. run loads the
 * library once, initialises it, logs in, opens the configured channel and stream, and registers
 * onFrame to feed each frame into a StreamExamination. It then sleeps until the record time or the
 * caller's deadline runs out, stops the stream, logs out, cleans up and asks the examination for a
 * verdict. Each early failure undoes the steps already taken in reverse order before returning.
 */
#include "DeviceStreamProbe.h"

#include <mutex>

#include <QThread>

#include "platform/ostrel/OstrelLoader.h"

namespace {

struct Collector {
    // onFrame locks this before every update, so calls from the library never update the
    // examination at the same moment.
    std::mutex mutex;
    StreamExamination examination;
};

int onFrame(int, const OSTREL_FRAME_INFO* frame, void* user)
{
    auto* collector = static_cast<Collector*>(user);
    std::lock_guard<std::mutex> lock(collector->mutex);
    // Only key frames carry codec, rate and size; other video frames and audio frames are only
    // counted, and unknown frame types are ignored.
    switch (frame->nFrameType) {
    case OSTREL_FRAME_KEY:
        collector->examination.addVideoKeyFrame(frame->nEncodeType, frame->nFrameRate,
                                                frame->nWidth, frame->nHeight);
        break;
    case OSTREL_FRAME_OTHER:
        collector->examination.addVideoFrame();
        break;
    case OSTREL_FRAME_AUDIO:
        collector->examination.addAudioFrame();
        break;
    default:
        break;
    }
    return 0;
}

ProbeVerdict failure(ProbeStatus status, const QString& text)
{
    // Texts are cut to 63 characters, the same limit StreamExamination puts on its verdicts.
    return ProbeVerdict{status, text.left(63)};
}

} // namespace

ProbeVerdict DeviceStreamProbe::run(const ProbeSettings& settings, const QString& libraryPath,
                                    const QDeadlineTimer& deadline)
{
    OstrelLoader& ostrel = OstrelLoader::instance();
    // The loader is a process-wide singleton, so the library is loaded on the first run only and
    // reused afterwards.
    if (!ostrel.isLoaded() && !ostrel.load(libraryPath.toStdString()))
        return failure(PROBE_NO_LIBRARY, QStringLiteral("Device library missing"));
    ostrel.OSTREL_Init(nullptr, nullptr);

    OSTREL_DEVICE_INFO info{};
    int error = 0;
    const int login = ostrel.OSTREL_Login(
        settings.devIp.toUtf8().constData(), settings.port, settings.userName.toUtf8().constData(),
        settings.password.toUtf8().constData(), &info, &error, OSTREL_CONNECT_DIRECT);
    if (login <= 0) {
        ostrel.OSTREL_Cleanup();
        return failure(PROBE_LOGIN_FAILED, QStringLiteral("Login failed: %1").arg(error));
    }

    // The collector lives on this stack until after StopRealPlay, so the callback's pointer stays
    // valid while frames can arrive.
    Collector collector;
    const int stream = ostrel.OSTREL_RealPlay(login, settings.channel, settings.stream);
    if (stream <= 0) {
        const int reason = ostrel.OSTREL_GetLastError();
        ostrel.OSTREL_Logout(login);
        ostrel.OSTREL_Cleanup();
        return failure(PROBE_NO_STREAM, QStringLiteral("Stream not opened: %1").arg(reason));
    }
    ostrel.OSTREL_SetRealDataCallBack_V2(stream, &onFrame, &collector);

    // Seconds are widened to qint64 before scaling to milliseconds, e.g. 10 becomes 10000; the
    // loop ends at the earlier of this timer and the caller's deadline, checked every 50 ms.
    QDeadlineTimer recording(qint64(settings.recordTime) * 1000);
    while (!recording.hasExpired() && !deadline.hasExpired())
        QThread::msleep(50);

    ostrel.OSTREL_StopRealPlay(stream); // waits for a callback still running
    ostrel.OSTREL_Logout(login);
    ostrel.OSTREL_Cleanup();
    // Judged only after the stream is stopped, so no callback touches the examination while it is
    // read.
    return collector.examination.judge(settings);
}
