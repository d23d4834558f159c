/*
 * Runs one FFmpeg screen recording on two threads of its own. begin() detaches an encoder thread
 * that keeps the object alive through shared_from_this(); it opens the X display grab, the output
 * file and the frame queue, then starts a capture thread. The capture thread reads, decodes and
 * scales frames into a bounded FIFO guarded by m_queueMutex, and the encoder thread pops, encodes
 * and writes them. stop() and abandon() only raise flags that both loops poll. end() records the
 * final phase under m_phaseMutex, removes a file that is not kept, wakes waitEnded() and gives the
 * pending results.
 */
#include "ScreenRecording.h"

#include <chrono>

#include <fcntl.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libavutil/fifo.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <QFile>
#include <QFileInfo>

#include "common/WriteTarget.h"
#include "host/core/CLogWriter.h"

namespace {

// Shared by every recording in the process, so the count FlushDecoder logs is a running total, not
// this recording's frames.
std::atomic<long long> g_nCollectedFrames{0}; // frames captured since the process started

// Prefixes the method name with "CScreenRecorder::" and writes to LOG_FOLDER_AUTO; level 0 is used
// for progress and 2 for failures.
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

// Opening and Open are the only live phases; OpenFailed, Complete and Failed all count as ended
// for waitEnded() and stop().
bool hasEnded(ScreenRecording::Phase phase)
{
    return phase != ScreenRecording::Phase::Opening && phase != ScreenRecording::Phase::Open;
}

} // namespace

ScreenRecording::ScreenRecording(ScreenRecordParams params) : m_params(std::move(params)) {}

// release() nulls or checks every pointer it frees, so running it again after the encoder thread
// already released frees nothing twice.
ScreenRecording::~ScreenRecording()
{
    release();
}

// The object must already be owned by a shared_ptr, since the thread's lambda takes
// shared_from_this(). m_opened is stored before the thread exists, so the thread always finds it.
void ScreenRecording::begin(std::shared_ptr<OneShotResult> opened)
{
    {
        std::lock_guard<std::mutex> lock(m_phaseMutex);
        m_opened = std::move(opened);
    }
    m_bHoldsDisplay = true;
    std::thread([self = shared_from_this()] { self->ScreenRecordThreadProc(); }).detach();
}

// Storing `ended` and reading the phase under one lock means either end() sees m_ended or this
// call sees an ended phase; when both give, OneShotResult counts only the first. A null `ended`,
// as from abandon(), only raises m_bStop.
void ScreenRecording::stop(std::shared_ptr<OneShotResult> ended)
{
    Phase phase;
    {
        std::lock_guard<std::mutex> lock(m_phaseMutex);
        if (ended)
            m_ended = ended;
        phase = m_phase;
    }
    m_bStop = true;
    if (ended && hasEnded(phase))
        ended->give(phase == Phase::Complete);
}

// m_bAbandoned is raised first so the encoder thread's final step turns even a fully written file
// into Failed. Giving `opened` false here answers the caller now even if the display open hangs; a
// later give(true) from the thread then counts for nothing.
void ScreenRecording::abandon()
{
    m_bAbandoned = true;
    std::shared_ptr<OneShotResult> opened;
    {
        std::lock_guard<std::mutex> lock(m_phaseMutex);
        opened = m_opened;
    }
    stop(nullptr);
    if (opened)
        opened->give(false);
}

ScreenRecording::Phase ScreenRecording::phase() const
{
    std::lock_guard<std::mutex> lock(m_phaseMutex);
    return m_phase;
}

// Returns false on timeout while the phase is still Opening or Open; the predicate also covers
// spurious wakeups.
bool ScreenRecording::waitEnded(int ms)
{
    std::unique_lock<std::mutex> lock(m_phaseMutex);
    return m_phaseChanged.wait_for(lock, std::chrono::milliseconds(ms),
                                   [this] { return hasEnded(m_phase); });
}

