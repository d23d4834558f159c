/*
 * Runs one port: control calls from any thread change shared play state under m_mutex and wake the
 * port's thread, and that thread in run() reads frames from the file or the stream buffer, records
 * and plays audio, decodes video and paces or drops pictures before handing them to the window
 * presenter. m_mutex guards the play state, m_displayMutex the presenter and scaler, and
 * m_recordMutex the recorder. In the code shown, m_mutex and m_displayMutex are taken one after
 * the other and never nested. m_nGeneration grows with each control change so that a pacing wait
 * sees it and ends early.
 */
#include "PictorPort.h"

#include <cmath>

extern "C" {
#include <libavutil/frame.h>
}

#include "G711.h"
#include "WindowPresenter.h"

namespace {

constexpr int kMaxSpeedStep = 4; // 1/16 to 16 times
// Caps how many stepForward calls can queue up while the thread has not yet shown their pictures.
constexpr int kMaxPendingSteps = 100;
constexpr int kBalancedPictures = 2; // lag the balanced video mode allows
// Only frame times for the latest this many indexes are kept, so timeOf returns 0 for older
// pictures.
constexpr int64_t kFrameTimesKept = 512;
constexpr int kMaxDisplayPictures = 50;
// Weight of the newest picture in the running average of picture size that isPaced uses to
// estimate lag in pictures.
constexpr double kAverageWeight = 0.1;
constexpr int kAssumedFrameRate = 25; // of a stream that gives none
// Upper bound on the whole wait of input() in file stream mode while paused; the deadline is
// computed once, not per wakeup.
constexpr std::chrono::milliseconds kPausedInputWait{1000};

} // namespace

// A file port gets a zero-byte buffer, because takeFrame reads its frames from the file instead.
PictorPort::PictorPort(int port, size_t bufferBytes, std::unique_ptr<FileSource> file)
    : m_nPort(port), m_pFile(std::move(file)), m_buffer(bufferBytes)
{
    // The decoder of a stream port gets no parameters here.
    if (m_pFile)
        m_decoder.setParameters(m_pFile->codecParameters());
}

std::shared_ptr<PictorPort> PictorPort::forStream(int port, size_t bufferBytes)
{
    // The thread holds a raw pointer, so it does not keep the port alive; the destructor's close()
    // waits for the job before any member is destroyed.
    std::shared_ptr<PictorPort> created(new PictorPort(port, bufferBytes, nullptr));
    created->m_pThread = PortThreads::start([port = created.get()] { port->run(); });
    return created;
}

std::shared_ptr<PictorPort> PictorPort::forFile(int port, std::unique_ptr<FileSource> file)
{
    std::shared_ptr<PictorPort> created(new PictorPort(port, 0, std::move(file)));
    created->m_pThread = PortThreads::start([port = created.get()] { port->run(); });
    return created;
}

PictorPort::~PictorPort()
{
    close();
}

int PictorPort::close()
{
    // Waiting for the job from inside it, for example in the file-end callback, could never
    // return.
    if (runsOnThisThread())
        return PICTOR_ERR_ORDER;
    // stop() first clears the buffer and detaches the presenter, so the thread's last loop has
    // nothing to show.
    stop();
    {
        Lock lock(m_mutex);
        m_bQuit = true;
    }
    // Both condition variables are notified, so a caller blocked in input() also sees m_bQuit and
    // returns.
    wake();
    if (m_pThread)
        m_pThread->wait();
    // The recording and the sink are closed only after the thread has ended, so no frame is
    // written or played after this point.
    stopRecord();
    setSink(nullptr);
    return PICTOR_NOERROR;
}

void PictorPort::wake()
{
    // m_roomFreed is notified as well, because a state change ends the room wait in input().
    m_wake.notify_all();
    m_roomFreed.notify_all();
}

int PictorPort::requirePlaying() const
{
    return m_eState == State::Playing ? PICTOR_NOERROR : PICTOR_ERR_ORDER;
}

