#include "ContainerFileSource.h"

#include <QFile>

extern "C" {
#include <libavformat/avformat.h>
}

#include "Pictor.h"

namespace {

// Local files only, and only the containers the plug-in plays: a playlist (HLS, concat and the
// like) would otherwise open further files or network addresses named inside it.
const char* const kProtocols = "file";
const char* const kFormats = "avi,mov,mp4,h264,hevc";

int64_t timestampOf(const AVPacket* packet)
{
    return packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
}

} // namespace

std::unique_ptr<FileSource> ContainerFileSource::open(const QString& path, int& error)
{
    std::unique_ptr<ContainerFileSource> source(new ContainerFileSource);
    source->m_path = QFile::encodeName(path);
    if (!source->openInput() || !source->buildIndex() || source->m_pictures.empty()) {
        error = PICTOR_ERR_FORMAT;
        return nullptr;
    }
    // Reading again from the start is plainer than seeking back in every container.
    if (!source->openInput()) {
        error = PICTOR_ERR_FILE;
        return nullptr;
    }
    return source;
}

ContainerFileSource::~ContainerFileSource()
{
    av_packet_free(&m_pPacket);
    avformat_close_input(&m_pContext);
}

bool ContainerFileSource::openInput()
{
    if (openStream())
        return true;
    // Nothing reads from a file that did not open: no packets, no stream.
    avformat_close_input(&m_pContext);
    m_nStream = -1;
    return false;
}

bool ContainerFileSource::openStream()
{
    avformat_close_input(&m_pContext);
    if (!m_pPacket)
        m_pPacket = av_packet_alloc();
    if (!m_pPacket)
        return false;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", kProtocols, 0);
    av_dict_set(&options, "format_whitelist", kFormats, 0);
    // "file:" keeps a name such as "concat:a|b" a file name.
    const int opened =
        avformat_open_input(&m_pContext, ("file:" + m_path).constData(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0)
        return false;
    if (avformat_find_stream_info(m_pContext, nullptr) < 0)
        return false;
    m_nStream = av_find_best_stream(m_pContext, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (m_nStream < 0 || !avcodec_find_decoder(m_pContext->streams[m_nStream]->codecpar->codec_id))
        return false;
    const AVRational rate = m_pContext->streams[m_nStream]->avg_frame_rate;
    m_nFrameRate = rate.den > 0 ? int(av_q2d(rate) + 0.5) : 0;
    m_nNextPicture = 0;
    return true;
}

bool ContainerFileSource::buildIndex()
{
    m_bTimesInOrder = true;
    while (readVideoPacket()) {
        const int64_t timestamp = timestampOf(m_pPacket);
        m_bTimesInOrder = m_bTimesInOrder && timestamp != AV_NOPTS_VALUE &&
                          (m_pictures.empty() || timestamp > m_pictures.back().timestamp);
        m_pictures.push_back({timestamp, (m_pPacket->flags & AV_PKT_FLAG_KEY) != 0});
        av_packet_unref(m_pPacket);
    }
    return true;
}

bool ContainerFileSource::readVideoPacket()
{
    while (m_pContext && av_read_frame(m_pContext, m_pPacket) >= 0) {
        if (m_pPacket->stream_index == m_nStream)
            return true;
        av_packet_unref(m_pPacket);
    }
    return false;
}

int64_t ContainerFileSource::pictureOf(int64_t timestamp) const
{
    if (!m_bTimesInOrder)
        return -1;
    const auto found = std::lower_bound(
        m_pictures.begin(), m_pictures.end(), timestamp,
        [](const Picture& picture, int64_t value) { return picture.timestamp < value; });
    if (found == m_pictures.end() || found->timestamp != timestamp)
        return -1;
    return found - m_pictures.begin();
}

bool ContainerFileSource::next(EncodedFrame& frame)
{
    while (readVideoPacket()) {
        const int64_t picture = pictureOf(timestampOf(m_pPacket));
        const int64_t index = picture >= 0 ? picture : m_nNextPicture;
        if (index >= pictureCount()) {
            // More pictures than the file held when it was opened: its end as far as this
            // source counts.
            av_packet_unref(m_pPacket);
            return false;
        }
        const AVCodecParameters* parameters = m_pContext->streams[m_nStream]->codecpar;
        frame = EncodedFrame();
        frame.codecId = parameters->codec_id;
        frame.key = (m_pPacket->flags & AV_PKT_FLAG_KEY) != 0;
        frame.frameRate = m_nFrameRate;
        frame.width = parameters->width;
        frame.height = parameters->height;
        frame.index = index;
        m_nNextPicture = index + 1;
        frame.payload.assign(m_pPacket->data, m_pPacket->data + m_pPacket->size);
        av_packet_unref(m_pPacket);
        return true;
    }
    return false;
}

void ContainerFileSource::seekToKeyBefore(int64_t index)
{
    const size_t picture = lastKeyAtOrBefore(
        m_pictures.size(), index, [this](size_t picture) { return m_pictures[picture].key; });
    // Without time stamps in order a seek cannot be checked, nor can the packets after it be
    // numbered: the container may land elsewhere.
    if (m_bTimesInOrder && av_seek_frame(m_pContext, m_nStream, m_pictures[picture].timestamp,
                                         AVSEEK_FLAG_BACKWARD) >= 0)
        m_nNextPicture = int64_t(picture);
    else
        readFromStartTo(int64_t(picture));
}

void ContainerFileSource::readFromStartTo(int64_t picture)
{
    m_nNextPicture = 0;
    if (!openInput())
        return; // next() then finds nothing
    for (; m_nNextPicture < picture && readVideoPacket(); ++m_nNextPicture)
        av_packet_unref(m_pPacket);
}

const AVCodecParameters* ContainerFileSource::codecParameters() const
{
    return m_pContext ? m_pContext->streams[m_nStream]->codecpar : nullptr;
}
