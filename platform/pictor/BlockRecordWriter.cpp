#include "BlockRecordWriter.h"

#include "BlockSequence.h"

bool BlockRecordWriter::open(const QString& path)
{
    m_file.setFileName(path);
    // Unbuffered, so that a block the disk refuses is known at once and can be taken back.
    return m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered);
}

bool BlockRecordWriter::write(const EncodedFrame& frame)
{
    if (m_bFailed)
        return false;
    if (!m_bStarted && !(frame.isVideo() && frame.key))
        return true;
    m_block.clear();
    if (!appendFrameAsBlock(m_block, frame))
        return true; // nothing the format can hold; the rest is still written
    m_bStarted = true;
    const qint64 size = qint64(m_block.size());
    if (m_file.write(reinterpret_cast<const char*>(m_block.data()), size) == size) {
        m_nWholeBytes += size;
        return true;
    }
    m_bFailed = true;
    keepWholeBlocks();
    return false;
}

bool BlockRecordWriter::finish()
{
    if (m_file.isOpen())
        m_file.close();
    return !m_bFailed;
}

// The blocks written whole start at a key picture and play; a part of one would not.
void BlockRecordWriter::keepWholeBlocks()
{
    m_file.close();
    if (m_nWholeBytes == 0 || !m_file.resize(m_nWholeBytes))
        m_file.remove();
}