int PictorPort::setStreamMode(int mode)
{
    if (mode != PICTOR_STREAM_REALTIME && mode != PICTOR_STREAM_FILE)
        return PICTOR_ERR_PARAMETER;
    if (!isStream())
        return PICTOR_ERR_UNSUPPORTED;
    Lock lock(m_mutex);
    // The mode can change only while stopped, since it decides both how input() waits and whether
    // pacing applies.
    if (m_eState != State::Stopped)
        return PICTOR_ERR_ORDER;
    m_nStreamMode = mode;
    return PICTOR_NOERROR;
}

int PictorPort::input(const uint8_t* data, size_t size)
{
    if (!isStream())
        return PICTOR_ERR_UNSUPPORTED;
    Lock lock(m_mutex);
    // A block larger than the whole buffer could never fit, so it is refused before any waiting.
    if (size > m_buffer.capacity())
        return PICTOR_ERR_BUFFER_FULL;
    if (m_nStreamMode == PICTOR_STREAM_FILE) {
        // Playback data waits for room, which holds the device back. While the port is paused
        // no room may come; the wait is cut short there, because a device library stopping the
        // playback waits for this call, and the port is only stopped after that.
        const auto deadline = std::chrono::steady_clock::now() + kPausedInputWait;
        // The loop ends on quit, stop, enough room, or the paused deadline; room is freed when
        // takeFrame takes blocks.
        while (!m_bQuit && m_eState == State::Playing && m_buffer.freeSpace() < size) {
            if (!m_bPaused)
                m_roomFreed.wait(lock);
            else if (m_roomFreed.wait_until(lock, deadline) == std::cv_status::timeout)
                break;
        }
    }
    // In file mode a failed append is only reported, with the buffer kept; in realtime mode the
    // backlog is discarded.
    if (!m_buffer.append(data, size)) {
        if (m_nStreamMode == PICTOR_STREAM_REALTIME) {
            // Live video this far behind is not worth showing: start again at a key frame.
            m_buffer.clear();
            m_bWaitKey = true;
        }
        return PICTOR_ERR_BUFFER_FULL;
    }
    // Unlocking before the notify lets the woken thread take m_mutex at once.
    lock.unlock();
    m_wake.notify_all();
    return PICTOR_NOERROR;
}

int PictorPort::play(QWidget* window)
{
    // The callback is copied under m_mutex and given to the new presenter under m_displayMutex, so
    // the two locks are never held together.
    PICTOR_DrawCallback draw;
    void* drawUser;
    {
        Lock lock(m_mutex);
        draw = m_pDraw;
        drawUser = m_pDrawUser;
    }
    WindowPresenter* old = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_displayMutex);
        // The same window keeps its presenter, and with it the picture shown, so that a change
        // of speed does not blank it.
        if (!m_pPresenter || m_pPresenter->window() != window) {
            old = m_pPresenter;
            m_pPresenter = window ? new WindowPresenter(window) : nullptr;
            if (m_pPresenter)
                m_pPresenter->setDrawCallback(draw, drawUser);
        }
    }
    // The old presenter is released after m_displayMutex is dropped, so its clearing does not run
    // under that lock.
    releasePresenter(old);
    {
        Lock lock(m_mutex);
        // Calling play on a port that is already playing keeps its position and only resumes it at
        // normal speed and redraws the current picture.
        if (m_eState == State::Stopped) {
            m_eState = State::Playing;
            m_bRestart = true;
        }
        m_bPaused = false;
        m_nSpeedStep = 0;
        m_nStepsForward = 0;
        m_bRedraw = true;
        // Bumping the generation ends a pacing wait that would otherwise keep the old speed.
        ++m_nGeneration;
    }
    wake();
    return PICTOR_NOERROR;
}

void PictorPort::releasePresenter(WindowPresenter* presenter)
{
    if (!presenter)
        return;
    presenter->clear();
    presenter->deleteLater(); // it belongs to the GUI thread
}

int PictorPort::stop()
{
    {
        Lock lock(m_mutex);
        m_eState = State::Stopped;
        m_bPaused = false;
        m_nSpeedStep = 0;
        m_nStepsForward = 0;
        m_nJumpTo = -1;
        m_nShowFrom = -1;
        m_bRedraw = false;
        m_buffer.clear();
        m_pCurrent.reset();
        // Also ends any pacing wait, and controlChanged makes the thread drop a frame it is
        // handling.
        ++m_nGeneration;
    }
    wake();
    WindowPresenter* presenter;
    {
        std::lock_guard<std::mutex> lock(m_displayMutex);
        presenter = m_pPresenter;
        m_pPresenter = nullptr;
    }
    releasePresenter(presenter);
    return PICTOR_NOERROR;
}

