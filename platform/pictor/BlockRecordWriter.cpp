#include "BlockRecordWriter.h"

#include "BlockSequence.h"

bool BlockRecordWriter::open(const QString& path)
{
    m_file.setFileName(path);
    return m_file.open(QIODevice::WriteOnly | QIODevice::Truncate);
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
    m_bFailed = m_file.write(reinterpret_cast<const char*>(m_block.data()),
                             qint64(m_block.size())) != qint64(m_block.size());
    return !m_bFailed;
}

bool BlockRecordWriter::finish()
{
    if (!m_file.isOpen())
        return !m_bFailed;
    m_bFailed = !m_file.flush() || m_bFailed;
    m_file.close();
    return !m_bFailed;
}
