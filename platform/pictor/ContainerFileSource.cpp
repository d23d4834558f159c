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
    const QByteArray name = QFile::encodeName(path);
    if (!source->openInput(name) || !source->buildIndex() || source->m_pictures.empty()) {
        error = PICTOR_ERR_FORMAT;
        return nullptr;
    }
    // Reading again from the start is plainer than seeking back in every container.
    avformat_close_input(&source->m_pContext);
    if (!source->openInput(name)) {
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

bool ContainerFileSource::openInput(const QByteArray& path)
{
    if (!m_pPacket)
        m_pPacket = av_packet_alloc();
    if (!m_pPacket)
        return false;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", kProtocols, 0);
    av_dict_set(&options, "format_whitelist", kFormats, 0);
    // "file:" keeps a name such as "concat:a|b" a file name.
    const int opened =
        avformat_open_input(&m_pContext, ("file:" + path).constData(), nullptr, &options);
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
    while (av_read_frame(m_pContext, m_pPacket) >= 0) {
        if (m_pPacket->stream_index == m_nStream)
            m_pictures.push_back(
                {timestampOf(m_pPacket), (m_pPacket->flags & AV_PKT_FLAG_KEY) != 0});
        av_packet_unref(m_pPacket);
    }
    return true;
}

int64_t ContainerFileSource::pictureOf(int64_t timestamp) const
{
    if (timestamp == AV_NOPTS_VALUE)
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
    while (av_read_frame(m_pContext, m_pPacket) >= 0) {
        if (m_pPacket->stream_index != m_nStream) {
            av_packet_unref(m_pPacket);
            continue;
        }
        const AVCodecParameters* parameters = m_pContext->streams[m_nStream]->codecpar;
        frame = EncodedFrame();
        frame.codecId = parameters->codec_id;
        frame.key = (m_pPacket->flags & AV_PKT_FLAG_KEY) != 0;
        frame.frameRate = m_nFrameRate;
        frame.width = parameters->width;
        frame.height = parameters->height;
        const int64_t picture = pictureOf(timestampOf(m_pPacket));
        frame.index = picture >= 0 ? picture : m_nNextPicture;
        m_nNextPicture = frame.index + 1;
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
    av_seek_frame(m_pContext, m_nStream, m_pictures[picture].timestamp, AVSEEK_FLAG_BACKWARD);
    m_nNextPicture = int64_t(picture);
}

const AVCodecParameters* ContainerFileSource::codecParameters() const
{
    return m_pContext->streams[m_nStream]->codecpar;
}