int PictorPort::pause(bool pause)
{
    {
        Lock lock(m_mutex);
        if (const int error = requirePlaying())
            return error;
        m_bPaused = pause;
        m_nStepsForward = 0;
        // The pacer starts fresh, so after a resume the next picture is not held back by the time
        // spent paused.
        m_pacer.reset();
        ++m_nGeneration;
    }
    wake();
    return PICTOR_NOERROR;
}

int PictorPort::changeSpeed(int step)
{
    {
        Lock lock(m_mutex);
        if (const int error = requirePlaying())
            return error;
        if (isStream() && m_nStreamMode == PICTOR_STREAM_REALTIME)
            return PICTOR_ERR_UNSUPPORTED;
        const int speedStep = m_nSpeedStep + step;
        // The step is relative: at step 3, a change of +2 would give 5 and is refused, leaving 3,
        // while -7 gives -4, that is 1/16 speed.
        if (std::abs(speedStep) > kMaxSpeedStep)
            return PICTOR_ERR_ORDER;
        m_nSpeedStep = speedStep;
        ++m_nGeneration;
    }
    wake();
    return PICTOR_NOERROR;
}

int PictorPort::stepForward()
{
    {
        Lock lock(m_mutex);
        if (const int error = requirePlaying())
            return error;
        m_bPaused = true;
        // showPicture consumes one pending step for each picture it shows while paused.
        m_nStepsForward = std::min(m_nStepsForward + 1, kMaxPendingSteps);
        ++m_nGeneration;
    }
    wake();
    return PICTOR_NOERROR;
}

int PictorPort::stepBack()
{
    if (isStream())
        return PICTOR_ERR_UNSUPPORTED;
    {
        Lock lock(m_mutex);
        if (const int error = requirePlaying())
            return error;
        // A jump not yet done counts as the position, so repeated calls keep stepping back: at
        // picture 10, two quick calls ask for 9 and then 8.
        const int64_t shown = m_nJumpTo >= 0 ? m_nJumpTo : m_pCurrent ? m_pCurrent->index() : -1;
        if (shown <= 0)
            return PICTOR_ERR_ORDER;
        m_bPaused = true;
        // The thread seeks to the key picture before the target, decodes from there and hides
        // pictures until the target, which the single step then shows.
        m_nJumpTo = shown - 1;
        m_nStepsForward = 1;
        ++m_nGeneration;
    }
    wake();
    return PICTOR_NOERROR;
}

int PictorPort::setPosition(float position)
{
    if (isStream())
        return PICTOR_ERR_UNSUPPORTED;
    // Written in negated form so that NaN is refused too.
    if (!(position >= 0.0f && position <= 1.0f))
        return PICTOR_ERR_PARAMETER;
    {
        Lock lock(m_mutex);
        if (const int error = requirePlaying())
            return error;
        // For example, 0.5 in a file of 101 pictures asks for picture 50; while paused, one step
        // makes that picture appear.
        m_nJumpTo = std::llround(double(position) * double(m_pFile->pictureCount() - 1));
        if (m_bPaused)
            m_nStepsForward = 1;
        ++m_nGeneration;
    }
    wake();
    return PICTOR_NOERROR;
}

float PictorPort::position() const
{
    if (isStream())
        return 0.0f;
    Lock lock(m_mutex);
    const int64_t last = m_pFile->pictureCount() - 1;
    if (!m_pCurrent)
        return 0.0f;
    // A file of one picture reports its end once that picture is shown.
    if (last <= 0)
        return 1.0f;
    return float(double(m_pCurrent->index()) / double(last));
}

uint32_t PictorPort::currentTime() const
{
    Lock lock(m_mutex);
    return m_pCurrent ? m_pCurrent->time() : 0;
}

bool PictorPort::isPlaying() const
{
    Lock lock(m_mutex);
    return m_eState == State::Playing;
}

