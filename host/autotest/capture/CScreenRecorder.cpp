#include "CScreenRecorder.h"

#include <chrono>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libavutil/fifo.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <QFileInfo>

#include "host/core/CLogWriter.h"

namespace {

CScreenRecorder* g_pScreenRecorder = nullptr;
std::atomic<long long> g_nCollectedFrames{0}; // frames captured since the process started

constexpr auto kStopWait = std::chrono::seconds(3);
// Opening the grabber reads the first pictures; far longer than that means it hangs.
constexpr auto kStartWait = std::chrono::seconds(10);

void log(const char* function, int level, const QString& message)
{
    CLogWriter::getInstance()->writeLog(
        message, QStringLiteral("CScreenRecorder::") + QLatin1String(function), level,
        LOG_FOLDER_AUTO);
}

void logProgress(const char* function, const QString& message)
{
    log(function, 0, message);
}

void logFailure(const char* function, const QString& message)
{
    log(function, 2, message);
}

// The X display to grab: the one this process shows its windows on.
QByteArray grabbedDisplay()
{
    const QByteArray display = qgetenv("DISPLAY");
    return display.isEmpty() ? QByteArray(":0.0") : display;
}

} // namespace

CScreenRecorder* CScreenRecorder::getInstance()
{
    if (!g_pScreenRecorder)
        g_pScreenRecorder = new CScreenRecorder;
    return g_pScreenRecorder;
}

void CScreenRecorder::destroyInstance()
{
    delete g_pScreenRecorder;
    g_pScreenRecorder = nullptr;
}

CScreenRecorder::~CScreenRecorder()
{
    if (m_nState == Recording)
        stopScreenRecord();
    if (m_recordThread.joinable())
        m_recordThread.join();
}

void CScreenRecorder::setRecordParams(const QVariantMap& params)
{
    m_strFilePath = params.value(QStringLiteral("filePath")).toString();
    m_nWidth = params.value(QStringLiteral("width")).toInt();
    m_nHeight = params.value(QStringLiteral("height")).toInt();
    m_nFps = params.value(QStringLiteral("fps"), 30).toInt();
}

bool CScreenRecorder::startScreenRecord()
{
    if (m_nState == Recording)
        return true;
    if (!m_bThreadsEnded) {
        // The contexts still belong to the previous recording's threads.
        logFailure("startScreenRecord", QStringLiteral("previous record still ending"));
        return false;
    }
    if (m_recordThread.joinable())
        m_recordThread.join();

    logProgress("startScreenRecord", QStringLiteral("start record"));
    m_bCaptureEnded = false;
    m_bEncoderGone = false;
    m_bOpened = false;
    m_bFinished = false;
    m_bFailed = false;
    m_nCapturedFrames = 0;
    m_nEncodedFrames = 0;
    m_bThreadsEnded = false;
    m_nState = Recording;
    m_recordThread = std::thread(&CScreenRecorder::ScreenRecordThreadProc, this);

    std::unique_lock<std::mutex> lock(m_finishMutex);
    const bool bSettled =
        m_finished.wait_for(lock, kStartWait, [this] { return m_bOpened || m_bFailed; });
    if (bSettled && m_bOpened)
        return true;
    lock.unlock();
    logFailure("startScreenRecord", QStringLiteral("record not started"));
    m_nState = Stopped;
    if (bSettled)
        m_recordThread.join(); // it failed to open and is ending
    // A grabber that still opens after this long ends by itself once it sees the stop.
    return false;
}

bool CScreenRecorder::stopScreenRecord()
{
    logProgress("stopScreenRecord", QStringLiteral("stop record"));
    if (m_nState.exchange(Stopped) != Recording)
        return false;
    std::unique_lock<std::mutex> lock(m_finishMutex);
    // A recording that already failed has nothing to wait for.
    m_finished.wait_for(lock, kStopWait, [this] { return m_bFinished || m_bFailed; });
    return m_bFinished;
}

void CScreenRecorder::finish(bool bSucceeded)
{
    {
        std::lock_guard<std::mutex> lock(m_finishMutex);
        (bSucceeded ? m_bFinished : m_bFailed) = true;
        // Set with the result, so that a start right after a stop finds the threads ended.
        m_bThreadsEnded = true;
    }
    m_finished.notify_all();
}

