#include "CMp4Writer.h"

#include <cstdio>

#include <QFile>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include "H264StreamInfo.h"

namespace {

constexpr int kStartFailed = -2;
constexpr int64_t kVideoBitRate = 12800;
constexpr AVRational kStreamTimeBase{1, 1000000};
constexpr int kAudioSampleRate = 8000;
constexpr int64_t kAudioBitRate = 64000;

// The H.264 and H.265 NAL unit types of the parameter sets a key frame must carry.
constexpr int kH264Sps = 7;
constexpr int kH264Pps = 8;
constexpr int kH265Vps = 32;
constexpr int kH265Sps = 33;
constexpr int kH265Pps = 34;

// Length of the start code at `i` (3 or 4), 0 when none starts there.
int startCodeAt(const unsigned char* data, int length, int i)
{
    if (i + 3 <= length && data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1)
        return 3;
    if (i + 4 <= length && data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 0 && data[i + 3] == 1)
        return 4;
    return 0;
}

// Whether the Annex B frame holds every parameter set its codec needs to be decoded from the
// file: SPS and PPS, and for H.265 also the VPS, without which the MP4 index cannot be written.
bool hasParameterSets(int codec, const unsigned char* data, int length)
{
    bool vps = codec != CMp4Writer::CODEC_H265;
    bool sps = false;
    bool pps = false;
    for (int i = 0; i < length && !(vps && sps && pps);) {
        const int startCode = startCodeAt(data, length, i);
        if (startCode == 0 || i + startCode >= length) {
            ++i;
            continue;
        }
        const unsigned char header = data[i + startCode];
        if (codec == CMp4Writer::CODEC_H264) {
            const int type = header & 0x1F;
            sps = sps || type == kH264Sps;
            pps = pps || type == kH264Pps;
        } else {
            const int type = (header >> 1) & 0x3F;
            vps = vps || type == kH265Vps;
            sps = sps || type == kH265Sps;
            pps = pps || type == kH265Pps;
        }
        i += startCode + 1;
    }
    return vps && sps && pps;
}

// Frames and packets are stamped one step apart, nudged by +1, 0, -1 in a cycle of three: the
// files this system has always written carry that pattern and players accept it.
int64_t nudge(int64_t time, int64_t index)
{
    static const int64_t offsets[3] = {1, 0, -1};
    return time + offsets[index % 3];
}

} // namespace

CMp4Writer::CMp4Writer(const QString& fileName) : m_strFileName(fileName)
{
    // FFmpeg 5 registers its formats and codecs by itself.
}

CMp4Writer::~CMp4Writer()
{
    Close();
}

int CMp4Writer::WritePacket(const Mp4VideoPacket& packet)
{
    if (m_bWriteFailed || packet.nMediaType != MEDIA_VIDEO || !packet.pData || packet.nLength <= 0)
        return 0;
    const bool key = packet.nNonKey == 0;
    if (key && (packet.nWidth <= 0 || packet.nHeight <= 0 || packet.nFrameRate <= 0))
        return 0;
    if (!m_bHeaderWritten) {
        if (!key)
            return 0;
        const int res = StartOutput(packet);
        if (res < 0)
            return res;
    }
    // One track holds one codec: frames of another would make it undecodable.
    if (packet.nCodec != m_nCodec)
        return 0;
    if (key)
        FollowFrameRate(packet.nFrameRate);
    return WriteVideoFrame(packet);
}

