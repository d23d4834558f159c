#pragma once

#include "FileSource.h"
#include "MappedFile.h"

// A raw H.264 or H.265 file (Annex B start codes, no container). Opening cuts it into pictures
// with libavcodec's parser; reading maps the file.
class AnnexBFileSource : public FileSource
{
public:
    static std::unique_ptr<FileSource> open(const QString& path, int codecId, int& error);

    int64_t pictureCount() const override { return int64_t(m_pictures.size()); }
    bool next(EncodedFrame& frame) override;
    void seekToKeyBefore(int64_t index) override;

private:
    struct Picture {
        size_t offset;
        size_t size;
        bool key;
    };

    bool buildIndex();

    MappedFile m_file;
    int m_nCodecId = 0;
    int m_nWidth = 0;
    int m_nHeight = 0;
    std::vector<Picture> m_pictures;
    size_t m_nCursor = 0;
};