void CScreenRecorder::ScreenRecordThreadProc()
{
    avdevice_register_all();
    if (OpenVideo() < 0 || OpenOutput() < 0 || InitBuffer() < 0) {
        release();
        finish(false);
        return;
    }
    m_acquireThread = std::thread(&CScreenRecorder::ScreenAcquireThreadProc, this);
    {
        std::lock_guard<std::mutex> lock(m_finishMutex);
        m_bOpened = true;
    }
    m_finished.notify_all();

    int64_t pts = 0;
    bool bStopping = false;
    for (;;) {
        if (m_nState == Stopped)
            bStopping = true;
        {
            std::unique_lock<std::mutex> lock(m_queueMutex);
            const bool bFrameQueued = av_fifo_can_read(m_pFifo) >= 1;
            if (bStopping && !bFrameQueued && m_bCaptureEnded)
                break;
            m_frameAvailable.wait(
                lock, [this] { return av_fifo_can_read(m_pFifo) >= 1 || m_bCaptureEnded; });
            if (av_fifo_can_read(m_pFifo) < 1)
                continue;
            av_fifo_read(m_pFifo, m_pEncodeBuffer, 1);
        }
        m_spaceAvailable.notify_one();
        if (!encodeQueuedFrame(pts++)) {
            abortCapture();
            release();
            finish(false);
            return;
        }
    }

    m_acquireThread.join();
    FlushEncoder();
    av_write_trailer(m_pOutputCtx);
    release();
    logProgress("ScreenRecordThreadProc", QStringLiteral("parent thread exit"));
    finish(true);
}

bool CScreenRecorder::encodeQueuedFrame(int64_t pts)
{
    m_pEncodeFrame->pts = pts;
    m_pEncodeFrame->format = AV_PIX_FMT_YUV420P;
    m_pEncodeFrame->width = m_nWidth;
    m_pEncodeFrame->height = m_nHeight;
    const int ret = avcodec_send_frame(m_pEncoderCtx, m_pEncodeFrame);
    if (ret < 0) {
        logFailure("ScreenRecordThreadProc",
                   QStringLiteral("video avcodec_send_frame failed, ret: %1").arg(ret));
        return true;
    }
    ++m_nEncodedFrames;
    return writePackets("ScreenRecordThreadProc", "video avcodec_receive_packet failed, ret: %1");
}

// Writes every packet the encoder has ready; false when the encoder failed.
bool CScreenRecorder::writePackets(const char* function, const char* failureFormat)
{
    AVPacket* packet = av_packet_alloc();
    bool bOk = true;
    for (;;) {
        const int ret = avcodec_receive_packet(m_pEncoderCtx, packet);
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
            break;
        if (ret < 0) {
            logFailure(function, QString::fromLatin1(failureFormat).arg(ret));
            bOk = false;
            break;
        }
        packet->stream_index = m_nOutputIndex;
        av_packet_rescale_ts(packet, m_pEncoderCtx->time_base,
                             m_pOutputCtx->streams[m_nOutputIndex]->time_base);
        const int written = av_interleaved_write_frame(m_pOutputCtx, packet);
        if (written < 0)
            logFailure(
                function,
                QStringLiteral("video av_interleaved_write_frame failed, ret: %1").arg(written));
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    return bOk;
}

void CScreenRecorder::abortCapture()
{
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_bEncoderGone = true;
    }
    m_spaceAvailable.notify_all();
    m_acquireThread.join();
}