// The file is removed, and the phase set, before waiters are woken, so anyone woken by waitEnded()
// sees the file already gone.
void ScreenRecording::end(Phase phase)
{
    std::shared_ptr<OneShotResult> opened;
    std::shared_ptr<OneShotResult> ended;
    {
        std::lock_guard<std::mutex> lock(m_phaseMutex);
        opened = m_opened;
        ended = m_ended;
        // An incomplete file is no recording; nor is one whose stop was answered as failed
        // when its time limit passed: the page was told there is none.
        const bool bKept = phase == Phase::Complete && (!ended || ended->give(true));
        if (!bKept && m_bFileOpened)
            QFile::remove(m_params.filePath);
        m_phase = phase;
    }
    m_phaseChanged.notify_all();
    if (opened)
        opened->give(false); // only when the recording never opened: it counts once
    // For Complete this was already given inside the lock and is ignored; for any other phase it
    // gives false.
    if (ended)
        ended->give(phase == Phase::Complete);
}

// Each step is tried only after the previous one returned 0. A stop arriving between steps is
// caught by the second m_bStop check.
void ScreenRecording::ScreenRecordThreadProc()
{
    avdevice_register_all();
    // A display that hangs keeps this thread in its open; the recording is then left behind.
    const bool bOpened = OpenVideo() == 0 && !m_bStop && OpenOutput() == 0 && InitBuffer() == 0;
    // release() frees whatever was partly opened; if OpenOutput already created the file, end()
    // removes it because OpenFailed is never kept.
    if (!bOpened || m_bStop) {
        release();
        end(Phase::OpenFailed);
        return;
    }
    // Started only once every context and the FIFO exist; this thread joins it on both exit paths,
    // here at the end or through abortCapture().
    m_acquireThread = std::thread(&ScreenRecording::ScreenAcquireThreadProc, this);
    std::shared_ptr<OneShotResult> opened;
    {
        std::lock_guard<std::mutex> lock(m_phaseMutex);
        m_phase = Phase::Open;
        opened = m_opened;
    }
    m_phaseChanged.notify_all();
    if (opened)
        opened->give(true);

    // Stamps count encoded frames in the encoder's 1/fps time base: at fps 30, frame 45 gets pts
    // 45, which is 1.5 s. The timeline follows frames, not wall time.
    int64_t pts = 0;
    bool bStopping = false;
    // The stop is latched, and the loop leaves only when stopping, the queue is empty and capture
    // has ended. That way every frame queued before the stop, including those FlushDecoder adds,
    // is encoded.
    for (;;) {
        if (m_bStop)
            bStopping = true;
        {
            std::unique_lock<std::mutex> lock(m_queueMutex);
            const bool bFrameQueued = av_fifo_can_read(m_pFifo) >= 1;
            if (bStopping && !bFrameQueued && m_bCaptureEnded)
                break;
            m_frameAvailable.wait(
                lock, [this] { return av_fifo_can_read(m_pFifo) >= 1 || m_bCaptureEnded; });
            // Woken by the end of capture with nothing queued: go round to recheck the exit
            // condition.
            if (av_fifo_can_read(m_pFifo) < 1)
                continue;
            // Copies one whole frame of m_nFrameSize bytes into m_pEncodeBuffer, which
            // m_pEncodeFrame's planes point into. The lock is dropped before encoding so capture
            // can keep queueing.
            av_fifo_read(m_pFifo, m_pEncodeBuffer, 1);
        }
        // Wakes a capture thread blocked in queueFrame on a full FIFO.
        m_spaceAvailable.notify_one();
        // abortCapture() must come first: the capture thread may be blocked on a full queue, and
        // it has to be joined before release() frees the FIFO and contexts it uses.
        if (!encodeQueuedFrame(pts++)) {
            abortCapture();
            release();
            end(Phase::Failed);
            return;
        }
    }

    // Capture must be finished before the encoder is drained, or frames queued later would never
    // be encoded.
    m_acquireThread.join();
    bool bWritten = FlushEncoder();
    const int trailer = av_write_trailer(m_pOutputCtx);
    if (trailer < 0) {
        logFailure("ScreenRecordThreadProc",
                   QStringLiteral("av_write_trailer failed, ret: %1").arg(trailer));
        bWritten = false;
    }
    // release() runs even after an earlier failure, and its close result is combined with the
    // rest.
    bWritten = release() && bWritten;
    logProgress("ScreenRecordThreadProc", QStringLiteral("parent thread exit"));
    // An abandoned recording ends Failed even when written whole, so end() removes its file.
    end(bWritten && !m_bAbandoned ? Phase::Complete : Phase::Failed);
}

