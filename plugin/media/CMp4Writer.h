#pragma once

#include <cstdint>

#include <QString>

struct AVCodecContext;
struct AVFormatContext;

// One video frame handed to CMp4Writer.
struct Mp4VideoPacket {
    int nMediaType = 0;                   // CMp4Writer::MEDIA_VIDEO; nothing else is written
    int nNonKey = 0;                      // 0 key frame, 1 any other frame
    int nCodec = 0;                       // CMp4Writer::CODEC_H264 or CODEC_H265
    const unsigned char* pData = nullptr; // Annex B, a key frame with its parameter sets
    int nLength = 0;
    int nFrameRate = 0;
    int nWidth = 0;
    int nHeight = 0;
};

// Writes H.264 or H.265 frames as they arrive into an MP4 file, and remuxes a raw H.264 file
// into MP4. The file is created at the first key frame that carries a size, a frame rate and
// the parameter sets; frames before it are dropped.
class CMp4Writer
{
public:
    enum { MEDIA_VIDEO = 1 };
    enum { CODEC_H264 = 2, CODEC_H265 = 5 };

    explicit CMp4Writer(const QString& fileName);
    // Finishes the file.
    ~CMp4Writer();
    CMp4Writer(const CMp4Writer&) = delete;
    CMp4Writer& operator=(const CMp4Writer&) = delete;

    // 1 written, 0 dropped, -2 when the output could not be started (tried again at the next
    // key frame).
    int WritePacket(const Mp4VideoPacket& packet);
    // Writes the index and closes the file; a file that got no frame, or that could not be
    // written whole, is removed.
    void Close();
    int FramesWritten() const { return int(m_nFramesWritten); }
    // A frame or the index could not be written (a full disk): nothing more is written and
    // Close removes the file.
    bool WriteFailed() const { return m_bWriteFailed; }

    // Copies the video of a raw H.264 file (read as raw H.264 whatever it holds) into an MP4
    // file, from its first picture that carries its parameter sets on. 0 on success, else the
    // failing FFmpeg result; a failed output is removed.
    static int Remux(const QString& inputFileName, const QString& outputFileName);

private:
    int StartOutput(const Mp4VideoPacket& packet);
    bool AddVideoStream(const Mp4VideoPacket& packet);
    void AddAudioStream();
    void FollowFrameRate(int nFrameRate);
    int WriteVideoFrame(const Mp4VideoPacket& packet);
    void FreeOutput();

    QString m_strFileName;
    AVFormatContext* m_pOutput = nullptr;
    AVCodecContext* m_pAudioCodec = nullptr;
    bool m_bHeaderWritten = false;
    bool m_bFileCreated = false;
    bool m_bWriteFailed = false;
    int m_nCodec = 0;
    int m_nFrameRate = 0;
    int m_nVideoStream = -1;
    int64_t m_nFramesWritten = 0;
    // Where the current frame rate took over: its first frame and that frame's time.
    int64_t m_nRateStartFrame = 0;
    int64_t m_nRateStartTime = 0;
};