void CScreenRecorder::ScreenAcquireThreadProc()
{
    AVFrame* pDecoded = av_frame_alloc();
    AVFrame* pScaled = av_frame_alloc();
    uint8_t* pScaledBuffer = static_cast<uint8_t*>(av_malloc(size_t(m_nFrameSize)));
    av_image_fill_arrays(pScaled->data, pScaled->linesize, pScaledBuffer, AV_PIX_FMT_YUV420P,
                         m_nWidth, m_nHeight, 1);
    AVPacket* packet = av_packet_alloc();

    auto encoderGone = [this] {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        return m_bEncoderGone;
    };
    while (m_nState != Stopped && !encoderGone()) {
        if (av_read_frame(m_pInputCtx, packet) < 0) {
            logFailure("ScreenAcquireThreadProc", QStringLiteral("video av_read_frame < 0"));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        if (packet->stream_index != m_nVideoIndex) {
            logFailure("ScreenAcquireThreadProc",
                       QStringLiteral("not a video packet from video input"));
            av_packet_unref(packet);
            continue;
        }
        int ret = avcodec_send_packet(m_pDecoderCtx, packet);
        if (ret < 0) {
            logFailure("ScreenAcquireThreadProc",
                       QStringLiteral("avcodec_send_packet failed, ret: %1").arg(ret));
        } else if ((ret = avcodec_receive_frame(m_pDecoderCtx, pDecoded)) < 0) {
            logFailure("ScreenAcquireThreadProc",
                       QStringLiteral("avcodec_receive_frame failed, ret: %1").arg(ret));
        } else {
            queueFrame(pDecoded, pScaled);
        }
        av_packet_unref(packet);
    }

    FlushDecoder(pDecoded, pScaled);
    av_packet_free(&packet);
    av_free(pScaledBuffer);
    av_frame_free(&pScaled);
    av_frame_free(&pDecoded);
    logProgress("ScreenAcquireThreadProc", QStringLiteral("screen record thread exit"));
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_bCaptureEnded = true;
    }
    m_frameAvailable.notify_all();
}

void CScreenRecorder::queueFrame(AVFrame* pDecoded, AVFrame* pScaled)
{
    ++g_nCollectedFrames;
    sws_scale(m_pSwsCtx, pDecoded->data, pDecoded->linesize, 0, pDecoded->height, pScaled->data,
              pScaled->linesize);
    av_frame_unref(pDecoded);
    {
        std::unique_lock<std::mutex> lock(m_queueMutex);
        m_spaceAvailable.wait(lock,
                              [this] { return av_fifo_can_write(m_pFifo) >= 1 || m_bEncoderGone; });
        if (m_bEncoderGone)
            return;
        // The scaled picture's planes lie one after the other in one buffer: Y, U, V.
        av_fifo_write(m_pFifo, pScaled->data[0], 1);
        ++m_nCapturedFrames;
    }
    m_frameAvailable.notify_one();
}

int CScreenRecorder::OpenVideo()
{
    const char* function = "OpenVideo";
    const AVInputFormat* inputFormat = av_find_input_format("x11grab");
    AVDictionary* options = nullptr;
    av_dict_set(&options, "framerate", QByteArray::number(m_nFps).constData(), 0);
    const int opened =
        avformat_open_input(&m_pInputCtx, grabbedDisplay().constData(), inputFormat, &options);
    av_dict_free(&options);
    if (!inputFormat || opened != 0) {
        logFailure(function, QStringLiteral("Cant not open video input stream"));
        return -1;
    }
    if (avformat_find_stream_info(m_pInputCtx, nullptr) < 0) {
        logFailure(function, QStringLiteral("Couldn't find stream information"));
        return -1;
    }
    for (unsigned i = 0; i < m_pInputCtx->nb_streams; ++i) {
        if (m_pInputCtx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            m_nVideoIndex = int(i);
            break;
        }
    }
    if (m_nVideoIndex < 0) {
        logFailure(function, QStringLiteral("Couldn't find stream information"));
        return -1;
    }
    const AVCodecParameters* parameters = m_pInputCtx->streams[m_nVideoIndex]->codecpar;
    const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id);
    if (!decoder) {
        logFailure(function, QStringLiteral("avcodec_find_decoder failed"));
        return -1;
    }
    m_pDecoderCtx = avcodec_alloc_context3(decoder);
    const int copied = avcodec_parameters_to_context(m_pDecoderCtx, parameters);
    if (copied < 0) {
        logFailure(function,
                   QStringLiteral("Video avcodec_parameters_to_context failed,error code: %1")
                       .arg(copied));
        return -1;
    }
    if (avcodec_open2(m_pDecoderCtx, decoder, nullptr) < 0) {
        logFailure(function, QStringLiteral("avcodec_open2 failed"));
        return -1;
    }
    m_pSwsCtx = sws_getContext(m_pDecoderCtx->width, m_pDecoderCtx->height, m_pDecoderCtx->pix_fmt,
                               m_nWidth, m_nHeight, AV_PIX_FMT_YUV420P, SWS_FAST_BILINEAR, nullptr,
                               nullptr, nullptr);
    return m_pSwsCtx ? 0 : -1;
}