bool ScreenRecording::encodeQueuedFrame(int64_t pts)
{
    // Frame fields are set again each time; its data planes already point into m_pEncodeBuffer,
    // filled just before.
    m_pEncodeFrame->pts = pts;
    m_pEncodeFrame->format = AV_PIX_FMT_YUV420P;
    m_pEncodeFrame->width = m_params.width;
    m_pEncodeFrame->height = m_params.height;
    const int ret = avcodec_send_frame(m_pEncoderCtx, m_pEncodeFrame);
    if (ret < 0) {
        logFailure("ScreenRecordThreadProc",
                   QStringLiteral("video avcodec_send_frame failed, ret: %1").arg(ret));
        return true;
    }
    // Counts frames the encoder accepted, not packets written.
    ++m_nEncodedFrames;
    return writePackets("ScreenRecordThreadProc", "video avcodec_receive_packet failed, ret: %1");
}

// Writes every packet the encoder has ready; false when the encoder failed or a packet could
// not be written (a full disk): the file can then no longer become whole.
bool ScreenRecording::writePackets(const char* function, const char* failureFormat)
{
    AVPacket* packet = av_packet_alloc();
    bool bOk = true;
    while (bOk) {
        const int ret = avcodec_receive_packet(m_pEncoderCtx, packet);
        // EAGAIN (the encoder wants more input) and EOF (fully drained after a flush) both end the
        // loop with success.
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
            break;
        if (ret < 0) {
            logFailure(function, QString::fromLatin1(failureFormat).arg(ret));
            bOk = false;
            break;
        }
        packet->stream_index = m_nOutputIndex;
        // The muxer may change the stream's time base when it writes the header, so packets are
        // converted from the encoder's 1/fps base.
        av_packet_rescale_ts(packet, m_pEncoderCtx->time_base,
                             m_pOutputCtx->streams[m_nOutputIndex]->time_base);
        const int written = av_interleaved_write_frame(m_pOutputCtx, packet);
        if (written < 0) {
            logFailure(
                function,
                QStringLiteral("video av_interleaved_write_frame failed, ret: %1").arg(written));
            bOk = false;
        }
        // Runs after a failed write too; the loop then ends because bOk is false.
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    return bOk;
}

// The flag is set under m_queueMutex so a capture thread waiting in queueFrame sees it in its
// predicate. The join also waits for the capture thread's FlushDecoder, whose queueFrame calls
// return at once.
void ScreenRecording::abortCapture()
{
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_bEncoderGone = true;
    }
    m_spaceAvailable.notify_all();
    m_acquireThread.join();
}

void ScreenRecording::ScreenAcquireThreadProc()
{
    AVFrame* pDecoded = av_frame_alloc();
    AVFrame* pScaled = av_frame_alloc();
    // pScaled's three planes lie in this single buffer of m_nFrameSize bytes, so queueFrame can
    // push them as one FIFO element.
    uint8_t* pScaledBuffer = static_cast<uint8_t*>(av_malloc(size_t(m_nFrameSize)));
    av_image_fill_arrays(pScaled->data, pScaled->linesize, pScaledBuffer, AV_PIX_FMT_YUV420P,
                         m_params.width, m_params.height, 1);
    AVPacket* packet = av_packet_alloc();

    auto encoderGone = [this] {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        return m_bEncoderGone;
    };
    // Both conditions are checked once per packet, so a stop is only noticed after av_read_frame
    // returns; a read that hangs holds this thread.
    while (!m_bStop && !encoderGone()) {
        if (av_read_frame(m_pInputCtx, packet) < 0) {
            logFailure("ScreenAcquireThreadProc", QStringLiteral("video av_read_frame < 0"));
            // A read error does not end capture; it is retried after 10 ms until a stop or an
            // encoder failure.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        if (packet->stream_index != m_nVideoIndex) {
            logFailure("ScreenAcquireThreadProc",
                       QStringLiteral("not a video packet from video input"));
            av_packet_unref(packet);
            continue;
        }
        // Only one frame is taken per packet sent; the flush after the loop collects any frames
        // the decoder still holds.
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
        // Set after the flush, under the queue lock, so the encoder loop reads it together with
        // the queue's fill level.
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_bCaptureEnded = true;
    }
    m_frameAvailable.notify_all();
}

