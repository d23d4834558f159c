#pragma once

#include "FileSource.h"

struct AVFormatContext;
struct AVPacket;

// A container file (AVI, MP4 and the like) read with libavformat: its first video stream.
// Opening reads the file once to learn every picture's decoding time and key flag.
class ContainerFileSource : public FileSource
{
public:
    static std::unique_ptr<FileSource> open(const QString& path, int& error);
    ~ContainerFileSource() override;

    int64_t pictureCount() const override { return int64_t(m_pictures.size()); }
    bool next(EncodedFrame& frame) override;
    void seekToKeyBefore(int64_t index) override;
    const AVCodecParameters* codecParameters() const override;

private:
    struct Picture {
        int64_t timestamp; // decoding time, or presentation time when the container has none
        bool key;
    };

    // Opens the file from its start; when it fails, nothing is open.
    bool openInput();
    bool openStream();
    bool buildIndex();
    int64_t pictureOf(int64_t timestamp) const;
    // Reads the next packet of the video stream into m_pPacket; false at the end.
    bool readVideoPacket();
    // Reads from the start again and passes the first `picture` pictures.
    void readFromStartTo(int64_t picture);

    QByteArray m_path;
    AVFormatContext* m_pContext = nullptr;
    AVPacket* m_pPacket = nullptr;
    int m_nStream = -1;
    int m_nFrameRate = 0;
    std::vector<Picture> m_pictures;
    // Every picture has a time stamp, each later than the one before: the container can seek
    // to a picture by its time and each packet's time tells its picture.
    bool m_bTimesInOrder = false;
    int64_t m_nNextPicture = 0;
};
