#pragma once

#include <QFile>

// The raw file the audio input writes its samples into. A QFile forgets a failed write once a
// later one succeeds (a full disk that frees up again), which would leave a gap in the
// recording unseen: this one remembers any write that did not take all its bytes.
class SampleFile : public QFile
{
public:
    bool open(OpenMode mode) override
    {
        m_bLostSamples = false;
        return QFile::open(mode);
    }
    // Since the open, some samples did not reach the file.
    bool lostSamples() const { return m_bLostSamples; }

protected:
    qint64 writeData(const char* data, qint64 len) override
    {
        const qint64 written = QFile::writeData(data, len);
        if (written != len)
            m_bLostSamples = true;
        return written;
    }

private:
    bool m_bLostSamples = false;
};