int CScreenRecorder::OpenOutput()
{
    const char* function = "OpenOutput";
    const QByteArray path = m_strFilePath.toUtf8();
    if (avformat_alloc_output_context2(&m_pOutputCtx, nullptr, nullptr, path.constData()) < 0 ||
        !m_pOutputCtx) {
        logFailure(function, QStringLiteral("avformat_alloc_output_context2 failed"));
        return -1;
    }
    AVStream* stream = avformat_new_stream(m_pOutputCtx, nullptr);
    if (!stream) {
        logFailure(function, QStringLiteral("can not new stream for output"));
        return -1;
    }
    m_nOutputIndex = stream->index;
    stream->time_base = AVRational{1, m_nFps};
    m_pEncoderCtx = avcodec_alloc_context3(nullptr);
    if (!m_pEncoderCtx) {
        logFailure(function, QStringLiteral("avcodec_alloc_context3 failed"));
        return -1;
    }
    setEncoderParams(m_pEncoderCtx, &m_pOptions);
    const AVCodec* encoder = avcodec_find_encoder(m_pEncoderCtx->codec_id);
    if (!encoder) {
        logFailure(function,
                   QStringLiteral("Can not find the encoder, id: %1").arg(m_pEncoderCtx->codec_id));
        return -1;
    }
    stream->codecpar->codec_tag = 0;
    m_pEncoderCtx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const int opened = avcodec_open2(m_pEncoderCtx, encoder, &m_pOptions);
    if (opened < 0) {
        logFailure(function, QStringLiteral("Can not open encoder id: %1, error code: %2")
                                 .arg(m_pEncoderCtx->codec_id)
                                 .arg(opened));
        return -1;
    }
    const int copied = avcodec_parameters_from_context(stream->codecpar, m_pEncoderCtx);
    if (copied < 0) {
        logFailure(
            function,
            QStringLiteral("Output avcodec_parameters_from_context,error code: %1").arg(copied));
        return -1;
    }
    if (!(m_pOutputCtx->oformat->flags & AVFMT_NOFILE) &&
        avio_open(&m_pOutputCtx->pb, path.constData(), AVIO_FLAG_WRITE) < 0) {
        logFailure(function, QStringLiteral("avio_open failed"));
        return -1;
    }
    if (avformat_write_header(m_pOutputCtx, nullptr) < 0) {
        logFailure(function, QStringLiteral("avformat_write_header failed"));
        return -1;
    }
    return 0;
}

void CScreenRecorder::setEncoderParams(AVCodecContext* pCodecCtx, AVDictionary** options) const
{
    pCodecCtx->codec_type = AVMEDIA_TYPE_VIDEO;
    pCodecCtx->width = m_nWidth;
    pCodecCtx->height = m_nHeight;
    pCodecCtx->time_base = AVRational{1, m_nFps};
    pCodecCtx->pix_fmt = AV_PIX_FMT_YUV420P;

    const QString suffix = QFileInfo(m_strFilePath).suffix().toLower();
    if (suffix == QLatin1String("mp4") || suffix == QLatin1String("mkv") ||
        suffix == QLatin1String("mov")) {
        pCodecCtx->codec_id = AV_CODEC_ID_H264;
        pCodecCtx->bit_rate = 1000000;
        pCodecCtx->rc_max_rate = 1000000;
        pCodecCtx->rc_buffer_size = 500000;
        pCodecCtx->gop_size = 30;
        pCodecCtx->max_b_frames = 3;
        pCodecCtx->qmin = 10;
        pCodecCtx->qmax = 31;
        pCodecCtx->max_qdiff = 4;
        pCodecCtx->me_range = 16;
        pCodecCtx->qcompress = 0.6f;
        av_dict_set(options, "profile", "high", 0);
        av_dict_set(options, "preset", "ultrafast", 0);
        av_dict_set(options, "threads", "0", 0);
        av_dict_set(options, "crf", "26", 0);
        av_dict_set(options, "tune", "zerolatency", 0);
        return;
    }
    if (suffix == QLatin1String("wmv"))
        pCodecCtx->codec_id = AV_CODEC_ID_MSMPEG4V3;
    else if (suffix == QLatin1String("flv"))
        pCodecCtx->codec_id = AV_CODEC_ID_FLV1;
    else
        pCodecCtx->codec_id = AV_CODEC_ID_MPEG4;
    pCodecCtx->bit_rate = 4096000;
}

