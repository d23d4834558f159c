#pragma once

#include <map>

#include <QString>

#include "ProbeSettings.h"

// The tool's exit status: 0 when the stream matched, otherwise the reason. The host reads
// 404000 plus the status as the tool's result code.
enum ProbeStatus {
    PROBE_OK = 0,
    PROBE_BAD_SETTINGS = 1,
    PROBE_NO_LIBRARY = 2,
    PROBE_LOGIN_FAILED = 3,
    PROBE_NO_STREAM = 4,
    PROBE_NO_VIDEO = 5,
    PROBE_CODEC = 6,
    PROBE_FRAME_RATE = 7,
    PROBE_RESOLUTION = 8,
    PROBE_IFRAME_INTERVAL = 9,
    PROBE_NO_AUDIO = 10,
    PROBE_TIMED_OUT = 11,
};

struct ProbeVerdict {
    ProbeStatus status = PROBE_OK;
    QString text; // at most 63 characters: the host reads no more
};

// What the stream showed during the examination, and how it compares with the expected
// encoding. Frames are counted as they arrive.
class StreamExamination
{
public:
    void addVideoKeyFrame(int encodeType, int frameRate, int width, int height);
    void addVideoFrame();
    void addAudioFrame();

    // The first mismatch in the order video, codec, frame rate, resolution, key-frame
    // interval, audio; only the checks the settings switch on.
    ProbeVerdict judge(const ProbeSettings& expected) const;

    int videoFrames() const { return m_nVideoFrames; }
    int audioFrames() const { return m_nAudioFrames; }
    // The most frequent number of frames from one key frame to the next, 0 before two.
    int keyFrameInterval() const;

private:
    int m_nVideoFrames = 0;
    int m_nAudioFrames = 0;
    int m_nKeyFrames = 0;
    int m_nSinceKey = 0;
    int m_nEncodeType = 0;
    int m_nFrameRate = 0;
    int m_nWidth = 0;
    int m_nHeight = 0;
    std::map<int, int> m_intervals; // interval -> how often
};

// "H.264", "h264", "AVC" -> "H264"; "H.265", "HEVC" -> "H265".
QString normalisedCodecName(const QString& name);