int PictorPort::setFileEndCallback(PICTOR_FileEndCallback callback, void* user)
{
    if (isStream())
        return PICTOR_ERR_UNSUPPORTED;
    Lock lock(m_mutex);
    m_pFileEnd = callback;
    m_pFileEndUser = user;
    return PICTOR_NOERROR;
}

int PictorPort::setDrawCallback(PICTOR_DrawCallback callback, void* user)
{
    {
        Lock lock(m_mutex);
        m_pDraw = callback;
        m_pDrawUser = user;
    }
    std::lock_guard<std::mutex> lock(m_displayMutex);
    if (m_pPresenter)
        m_pPresenter->setDrawCallback(callback, user);
    return PICTOR_NOERROR;
}

int PictorPort::setRegion(const PICTOR_RECT* rect)
{
    // A null rectangle selects the whole picture.
    const PICTOR_RECT region = rect ? *rect : kWholePicture;
    // Both axes are checked against the same limit, and empty or inverted regions are refused.
    const int whole = kWholePicture.right;
    if (region.left < 0 || region.top < 0 || region.right > whole || region.bottom > whole ||
        region.left >= region.right || region.top >= region.bottom)
        return PICTOR_ERR_PARAMETER;
    {
        Lock lock(m_mutex);
        m_region = region;
        m_bRedraw = true;
    }
    wake();
    return PICTOR_NOERROR;
}

int PictorPort::setColors(const ColorSettings& colors)
{
    Lock lock(m_mutex);
    m_colors = colors;
    // New colors apply only to pictures made after this, because decodeAndShow copies them when
    // decoding starts; nothing is redrawn.
    return PICTOR_NOERROR;
}

ColorSettings PictorPort::colors() const
{
    Lock lock(m_mutex);
    return m_colors;
}

int PictorPort::setVideoMode(int mode)
{
    if (mode < PICTOR_VIDEO_REALTIME || mode > PICTOR_VIDEO_FLUENT)
        return PICTOR_ERR_PARAMETER;
    Lock lock(m_mutex);
    m_nVideoMode = mode;
    return PICTOR_NOERROR;
}

int PictorPort::setDisplayPictures(int pictures)
{
    if (pictures < 1 || pictures > kMaxDisplayPictures)
        return PICTOR_ERR_PARAMETER;
    Lock lock(m_mutex);
    m_nDisplayPictures = pictures;
    return PICTOR_NOERROR;
}

std::shared_ptr<const Picture> PictorPort::currentPicture() const
{
    Lock lock(m_mutex);
    return m_pCurrent;
}

int PictorPort::bufferValue(int kind) const
{
    switch (kind) {
    case PICTOR_BUF_SOURCE_BYTES: {
        Lock lock(m_mutex);
        return int(m_buffer.size());
    }
    case PICTOR_BUF_DECODED_PICTURES:
        // Counts every picture that reaches showPicture, including pictures hidden after a jump or
        // dropped by a control change.
        return m_nDecoded.load();
    case PICTOR_BUF_PENDING_PICTURES: {
        std::lock_guard<std::mutex> lock(m_displayMutex);
        return m_pPresenter && m_pPresenter->hasPendingImage() ? 1 : 0;
    }
    case PICTOR_BUF_DRAWN_PICTURE: {
        std::lock_guard<std::mutex> lock(m_displayMutex);
        return m_pPresenter ? int(m_pPresenter->drawnIndex()) : -1;
    }
    default:
        // An unknown kind gives -1.
        return -1;
    }
}

void PictorPort::setSink(std::unique_ptr<PcmSink> sink)
{
    {
        Lock lock(m_mutex);
        // playAudio writes to the sink with m_mutex held, so the swap waits for a write that is in
        // progress.
        std::swap(m_pSink, sink);
    }
    // The old sink, if any, goes here, outside the lock: closing a device may take a while.
}

bool PictorPort::isRecording()
{
    std::lock_guard<std::mutex> lock(m_recordMutex);
    return m_pRecorder != nullptr;
}

int PictorPort::startRecord(std::unique_ptr<RecordWriter> writer)
{
    std::lock_guard<std::mutex> lock(m_recordMutex);
    if (m_pRecorder)
        return PICTOR_ERR_ORDER;
    m_pRecorder = std::move(writer);
    m_bRecordCut = false;
    return PICTOR_NOERROR;
}