int CScreenRecorder::InitBuffer()
{
    m_nFrameSize = av_image_get_buffer_size(AV_PIX_FMT_YUV420P, m_nWidth, m_nHeight, 1);
    m_pEncodeFrame = av_frame_alloc();
    m_pEncodeBuffer = static_cast<uint8_t*>(av_malloc(size_t(m_nFrameSize)));
    if (!m_pEncodeFrame || !m_pEncodeBuffer)
        return -1;
    av_image_fill_arrays(m_pEncodeFrame->data, m_pEncodeFrame->linesize, m_pEncodeBuffer,
                         AV_PIX_FMT_YUV420P, m_nWidth, m_nHeight, 1);
    m_pFifo = av_fifo_alloc2(kQueueFrames, size_t(m_nFrameSize), 0);
    if (!m_pFifo) {
        logFailure("InitBuffer", QStringLiteral("av_fifo_alloc_array failed"));
        return -1;
    }
    return 0;
}

void CScreenRecorder::FlushDecoder(AVFrame* pDecoded, AVFrame* pScaled)
{
    const char* function = "FlushDecoder";
    const int sent = avcodec_send_packet(m_pDecoderCtx, nullptr);
    logProgress(function, QStringLiteral("flush avcodec_send_packet, ret: %1").arg(sent));
    for (;;) {
        const int ret = avcodec_receive_frame(m_pDecoderCtx, pDecoded);
        if (ret == AVERROR(EAGAIN)) {
            // A drained decoder answers the end next; nothing more can arrive.
            logProgress(function, QStringLiteral("flush EAGAIN avcodec_receive_frame"));
            break;
        }
        if (ret == AVERROR_EOF) {
            logProgress(function, QStringLiteral("flush video decoder finished"));
            break;
        }
        if (ret < 0) {
            logFailure(function,
                       QStringLiteral("flush video avcodec_receive_frame error, ret: %1").arg(ret));
            break;
        }
        queueFrame(pDecoded, pScaled);
    }
    logProgress(function, QStringLiteral("collect frame count: %1").arg(g_nCollectedFrames));
}

void CScreenRecorder::FlushEncoder()
{
    const char* function = "FlushEncoder";
    const int sent = avcodec_send_frame(m_pEncoderCtx, nullptr);
    logProgress(function, QStringLiteral("avcodec_send_frame ret: %1").arg(sent));
    writePackets(function, "video avcodec_receive_packet failed, ret:%1");
    logProgress(function, QStringLiteral("flush video encoder finished"));
}

void CScreenRecorder::release()
{
    av_frame_free(&m_pEncodeFrame);
    av_freep(&m_pEncodeBuffer);
    avcodec_free_context(&m_pDecoderCtx);
    avcodec_free_context(&m_pEncoderCtx);
    av_dict_free(&m_pOptions);
    if (m_pFifo)
        av_fifo_freep2(&m_pFifo);
    sws_freeContext(m_pSwsCtx);
    m_pSwsCtx = nullptr;
    avformat_close_input(&m_pInputCtx);
    if (m_pOutputCtx) {
        if (!(m_pOutputCtx->oformat->flags & AVFMT_NOFILE))
            avio_closep(&m_pOutputCtx->pb);
        avformat_free_context(m_pOutputCtx);
        m_pOutputCtx = nullptr;
    }
    m_nVideoIndex = -1;
    m_nOutputIndex = -1;
}
