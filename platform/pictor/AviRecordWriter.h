#pragma once

#include "RecordWriter.h"

struct AVFormatContext;
struct AVPacket;

// Writes the video into an AVI file with libavformat: Annex B H.264 or H.265, one picture per
// chunk. The stream is set up from the first key picture; pictures of another codec after it
// are left out. Audio is not written.
class AviRecordWriter : public RecordWriter
{
public:
    ~AviRecordWriter() override;
    bool open(const QString& path);
    bool write(const EncodedFrame& frame) override;
    bool finish() override;
    bool holdsPictures() const { return m_nPictures > 0; }

private:
    bool startStream(const EncodedFrame& key);

    QString m_strPath;
    AVFormatContext* m_pContext = nullptr;
    AVPacket* m_pPacket = nullptr;
    int m_nCodecId = 0;
    int64_t m_nPictures = 0;
    bool m_bHeaderWritten = false;
    bool m_bFailed = false;
};