int PictorPort::stopRecord()
{
    std::lock_guard<std::mutex> lock(m_recordMutex);
    if (!m_pRecorder) {
        // A cut recording is reported once; after that the call gives PICTOR_ERR_ORDER like any
        // stop without a recording.
        const bool cut = m_bRecordCut;
        m_bRecordCut = false;
        return cut ? PICTOR_ERR_FILE : PICTOR_ERR_ORDER;
    }
    const bool whole = m_pRecorder->finish();
    m_pRecorder.reset();
    return whole ? PICTOR_NOERROR : PICTOR_ERR_FILE;
}

// ---- the port's thread ----

void PictorPort::run()
{
    Lock lock(m_mutex);
    // Conditions are checked in priority order: stop, restart, jump and redraw all come before
    // reading more input, and a pause with no pending step waits.
    while (!m_bQuit) {
        if (m_eState != State::Playing) {
            m_wake.wait(lock);
        } else if (m_bRestart) {
            restart();
        } else if (m_nJumpTo >= 0) {
            jump();
        } else if (m_bRedraw) {
            redraw(lock);
        } else if (m_bPaused && m_nStepsForward == 0) {
            m_wake.wait(lock);
        } else {
            EncodedFrame frame;
            if (takeFrame(lock, frame)) {
                // The file read runs unlocked, so a control change made meanwhile makes the frame
                // obsolete and it is dropped.
                if (!controlChanged())
                    handleFrame(lock, frame);
            } else if (m_pFile && !m_bAtEnd) {
                finishFile(lock);
            } else {
                // A stream with no complete frame waits here for input() to notify it.
                m_wake.wait(lock);
            }
        }
    }
}

bool PictorPort::controlChanged() const
{
    // Pause and speed are left out: they change only the timing of the frame in hand.
    return m_bQuit || m_eState != State::Playing || m_bRestart || m_nJumpTo >= 0;
}

void PictorPort::restart()
{
    m_bRestart = false;
    m_decoder.flush();
    m_sequence.reset();
    m_bWaitKey = true;
    m_bSkipToKey = false;
    m_bAtEnd = false;
    m_nShowFrom = -1;
    m_frameTimes.clear();
    m_pacer.reset();
    // Restart rewinds the file and clears the stream's block state, so playing starts again from
    // the first key picture.
    if (m_pFile)
        m_pFile->seekToKeyBefore(0);
}

void PictorPort::jump()
{
    m_nShowFrom = m_nJumpTo;
    m_nJumpTo = -1;
    // Decoding has to start at a key picture, so the pictures between it and the target are
    // decoded but hidden by m_nShowFrom.
    m_pFile->seekToKeyBefore(m_nShowFrom);
    m_decoder.flush();
    m_bWaitKey = true;
    m_bAtEnd = false;
    m_pacer.reset();
}

void PictorPort::redraw(Lock& lock)
{
    m_bRedraw = false;
    const std::shared_ptr<const Picture> picture = m_pCurrent;
    const PICTOR_RECT region = m_region;
    if (!picture)
        return;
    // Drawing runs unlocked; the shared pointer keeps the picture alive even if stop resets
    // m_pCurrent meanwhile.
    lock.unlock();
    display(picture, region);
    lock.lock();
}

bool PictorPort::takeFrame(Lock& lock, EncodedFrame& frame)
{
    if (m_pFile) {
        // Only this thread reads the file.
        lock.unlock();
        const bool taken = m_pFile->next(frame);
        lock.lock();
        return taken;
    }
    const uint64_t droppedBefore = m_buffer.droppedBytes();
    bool refused = false;
    DeviceMedia::BlockInfo info;
    // Each block taken frees room, so an input() waiting in file mode is woken.
    while (m_buffer.takeBlock(info, m_block)) {
        if (m_nStreamMode == PICTOR_STREAM_FILE)
            m_roomFreed.notify_all();
        if (m_sequence.toFrame(info, m_block.data(), frame)) {
            // Any block that gave no frame, or any bytes the buffer dropped since this call began,
            // mark the frame as following a gap.
            frame.afterGap = refused || m_buffer.droppedBytes() != droppedBefore;
            return true;
        }
        refused = true;
    }
    if (refused || m_buffer.droppedBytes() != droppedBefore)
        m_bWaitKey = true; // what was lost may be the reference of the next pictures
    return false;
}