int CMp4Writer::StartOutput(const Mp4VideoPacket& packet)
{
    m_nCodec = packet.nCodec;
    m_nFrameRate = packet.nFrameRate;
    const QByteArray name = QFile::encodeName(m_strFileName);
    QFile::remove(m_strFileName);
    avformat_alloc_output_context2(&m_pOutput, nullptr, nullptr, name.constData());
    if (!m_pOutput)
        avformat_alloc_output_context2(&m_pOutput, nullptr, "mpeg", name.constData());
    if (!m_pOutput)
        return kStartFailed;
    // Without a video track there is nothing to write: no file is made.
    if (!AddVideoStream(packet)) {
        FreeOutput();
        return kStartFailed;
    }
    AddAudioStream();
    av_dump_format(m_pOutput, 0, name.constData(), 1);
    if (avio_open(&m_pOutput->pb, name.constData(), AVIO_FLAG_WRITE) < 0) {
        std::printf("avio_open failed. \n");
        FreeOutput();
        return kStartFailed;
    }
    m_bFileCreated = true;
    // The audio track never gets a sample: frames go to the file at once instead of waiting
    // up to 10 s in memory for audio to interleave with.
    m_pOutput->max_interleave_delta = 1;
    m_bHeaderWritten = avformat_write_header(m_pOutput, nullptr) >= 0;
    if (!m_bHeaderWritten) {
        FreeOutput();
        return kStartFailed;
    }
    return 0;
}

bool CMp4Writer::AddVideoStream(const Mp4VideoPacket& packet)
{
    if (!hasParameterSets(packet.nCodec, packet.pData, packet.nLength))
        return false;
    const bool hevc = packet.nCodec == CODEC_H265;
    AVStream* stream = avformat_new_stream(m_pOutput, nullptr);
    if (!stream) {
        std::printf("mp4 could not allocate stream \n");
        return false;
    }
    // The key frame's own bytes carry the parameter sets into the file: no extradata.
    AVCodecParameters* par = stream->codecpar;
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
    if (hevc)
        par->codec_tag = MKTAG('h', 'v', 'c', '1');
    par->bit_rate = kVideoBitRate;
    par->width = packet.nWidth;
    par->height = packet.nHeight;
    par->format = AV_PIX_FMT_YUV420P;
    stream->time_base = kStreamTimeBase;
    stream->avg_frame_rate = AVRational{packet.nFrameRate, 1};
    m_nVideoStream = stream->index;
    return true;
}

// An audio track of the container's default codec. The recorder never sends audio, and the
// muxer leaves a track without samples out of the file.
void CMp4Writer::AddAudioStream()
{
    const AVCodecID codecId = m_pOutput->oformat->audio_codec;
    if (codecId == AV_CODEC_ID_NONE)
        return;
    std::printf("mp4 audio codec_id '%d' '%s' \n", int(codecId), avcodec_get_name(codecId));
    const AVCodec* codec = avcodec_find_encoder(codecId);
    if (!codec) {
        std::printf("mp4 could not find encoder for '%s' \n", avcodec_get_name(codecId));
        return;
    }
    m_pAudioCodec = avcodec_alloc_context3(codec);
    if (!m_pAudioCodec)
        return;
    m_pAudioCodec->sample_fmt = AV_SAMPLE_FMT_FLTP;
    m_pAudioCodec->bit_rate = kAudioBitRate;
    m_pAudioCodec->sample_rate = kAudioSampleRate;
    av_channel_layout_default(&m_pAudioCodec->ch_layout, 1);
    m_pAudioCodec->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
    m_pAudioCodec->time_base = AVRational{1, kAudioSampleRate};
    if (m_pOutput->oformat->flags & AVFMT_GLOBALHEADER)
        m_pAudioCodec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const int res = avcodec_open2(m_pAudioCodec, codec, nullptr);
    AVStream* stream = res >= 0 ? avformat_new_stream(m_pOutput, nullptr) : nullptr;
    if (!stream || avcodec_parameters_from_context(stream->codecpar, m_pAudioCodec) < 0) {
        std::printf("mp4 could not open audio codec[%d]\n", res);
        avcodec_free_context(&m_pAudioCodec);
        return;
    }
    stream->time_base = m_pAudioCodec->time_base;
}

// A key frame may announce another rate: the frames from it on are spaced by the new rate,
// following on from where the old one left off.
void CMp4Writer::FollowFrameRate(int nFrameRate)
{
    if (nFrameRate == m_nFrameRate)
        return;
    const AVRational timeBase = m_pOutput->streams[m_nVideoStream]->time_base;
    m_nRateStartTime +=
        av_rescale_q(m_nFramesWritten - m_nRateStartFrame, AVRational{1, m_nFrameRate}, timeBase);
    m_nRateStartFrame = m_nFramesWritten;
    m_nFrameRate = nFrameRate;
}