// Scaling happens outside the lock. The wait blocks while all kQueueFrames (30) slots are full, so
// capture is paced by the encoder. A frame decoded after the encoder gave up is counted in
// g_nCollectedFrames but never queued or counted in m_nCapturedFrames.
void ScreenRecording::queueFrame(AVFrame* pDecoded, AVFrame* pScaled)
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

int ScreenRecording::OpenVideo()
{
    const char* function = "OpenVideo";
    // x11grab takes the display string as its URL; the framerate option sets how often it grabs.
    const AVInputFormat* inputFormat = av_find_input_format("x11grab");
    AVDictionary* options = nullptr;
    av_dict_set(&options, "framerate", QByteArray::number(m_params.fps).constData(), 0);
    const int opened =
        avformat_open_input(&m_pInputCtx, m_params.display.constData(), inputFormat, &options);
    av_dict_free(&options);
    if (!inputFormat || opened != 0) {
        logFailure(function, QStringLiteral("Cant not open video input stream"));
        return -1;
    }
    if (avformat_find_stream_info(m_pInputCtx, nullptr) < 0) {
        logFailure(function, QStringLiteral("Couldn't find stream information"));
        return -1;
    }
    // The first video stream is used.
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
    // Converts from the display's own size and pixel format to the requested size in YUV 4:2:0.
    m_pSwsCtx = sws_getContext(m_pDecoderCtx->width, m_pDecoderCtx->height, m_pDecoderCtx->pix_fmt,
                               m_params.width, m_params.height, AV_PIX_FMT_YUV420P,
                               SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
    return m_pSwsCtx ? 0 : -1;
}

// Returns 0 or -1. On -1, partly built contexts are left for release() to free.
int ScreenRecording::OpenOutput()
{
    const char* function = "OpenOutput";
    const QByteArray path = m_params.filePath.toUtf8();
    // The container format is guessed from the path's suffix, the same suffix setEncoderParams
    // uses to pick the codec.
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
    stream->time_base = AVRational{1, m_params.fps};
    m_pEncoderCtx = avcodec_alloc_context3(nullptr);
    if (!m_pEncoderCtx) {
        logFailure(function, QStringLiteral("avcodec_alloc_context3 failed"));
        return -1;
    }
    setEncoderParams(m_params, m_pEncoderCtx, &m_pOptions);
    const AVCodec* encoder = avcodec_find_encoder(m_pEncoderCtx->codec_id);
    if (!encoder) {
        logFailure(function,
                   QStringLiteral("Can not find the encoder, id: %1").arg(m_pEncoderCtx->codec_id));
        return -1;
    }
    stream->codecpar->codec_tag = 0;
    // Set before avcodec_open2 so the codec's extradata goes into the container header.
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
    if (!(m_pOutputCtx->oformat->flags & AVFMT_NOFILE) && !openOutputFile()) {
        logFailure(function, QStringLiteral("avio_open failed"));
        return -1;
    }
    // Set once the file exists but before the header is written, so a header failure still leads
    // end() to remove it.
    m_bFileOpened = true;
    if (avformat_write_header(m_pOutputCtx, nullptr) < 0) {
        logFailure(function, QStringLiteral("avformat_write_header failed"));
        return -1;
    }
    return 0;
}

bool ScreenRecording::openOutputFile()
{
    // The file is opened here, as a regular file of the case folder, and FFmpeg writes that very
    // file through its descriptor's name: a link or a pipe put there first is refused.
    const int fd = openWriteTargetFd(m_params.filePath, O_WRONLY | O_TRUNC);
    if (fd < 0)
        return false;
    // Opening /proc/self/fd/N on Linux reopens the very file behind that descriptor, so avio holds
    // its own descriptor and ours can be closed right away.
    const QByteArray own = QByteArray("/proc/self/fd/") + QByteArray::number(fd);
    const bool opened = avio_open(&m_pOutputCtx->pb, own.constData(), AVIO_FLAG_WRITE) >= 0;
    ::close(fd);
    return opened;
}

void ScreenRecording::setEncoderParams(const ScreenRecordParams& params, AVCodecContext* pCodecCtx,
                                       AVDictionary** options)
{
    pCodecCtx->codec_type = AVMEDIA_TYPE_VIDEO;
    pCodecCtx->width = params.width;
    pCodecCtx->height = params.height;
    pCodecCtx->time_base = AVRational{1, params.fps};
    pCodecCtx->pix_fmt = AV_PIX_FMT_YUV420P;

    // Examples: "clip.MP4" becomes "mp4" and selects H.264 at 1 Mb/s with profile, preset, crf and
    // tune options; "a.wmv" selects MSMPEG4v3; "a.flv" selects FLV1; any other suffix, or none,
    // selects MPEG-4 at 4096000 b/s. The options take effect when the dictionary is passed to
    // avcodec_open2.
    const QString suffix = QFileInfo(params.filePath).suffix().toLower();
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

int ScreenRecording::InitBuffer()
{
    // With alignment 1: at 1920x1080, YUV 4:2:0 takes 1920*1080*1.5 = 3110400 bytes per frame, so
    // the 30-slot FIFO holds about 93 MB.
    m_nFrameSize = av_image_get_buffer_size(AV_PIX_FMT_YUV420P, m_params.width, m_params.height, 1);
    m_pEncodeFrame = av_frame_alloc();
    m_pEncodeBuffer = static_cast<uint8_t*>(av_malloc(size_t(m_nFrameSize)));
    if (!m_pEncodeFrame || !m_pEncodeBuffer)
        return -1;
    av_image_fill_arrays(m_pEncodeFrame->data, m_pEncodeFrame->linesize, m_pEncodeBuffer,
                         AV_PIX_FMT_YUV420P, m_params.width, m_params.height, 1);
    m_pFifo = av_fifo_alloc2(kQueueFrames, size_t(m_nFrameSize), 0);
    if (!m_pFifo) {
        logFailure("InitBuffer", QStringLiteral("av_fifo_alloc_array failed"));
        return -1;
    }
    return 0;
}

void ScreenRecording::FlushDecoder(AVFrame* pDecoded, AVFrame* pScaled)
{
    const char* function = "FlushDecoder";
    // A null packet puts the decoder into draining; the frames it still holds are queued through
    // queueFrame, which can still block until the encoder thread makes room.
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

bool ScreenRecording::FlushEncoder()
{
    const char* function = "FlushEncoder";
    // A null frame starts draining; writePackets then writes delayed frames (such as B-frames)
    // until EOF.
    const int sent = avcodec_send_frame(m_pEncoderCtx, nullptr);
    logProgress(function, QStringLiteral("avcodec_send_frame ret: %1").arg(sent));
    const bool bWritten = writePackets(function, "video avcodec_receive_packet failed, ret:%1");
    logProgress(function, QStringLiteral("flush video encoder finished"));
    return bWritten;
}

// Frees everything; false when the file could not be closed whole.
bool ScreenRecording::release()
{
    bool bClosed = true;
    // Every free here nulls its pointer, or the pointer is checked or reset by hand, so the
    // destructor can call this again safely.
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
    m_bHoldsDisplay = false;
    if (m_pOutputCtx) {
        if (!(m_pOutputCtx->oformat->flags & AVFMT_NOFILE) && m_pOutputCtx->pb) {
            avio_flush(m_pOutputCtx->pb);
            // pb->error keeps a write error from earlier writes or the flush; the close result is
            // ANDed in so neither failure is lost.
            bClosed = m_pOutputCtx->pb->error == 0;
            bClosed = avio_closep(&m_pOutputCtx->pb) == 0 && bClosed;
        }
        avformat_free_context(m_pOutputCtx);
        m_pOutputCtx = nullptr;
    }
    // Reset so a later open starts from "no stream found".
    m_nVideoIndex = -1;
    m_nOutputIndex = -1;
    return bClosed;
}