void PictorPort::handleFrame(Lock& lock, const EncodedFrame& frame)
{
    if (frame.afterGap)
        m_bWaitKey = true; // a lost picture may be the reference of the next ones
    // Audio is left out while pictures are hidden after a jump, so it neither plays nor records
    // ahead of the target.
    if (!frame.isVideo()) {
        if (m_nShowFrom < 0) {
            record(lock, frame);
            playAudio(frame);
        }
        return;
    }
    // Until a key picture comes, video frames are neither recorded nor decoded.
    if (m_bWaitKey && !frame.key)
        return;
    m_bWaitKey = false;
    if (m_nShowFrom < 0)
        record(lock, frame);
    m_nFrameRate = frame.frameRate;
    // Running average: starting from 1000 bytes, a 2000-byte picture gives 1000 × 0.9 + 2000 × 0.1
    // = 1100.
    m_fAveragePictureBytes = m_fAveragePictureBytes == 0
                                 ? double(frame.payload.size())
                                 : m_fAveragePictureBytes * (1 - kAverageWeight) +
                                       double(frame.payload.size()) * kAverageWeight;
    m_frameTimes[frame.index] = frame.time;
    // For index 1000, times below 488 are erased.
    m_frameTimes.erase(m_frameTimes.begin(),
                       m_frameTimes.lower_bound(frame.index - kFrameTimesKept));
    // Stale frames are still recorded, but they are not decoded.
    if (isStale(frame))
        return;
    bool decoded = true;
    decodeAndShow(lock, [&](const VideoDecoder::PictureSink& sink) {
        decoded = m_decoder.decode(frame, sink);
    });
    if (!decoded)
        m_bWaitKey = true;
}

// Live video that has fallen a second or more behind a key picture already waiting goes on from
// that key picture: the pictures before it would be stale by the time they were drawn. They are
// still recorded.
bool PictorPort::isStale(const EncodedFrame& frame)
{
    // A skip that has started lasts until the next key frame; paced video never starts one.
    if (frame.key)
        m_bSkipToKey = false;
    else if (!isPaced() && m_buffer.waitingPictures().beforeLastKey >=
                               (m_nFrameRate > 0 ? m_nFrameRate : kAssumedFrameRate))
        m_bSkipToKey = true;
    return m_bSkipToKey;
}

void PictorPort::record(Lock& lock, const EncodedFrame& frame)
{
    // m_mutex is released while writing, so control calls do not wait on the disk.
    lock.unlock();
    {
        std::lock_guard<std::mutex> recordLock(m_recordMutex);
        // A file the disk cut short ends its recording; what it holds is left playable.
        if (m_pRecorder && !m_pRecorder->write(frame)) {
            m_pRecorder->finish();
            m_pRecorder.reset();
            m_bRecordCut = true;
        }
    }
    lock.lock();
}

void PictorPort::playAudio(const EncodedFrame& frame)
{
    // Sound plays only at normal speed and while not paused.
    if (!m_pSink || m_bPaused || m_nSpeedStep != 0)
        return;
    // G.711 has one byte for each sample, so the PCM holds as many samples as the payload has
    // bytes.
    m_pcm.resize(frame.payload.size());
    decodeG711(DeviceMedia::AudioCodec(frame.audioCodec), frame.payload.data(),
               frame.payload.size(), m_pcm.data());
    m_pSink->write(m_pcm.data(), m_pcm.size(), frame.sampleRate);
}

uint32_t PictorPort::timeOf(int64_t index) const
{
    const auto found = m_frameTimes.find(index);
    // 0 when the index was never seen or has been erased.
    return found != m_frameTimes.end() ? found->second : 0;
}

void PictorPort::decodeAndShow(Lock& lock,
                               const std::function<void(const VideoDecoder::PictureSink&)>& decode)
{
    // Colors are copied while locked because decoding runs unlocked.
    const ColorSettings colors = m_colors;
    std::vector<std::shared_ptr<const Picture>> pictures;
    lock.unlock();
    decode([&](const AVFrame* decoded) {
        if (auto picture = Picture::make(decoded, colors, timeOf(decoded->pts)))
            pictures.push_back(std::move(picture));
    });
    lock.lock();
    // Pictures are shown after decoding, in decoder order, with the lock held again.
    for (const auto& picture : pictures)
        showPicture(lock, picture);
}

