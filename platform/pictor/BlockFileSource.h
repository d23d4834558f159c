#pragma once

#include "FileSource.h"
#include "MappedFile.h"

// A file of device media blocks, as the device library and PICTOR_RECORD_BLOCKS write them.
// Opening indexes every usable block (corrupt bytes are skipped to the next start code);
// reading maps the file.
class BlockFileSource : public FileSource
{
public:
    // True when the file starts with a block header.
    static bool recognises(const uchar* data, qint64 size);
    static std::unique_ptr<FileSource> open(const QString& path, int& error);

    int64_t pictureCount() const override { return int64_t(m_pictures.size()); }
    bool next(EncodedFrame& frame) override;
    void seekToKeyBefore(int64_t index) override;

private:
    struct Entry {
        size_t offset;
        size_t headerSize;
        size_t payloadSize;
        EncodedFrame frame; // without its payload
    };

    void buildIndex();

    MappedFile m_file;
    std::vector<Entry> m_entries;
    std::vector<size_t> m_pictures; // entry of each picture
    size_t m_nCursor = 0;
};