int CMp4Writer::WriteVideoFrame(const Mp4VideoPacket& packet)
{
    AVStream* stream = m_pOutput->streams[m_nVideoStream];
    AVPacket* avPacket = av_packet_alloc();
    if (!avPacket)
        return 0;
    avPacket->data = const_cast<uint8_t*>(packet.pData);
    avPacket->size = packet.nLength;
    avPacket->stream_index = m_nVideoStream;
    if (packet.nNonKey == 0)
        avPacket->flags |= AV_PKT_FLAG_KEY;
    const int64_t time =
        m_nRateStartTime + av_rescale_q(m_nFramesWritten - m_nRateStartFrame,
                                        AVRational{1, m_nFrameRate}, stream->time_base);
    avPacket->pts = nudge(time, m_nFramesWritten);
    avPacket->dts = avPacket->pts;
    avPacket->duration =
        av_rescale_q(1000000 / m_nFrameRate, AVRational{1, 1000000}, stream->time_base);
    const int res = av_interleaved_write_frame(m_pOutput, avPacket);
    av_packet_free(&avPacket);
    if (res < 0) {
        std::printf("mp4 cannot write frame[%d]\n", res);
        m_bWriteFailed = true;
        return 0;
    }
    ++m_nFramesWritten;
    return 1;
}

void CMp4Writer::FreeOutput()
{
    if (m_pOutput) {
        if (m_bHeaderWritten && av_write_trailer(m_pOutput) < 0)
            m_bWriteFailed = true;
        if (!(m_pOutput->oformat->flags & AVFMT_NOFILE) && avio_closep(&m_pOutput->pb) < 0)
            m_bWriteFailed = true;
        avformat_free_context(m_pOutput);
        m_pOutput = nullptr;
    }
    avcodec_free_context(&m_pAudioCodec);
    m_bHeaderWritten = false;
    m_nVideoStream = -1;
}

void CMp4Writer::Close()
{
    FreeOutput();
    // Only a file this writer made is removed: the name may be someone else's before that.
    // Without its index (the disk cut it short) the file would not play.
    if (m_bFileCreated && (m_nFramesWritten == 0 || m_bWriteFailed))
        QFile::remove(m_strFileName);
    m_bFileCreated = false;
}

namespace {

// The raw demuxer hands its parser pieces of this size: its default of 1 KiB made reading and
// splitting the stream cost twice as much as writing it.
constexpr const char* kRawReadBytes = "1048576";

// The remux's input and output, released whatever happens.
struct RemuxContexts {
    AVFormatContext* input = nullptr;
    AVFormatContext* output = nullptr;
    AVPacket* packet = nullptr;
    bool outputCreated = false;

    ~RemuxContexts()
    {
        av_packet_free(&packet);
        closeOutput();
        avformat_close_input(&input);
    }

