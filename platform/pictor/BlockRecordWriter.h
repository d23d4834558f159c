#pragma once

#include <QFile>

#include "RecordWriter.h"

// Writes the device block format, video and audio alike.
class BlockRecordWriter : public RecordWriter
{
public:
    bool open(const QString& path);
    bool write(const EncodedFrame& frame) override;
    bool finish() override;

private:
    void keepWholeBlocks();

    QFile m_file;
    qint64 m_nWholeBytes = 0;
    std::vector<uint8_t> m_block;
    bool m_bStarted = false;
    bool m_bFailed = false;
};
