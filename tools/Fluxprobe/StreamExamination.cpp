/*
 * Collects statistics about received frames and compares them with the expected encode settings.
 * The add methods count video and audio frames, keep the codec, rate and size of the latest key
 * frame, and build a histogram of distances between key frames. judge checks only the enabled
 * settings, in a fixed order, and returns the first mismatch as a verdict, or OK when none is
 * found.
 */
#include "StreamExamination.h"

namespace {

constexpr int kEncodeH264 = 2;
constexpr int kEncodeH265 = 5;
// Verdict texts are cut to this many characters.
constexpr int kMaxErrorInfo = 63;

ProbeVerdict verdict(ProbeStatus status, const QString& text)
{
    return ProbeVerdict{status, text.left(kMaxErrorInfo)};
}

QString codecOf(int encodeType)
{
    switch (encodeType) {
    case kEncodeH264:
        return QStringLiteral("H264");
    case kEncodeH265:
        return QStringLiteral("H265");
    default:
        // Other encode types are shown by number, so they never match an expected codec name.
        return QStringLiteral("type %1").arg(encodeType);
    }
}

} // namespace

// Upper-cases and drops dots, dashes and spaces, then maps the alternative names: "h.264" and
// "avc" both give "H264", "hevc" gives "H265".
QString normalisedCodecName(const QString& name)
{
    QString text = name.toUpper();
    text.remove(QLatin1Char('.')).remove(QLatin1Char('-')).remove(QLatin1Char(' '));
    if (text == QLatin1String("AVC"))
        return QStringLiteral("H264");
    if (text == QLatin1String("HEVC"))
        return QStringLiteral("H265");
    return text;
}

void StreamExamination::addVideoKeyFrame(int encodeType, int frameRate, int width, int height)
{
    // m_nSinceKey counts the previous key frame plus the frames after it: for K P P K it is 3 when
    // the second K arrives, so the bucket for 3 grows; the first key frame records nothing.
    if (m_nKeyFrames > 0)
        ++m_intervals[m_nSinceKey];
    ++m_nKeyFrames;
    m_nSinceKey = 1;
    ++m_nVideoFrames;
    m_nEncodeType = encodeType;
    m_nFrameRate = frameRate;
    m_nWidth = width;
    m_nHeight = height;
}

void StreamExamination::addVideoFrame()
{
    ++m_nVideoFrames;
    // Video frames before the first key frame are counted but start no interval.
    if (m_nKeyFrames > 0)
        ++m_nSinceKey;
}

void StreamExamination::addAudioFrame()
{
    ++m_nAudioFrames;
}

// Returns the most frequent key-frame distance; on a tie the first one met in iteration keeps the
// lead, and with fewer than two key frames the result is 0.
int StreamExamination::keyFrameInterval() const
{
    int best = 0;
    int seen = 0;
    for (const auto& [interval, count] : m_intervals) {
        if (count > seen) {
            best = interval;
            seen = count;
        }
    }
    return best;
}

ProbeVerdict StreamExamination::judge(const ProbeSettings& expected) const
{
    // Any enabled video check requires at least one key frame; a stream of only non-key frames is
    // reported as having no video.
    const bool needsVideo = expected.videoEn || expected.codeTypeEn || expected.fpsEn ||
                            expected.resolutionEn || expected.iFrameIntervalEn;
    if (needsVideo && m_nKeyFrames == 0)
        return verdict(PROBE_NO_VIDEO, QStringLiteral("No video"));
    // The codec is compared in normalised form, but the message shows the expected name as
    // configured.
    if (expected.codeTypeEn && codecOf(m_nEncodeType) != normalisedCodecName(expected.codeType))
        return verdict(PROBE_CODEC, QStringLiteral("CodeType %1, expected %2")
                                        .arg(codecOf(m_nEncodeType), expected.codeType));
    if (expected.fpsEn && m_nFrameRate != expected.fps)
        return verdict(PROBE_FRAME_RATE,
                       QStringLiteral("Fps %1, expected %2").arg(m_nFrameRate).arg(expected.fps));
    if (expected.resolutionEn && (m_nWidth != expected.width || m_nHeight != expected.height))
        return verdict(PROBE_RESOLUTION, QStringLiteral("Resolution %1x%2, expected %3x%4")
                                             .arg(m_nWidth)
                                             .arg(m_nHeight)
                                             .arg(expected.width)
                                             .arg(expected.height));
    // Frames after the last key frame form an unfinished group and are not part of the interval
    // counted here.
    if (expected.iFrameIntervalEn && keyFrameInterval() != expected.iFrameInterval)
        return verdict(PROBE_IFRAME_INTERVAL, QStringLiteral("IFrameInterval %1, expected %2")
                                                  .arg(keyFrameInterval())
                                                  .arg(expected.iFrameInterval));
    // Audio is checked last, so any video mismatch is reported in its place.
    if (expected.audioEn && m_nAudioFrames == 0)
        return verdict(PROBE_NO_AUDIO, QStringLiteral("No audio"));
    return verdict(PROBE_OK, QStringLiteral("OK"));
}