void PictorPort::showPicture(Lock& lock, const std::shared_ptr<const Picture>& picture)
{
    ++m_nDecoded;
    if (controlChanged())
        return;
    // The first picture at or after the jump target ends the hiding, and the pacer restarts from
    // it.
    if (m_nShowFrom >= 0) {
        if (picture->index() < m_nShowFrom)
            return;
        m_nShowFrom = -1;
        m_pacer.reset();
    }
    if (!waitUntilDue(lock))
        return;
    m_pCurrent = picture;
    if (m_nStepsForward > 0)
        --m_nStepsForward;
    // Unpaced video still updates m_pCurrent, but it skips drawing while newer pictures wait in
    // the buffer.
    if (isPaced())
        m_pacer.shown(m_nFrameRate, speed());
    else if (m_buffer.waitingPictures().count > 0)
        return; // a newer picture is on its way: this one would be stale before it is drawn
    const PICTOR_RECT region = m_region;
    lock.unlock();
    display(picture, region);
    lock.lock();
}

bool PictorPort::isPaced() const
{
    if (m_pFile || m_nStreamMode == PICTOR_STREAM_FILE)
        return true;
    if (m_nVideoMode == PICTOR_VIDEO_REALTIME)
        return false;
    // Live video in the smoother modes is paced while it lags no more than allowed.
    const int allowed =
        m_nVideoMode == PICTOR_VIDEO_FLUENT ? m_nDisplayPictures : kBalancedPictures;
    // Before any picture has been measured, the video is paced. For example, in balanced mode with
    // 10000-byte pictures, 30000 buffered bytes count as 3 pictures, which exceeds 2, so the video
    // is unpaced.
    return m_fAveragePictureBytes == 0 ||
           double(m_buffer.size()) / m_fAveragePictureBytes <= double(allowed);
}

double PictorPort::speed() const
{
    // 2 raised to the step, so step -2 gives 0.25.
    return std::ldexp(1.0, m_nSpeedStep);
}

bool PictorPort::waitUntilDue(Lock& lock)
{
    // A step while paused shows its picture at once, without pacing.
    if (!isPaced() || (m_bPaused && m_nStepsForward > 0))
        return true;
    const uint64_t generation = m_nGeneration;
    const PlayPacer::Clock::time_point due = m_pacer.due();
    // Waking up spuriously is harmless: the loop waits again until the due time or a new
    // generation.
    while (PlayPacer::Clock::now() < due && m_nGeneration == generation)
        m_wake.wait_until(lock, due);
    // A pause, speed or region change shows the picture at once; a stop or jump drops it.
    return !controlChanged();
}

void PictorPort::finishFile(Lock& lock)
{
    // Draining yields the pictures the decoder still holds after the file's last frame.
    decodeAndShow(lock, [this](const VideoDecoder::PictureSink& sink) { m_decoder.drain(sink); });
    if (controlChanged())
        return;
    // A control change during the drain leaves m_bAtEnd false, so the run loop handles the change
    // first.
    m_bAtEnd = true;
    m_nShowFrom = -1;
    m_nStepsForward = 0;
    const PICTOR_FileEndCallback callback = m_pFileEnd;
    void* user = m_pFileEndUser;
    if (!callback)
        return;
    // The callback runs on the port's thread, unlocked; this is why close() refuses to run there.
    lock.unlock();
    callback(m_nPort, user);
    lock.lock();
}

void PictorPort::display(const std::shared_ptr<const Picture>& picture, const PICTOR_RECT& region)
{
    std::lock_guard<std::mutex> lock(m_displayMutex);
    if (!m_pPresenter)
        return;
    // Nothing is drawn while the window has no size.
    const QSize size = m_pPresenter->targetSize();
    if (size.isEmpty())
        return;
    const ShownPicture shown = m_scaler.prepare(picture, region, size);
    if (!shown.isNull())
        m_pPresenter->present(shown, picture->index());
}
