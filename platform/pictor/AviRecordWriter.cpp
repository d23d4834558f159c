/*
 * Writes encoded video into an AVI container. open creates the output context and the file; the
 * stream and header are set up only when the first Annex B key picture arrives, and from then each
 * picture of that codec becomes one packet numbered by m_nPictures. finish writes the trailer and
 * closes the file, deleting it when any step failed; the destructor calls finish, so a writer that
 * was never finished still closes its file.
 */
#include "AviRecordWriter.h"

#include <cstring>

#include <QFile>

extern "C" {
#include <libavformat/avformat.h>
}

#include "BlockSequence.h"

namespace {

constexpr int kDefaultFrameRate = 25;

} // namespace

AviRecordWriter::~AviRecordWriter()
{
    finish();
    av_packet_free(&m_pPacket);
}

bool AviRecordWriter::open(const QString& path)
{
    m_strPath = path;
    const QByteArray name = QFile::encodeName(path);
    m_pPacket = av_packet_alloc();
    if (!m_pPacket ||
        avformat_alloc_output_context2(&m_pContext, nullptr, "avi", name.constData()) < 0)
        return false;
    return avio_open(&m_pContext->pb, name.constData(), AVIO_FLAG_WRITE) >= 0;
}

bool AviRecordWriter::startStream(const EncodedFrame& key)
{
    AVStream* stream = avformat_new_stream(m_pContext, nullptr);
    if (!stream)
        return false;
    // A frame rate of 0 falls back to 25; a key at 30 gives a time base of 1/30.
    const int frameRate = key.frameRate > 0 ? key.frameRate : kDefaultFrameRate;
    stream->time_base = AVRational{1, frameRate};
    stream->avg_frame_rate = AVRational{frameRate, 1};
    stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    stream->codecpar->codec_id = AVCodecID(key.codecId);
    stream->codecpar->width = key.width;
    stream->codecpar->height = key.height;
    m_nCodecId = key.codecId;
    m_bHeaderWritten = avformat_write_header(m_pContext, nullptr) >= 0;
    return m_bHeaderWritten;
}

bool AviRecordWriter::write(const EncodedFrame& frame)
{
    if (m_bFailed || !m_pContext)
        return false;
    if (!frame.isVideo() || !BlockSequence::isAnnexB(frame.payload.data(), frame.payload.size()))
        return true;
    if (!m_bHeaderWritten) {
        if (!frame.key)
            return true;
        if (!startStream(frame)) {
            m_bFailed = true;
            return false;
        }
    }
    if (frame.codecId != m_nCodecId)
        return true;
    if (av_new_packet(m_pPacket, int(frame.payload.size())) < 0) {
        m_bFailed = true;
        return false;
    }
    std::memcpy(m_pPacket->data, frame.payload.data(), frame.payload.size());
    // Timestamps count pictures in the 1/frameRate time base: at 25 fps the 50th picture lies at
    // two seconds.
    m_pPacket->pts = m_pPacket->dts = m_nPictures++;
    m_pPacket->stream_index = 0;
    if (frame.key)
        m_pPacket->flags |= AV_PKT_FLAG_KEY;
    m_bFailed = av_write_frame(m_pContext, m_pPacket) < 0;
    av_packet_unref(m_pPacket);
    if (m_bFailed)
        finish();
    return !m_bFailed;
}

bool AviRecordWriter::finish()
{
    // Already finished or never opened: the earlier outcome is reported again and nothing changes.
    if (!m_pContext)
        return !m_bFailed;
    // A file the disk cut short lacks its index and headers: it would not play.
    const bool cut = m_bFailed || (m_bHeaderWritten && av_write_trailer(m_pContext) < 0);
    // A context whose file was never opened has no pb to close.
    const bool closed = !m_pContext->pb || avio_closep(&m_pContext->pb) >= 0;
    avformat_free_context(m_pContext);
    m_pContext = nullptr;
    m_bFailed = cut || !closed;
    if (m_bFailed)
        QFile::remove(m_strPath);
    return !m_bFailed;
}