    void closeOutput()
    {
        if (!output)
            return;
        if (!(output->oformat->flags & AVFMT_NOFILE))
            avio_closep(&output->pb);
        avformat_free_context(output);
        output = nullptr;
    }
};

int openRemuxInput(RemuxContexts& contexts, const QByteArray& name)
{
    // The raw file holds what a device sent: it is read as raw H.264 and nothing else, so
    // that bytes which read as a playlist cannot make the demuxer open the files it names.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "raw_packet_size", kRawReadBytes, 0);
    const int res = avformat_open_input(&contexts.input, ("file:" + name).constData(),
                                        av_find_input_format("h264"), &options);
    av_dict_free(&options);
    return res;
}

// The next access unit of the raw stream (its one stream) into `packet`.
int readAccessUnit(AVFormatContext* input, AVPacket* packet)
{
    int res;
    do
        res = av_read_frame(input, packet);
    while (res == AVERROR(EAGAIN));
    return res;
}

// Reads up to the first access unit that can be decoded on its own, left in `contexts.packet`,
// and takes the stream's picture size, aspect and colour from it. What comes before such a
// unit cannot be shown and is not copied. The stream is not probed by decoding pictures: that
// took three times as long as copying the whole file.
int findFirstPicture(RemuxContexts& contexts, AVCodecParameters* parameters)
{
    for (;;) {
        const int res = readAccessUnit(contexts.input, contexts.packet);
        if (res == AVERROR_EOF)
            return AVERROR_INVALIDDATA;
        if (res < 0)
            return res;
        if (readH264StreamInfo(contexts.packet->data, contexts.packet->size, parameters))
            return 0;
        av_packet_unref(contexts.packet);
    }
}

int openRemuxOutput(RemuxContexts& contexts, const QByteArray& name)
{
    int res = avformat_alloc_output_context2(&contexts.output, nullptr, nullptr, name.constData());
    if (!contexts.output)
        return res < 0 ? res : AVERROR_UNKNOWN;
    AVStream* stream = avformat_new_stream(contexts.output, nullptr);
    if (!stream)
        return AVERROR(ENOMEM);
    // The MP4 index takes the parameter sets from the first unit, as the writer's files do.
    AVCodecParameters* parameters = stream->codecpar;
    parameters->codec_type = AVMEDIA_TYPE_VIDEO;
    parameters->codec_id = AV_CODEC_ID_H264;
    res = findFirstPicture(contexts, parameters);
    if (res < 0)
        return res;
    // The track's display size follows the stream's aspect.
    stream->sample_aspect_ratio = parameters->sample_aspect_ratio;
    if (!(contexts.output->oformat->flags & AVFMT_NOFILE)) {
        res = avio_open(&contexts.output->pb, name.constData(), AVIO_FLAG_WRITE);
        if (res < 0)
            return res;
        contexts.outputCreated = true;
    }
    return avformat_write_header(contexts.output, nullptr);
}

// Copies the access units from the first picture on. A raw stream has no times of its own: a
// packet's time is then the sum of the durations before it.
int copyPackets(RemuxContexts& contexts)
{
    const AVRational inputBase = contexts.input->streams[0]->time_base;
    const AVRational outputBase = contexts.output->streams[0]->time_base;
    const auto rounding = AVRounding(AV_ROUND_INF | AV_ROUND_PASS_MINMAX);
    AVPacket* packet = contexts.packet;
    int64_t written = 0;
    int64_t elapsed = 0;
    for (;;) {
        packet->duration = av_rescale_q_rnd(packet->duration, inputBase, outputBase, rounding);
        const int64_t time = packet->dts == AV_NOPTS_VALUE
                                 ? elapsed
                                 : av_rescale_q_rnd(packet->dts, inputBase, outputBase, rounding);
        packet->pts = packet->dts = nudge(time, written);
        elapsed += packet->duration;
        packet->stream_index = 0;
        packet->pos = -1;
        int res = av_interleaved_write_frame(contexts.output, packet);
        if (res < 0)
            return res;
        ++written;
        res = readAccessUnit(contexts.input, packet);
        if (res == AVERROR_EOF)
            return 0;
        if (res < 0)
            return res;
    }
}

} // namespace

int CMp4Writer::Remux(const QString& inputFileName, const QString& outputFileName)
{
    RemuxContexts contexts;
    contexts.packet = av_packet_alloc();
    int res = contexts.packet ? openRemuxInput(contexts, QFile::encodeName(inputFileName))
                              : AVERROR(ENOMEM);
    if (res >= 0)
        res = openRemuxOutput(contexts, QFile::encodeName(outputFileName));
    if (res >= 0) {
        res = copyPackets(contexts);
        const int trailer = av_write_trailer(contexts.output);
        if (res >= 0)
            res = trailer;
    }
    contexts.closeOutput();
    // Half a file would pass for the recording: a failed output goes.
    if (res < 0 && contexts.outputCreated)
        QFile::remove(outputFileName);
    return res;
}
