/*
 * Implements the PICTOR_ functions over PictorPort objects held in a table of PICTOR_MAX_PORT + 1
 * slots guarded by one mutex. Each call checks its arguments, copies the port's shared_ptr out
 * under the lock and works on the port after releasing it, so a port closed meanwhile stays alive
 * until the call returns. Every result goes through fail or succeed, which store a per-thread last
 * error and return 0 or 1. Sound ownership is kept as two flags per slot, and microphone capture
 * as one process-wide flag with a mutex of its own.
 */
#include <array>
#include <mutex>

#include <QApplication>
#include <QFile>
#include <QThread>
#include <QWidget>

#include "AudioBackend.h"
#include "FileConverter.h"
#include "Pictor.h"
#include "PictorPort.h"

namespace {

// Bounds checked by PICTOR_OpenStream: the input buffer may hold 65536 to 67108864 bytes, and a
// stream header at most 1024 bytes.
constexpr int kMinBuffer = 64 * 1024;
constexpr int kMaxBuffer = 64 * 1024 * 1024;
constexpr int kMaxHeader = 1024;
// Largest microphone block PICTOR_StartAudioCapture accepts: 16384 samples, which is 32768 bytes
// at 16 bits.
constexpr int kMaxSamplesPerBlock = 16384;

// One port number's entry; the two flags record which of PICTOR_PlaySound and
// PICTOR_PlaySoundShare are in force, and the port keeps an audio sink while either is set.
struct PortSlot {
    std::shared_ptr<PictorPort> port;
    bool exclusiveSound = false;
    bool sharedSound = false;
};

// Guards every slot in g_slots; it is held only for lookups and flag changes, while close, setSink
// and the playback calls run after it is released.
std::mutex g_slotsMutex;
std::array<PortSlot, PICTOR_MAX_PORT + 1> g_slots;
// Serialises start and stop of the single process-wide microphone capture that g_bCapturing
// tracks.
std::mutex g_captureMutex;
bool g_bCapturing = false;
// Per thread, so PICTOR_GetLastError reports the calling thread's last failure even while other
// threads call in; any success resets it to PICTOR_NOERROR.
thread_local int t_nLastError = PICTOR_NOERROR;

int fail(int error)
{
    t_nLastError = error;
    return 0;
}

int succeed()
{
    t_nLastError = PICTOR_NOERROR;
    return 1;
}

// Maps a port's error code to the API convention: 1 on PICTOR_NOERROR, otherwise 0 with the code
// stored as the last error.
int resultOf(int error)
{
    return error == PICTOR_NOERROR ? succeed() : fail(error);
}

bool isPort(int port)
{
    return port >= 0 && port <= PICTOR_MAX_PORT;
}

// The open port, or null with the last error set.
std::shared_ptr<PictorPort> openPort(int port)
{
    if (!isPort(port)) {
        fail(PICTOR_ERR_PARAMETER);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(g_slotsMutex);
    // The copy returned keeps the port alive for the caller even if another thread empties the
    // slot right after the lock is released.
    if (!g_slots[size_t(port)].port)
        fail(PICTOR_ERR_NOT_OPEN);
    return g_slots[size_t(port)].port;
}

int install(int port, std::shared_ptr<PictorPort> created)
{
    std::lock_guard<std::mutex> lock(g_slotsMutex);
    PortSlot& slot = g_slots[size_t(port)];
    // Checked again under the lock because the callers' own check released it while the port was
    // built; if another thread won the slot, the port just created is dropped with
    // PICTOR_ERR_PORT_IN_USE.
    if (slot.port)
        return fail(PICTOR_ERR_PORT_IN_USE);
    slot = PortSlot();
    slot.port = std::move(created);
    return succeed();
}

// stream selects which kind of port may be closed, so PICTOR_CloseFile on a stream port fails with
// PICTOR_ERR_NOT_OPEN.
int closePort(int port, bool stream)
{
    if (!isPort(port))
        return fail(PICTOR_ERR_PARAMETER);
    std::shared_ptr<PictorPort> closing;
    {
        std::lock_guard<std::mutex> lock(g_slotsMutex);
        PortSlot& slot = g_slots[size_t(port)];
        if (!slot.port || slot.port->isStream() != stream)
            return fail(PICTOR_ERR_NOT_OPEN);
        // A port is not closed from the thread it runs on, such as from its file-end callback,
        // which Pictor.h says is called on the port's thread.
        if (slot.port->runsOnThisThread())
            return fail(PICTOR_ERR_ORDER);
        // The slot is emptied under the lock and close runs after it is released, so other ports
        // stay usable while this one shuts down and calls already holding a copy keep the object
        // alive.
        closing = std::move(slot.port);
        slot = PortSlot();
    }
    return resultOf(closing->close());
}

QString fileNameOf(const char* name)
{
    return QFile::decodeName(name);
}

// True only with a QApplication, since a bare QCoreApplication has no widgets, and only on the
// thread that owns it, where Qt widgets may be looked up and used.
bool isGuiThread()
{
    return qobject_cast<QApplication*>(QCoreApplication::instance()) &&
           QThread::currentThread() == QCoreApplication::instance()->thread();
}

bool isSounding(const PortSlot& slot)
{
    return slot.exclusiveSound || slot.sharedSound;
}

// A port already sounding keeps its sink; a silent one gets a new sink before its flag is set.
int switchSoundOn(int port, bool exclusive)
{
    std::shared_ptr<PictorPort> target = openPort(port);
    if (!target)
        return 0;
    bool sounding;
    {
        std::lock_guard<std::mutex> lock(g_slotsMutex);
        sounding = isSounding(g_slots[size_t(port)]);
    }
    if (!sounding) {
        // The sink is created outside the lock; with no output device the call fails and no flag
        // changes.
        std::unique_ptr<PcmSink> sink = AudioBackend::current().createSink();
        if (!sink)
            return fail(PICTOR_ERR_NO_AUDIO);
        target->setSink(std::move(sink));
    }
    std::vector<std::shared_ptr<PictorPort>> silenced;
    {
        std::lock_guard<std::mutex> lock(g_slotsMutex);
        PortSlot& slot = g_slots[size_t(port)];
        // Between the two locks the port may have been closed, or closed and reopened as a
        // different object, so the slot must still hold the same port.
        if (slot.port != target)
            return fail(PICTOR_ERR_NOT_OPEN);
        if (exclusive) {
            // One port at a time has the exclusive sound.
            for (PortSlot& other : g_slots) {
                if (&other == &slot || !other.exclusiveSound)
                    continue;
                other.exclusiveSound = false;
                // A port losing the exclusive sound keeps its sink while it still has shared
                // sound: with port 2 holding both, PICTOR_PlaySound(7) clears port 2's exclusive
                // flag but port 2 goes on sounding.
                if (!other.sharedSound)
                    silenced.push_back(other.port);
            }
            slot.exclusiveSound = true;
        } else {
            slot.sharedSound = true;
        }
    }
    // Sinks of the silenced ports are removed only after the lock is released, like every other
    // port operation here.
    for (const auto& other : silenced)
        other->setSink(nullptr);
    return succeed();
}

// Clears one flag even if it was not set, and drops the sink only when neither remains: after
// PICTOR_PlaySound and PICTOR_PlaySoundShare on one port, PICTOR_StopSound leaves it sounding
// until PICTOR_StopSoundShare.
int switchSoundOff(int port, bool exclusive)
{
    std::shared_ptr<PictorPort> target = openPort(port);
    if (!target)
        return 0;
    bool sounding;
    {
        std::lock_guard<std::mutex> lock(g_slotsMutex);
        PortSlot& slot = g_slots[size_t(port)];
        (exclusive ? slot.exclusiveSound : slot.sharedSound) = false;
        sounding = isSounding(slot);
    }
    if (!sounding)
        target->setSink(nullptr);
    return succeed();
}

} // namespace

int PICTOR_OpenStream(int port, const unsigned char* header, int headerLength, int bufferBytes)
{
    // headerLength may be 0 with a null header; any positive length needs a header pointer.
    if (!isPort(port) || headerLength < 0 || headerLength > kMaxHeader ||
        (headerLength > 0 && !header) || bufferBytes < kMinBuffer || bufferBytes > kMaxBuffer)
        return fail(PICTOR_ERR_PARAMETER);
    {
        std::lock_guard<std::mutex> lock(g_slotsMutex);
        // Early check so no port is built for a slot already in use; install checks again under
        // its own lock.
        if (g_slots[size_t(port)].port)
            return fail(PICTOR_ERR_PORT_IN_USE);
    }
    return install(port, PictorPort::forStream(port, size_t(bufferBytes)));
}

int PICTOR_SetStreamOpenMode(int port, int mode)
{
    const auto target = openPort(port);
    return target ? resultOf(target->setStreamMode(mode)) : 0;
}

int PICTOR_InputData(int port, const unsigned char* data, int length)
{
    // Arguments are checked before the port, so a null or empty chunk reports PICTOR_ERR_PARAMETER
    // even on a closed port.
    if (!data || length <= 0)
        return fail(PICTOR_ERR_PARAMETER);
    const auto target = openPort(port);
    return target ? resultOf(target->input(data, size_t(length))) : 0;
}

int PICTOR_CloseStream(int port)
{
    return closePort(port, true);
}

int PICTOR_OpenFile(int port, const char* fileName)
{
    if (!isPort(port) || !fileName || !*fileName)
        return fail(PICTOR_ERR_PARAMETER);
    {
        std::lock_guard<std::mutex> lock(g_slotsMutex);
        if (g_slots[size_t(port)].port)
            return fail(PICTOR_ERR_PORT_IN_USE);
    }
    int error = PICTOR_NOERROR;
    // FileSource::open reports why it failed through error, which becomes the last error.
    std::unique_ptr<FileSource> file = FileSource::open(fileNameOf(fileName), error);
    if (!file)
        return fail(error);
    return install(port, PictorPort::forFile(port, std::move(file)));
}

int PICTOR_CloseFile(int port)
{
    return closePort(port, false);
}

int PICTOR_SetFileEndCallBack(int port, PICTOR_FileEndCallback callback, void* user)
{
    const auto target = openPort(port);
    return target ? resultOf(target->setFileEndCallback(callback, user)) : 0;
}

int PICTOR_Play(int port, PICTOR_HWND window)
{
    const auto target = openPort(port);
    if (!target)
        return 0;
    QWidget* widget = nullptr;
    // Window 0 means no widget, decoding without display, and is allowed from any thread.
    if (window) {
        if (!isGuiThread())
            return fail(PICTOR_ERR_WINDOW);
        // QWidget::find resolves only widgets of this process; an unknown WId fails with
        // PICTOR_ERR_WINDOW.
        widget = QWidget::find(WId(window));
        if (!widget)
            return fail(PICTOR_ERR_WINDOW);
    }
    return resultOf(target->play(widget));
}

int PICTOR_Stop(int port)
{
    const auto target = openPort(port);
    return target ? resultOf(target->stop()) : 0;
}

int PICTOR_Pause(int port, int pause)
{
    const auto target = openPort(port);
    return target ? resultOf(target->pause(pause != 0)) : 0;
}

int PICTOR_Fast(int port)
{
    const auto target = openPort(port);
    return target ? resultOf(target->changeSpeed(+1)) : 0;
}

int PICTOR_Slow(int port)
{
    const auto target = openPort(port);
    return target ? resultOf(target->changeSpeed(-1)) : 0;
}

int PICTOR_OneByOne(int port)
{
    const auto target = openPort(port);
    return target ? resultOf(target->stepForward()) : 0;
}

int PICTOR_OneByOneBack(int port)
{
    const auto target = openPort(port);
    return target ? resultOf(target->stepBack()) : 0;
}

int PICTOR_SetPlayPos(int port, float position)
{
    const auto target = openPort(port);
    return target ? resultOf(target->setPosition(position)) : 0;
}

float PICTOR_GetPlayPos(int port)
{
    const auto target = openPort(port);
    if (!target)
        return 0.0f;
    // A closed port also gives 0.0, so only the last error tells the start of a file from a failed
    // call.
    succeed();
    return target->position();
}

unsigned int PICTOR_GetCurrentFrameTime(int port)
{
    const auto target = openPort(port);
    if (!target)
        return 0;
    // 0 means either no known time or a failed call; the last error tells which.
    succeed();
    return target->currentTime();
}

int PICTOR_QueryPlayState(int port)
{
    const auto target = openPort(port);
    if (!target)
        return 0;
    succeed();
    return target->isPlaying() ? 1 : 0;
}

int PICTOR_PlaySound(int port)
{
    return switchSoundOn(port, true);
}

int PICTOR_StopSound(int port)
{
    return switchSoundOff(port, true);
}

int PICTOR_PlaySoundShare(int port)
{
    return switchSoundOn(port, false);
}

int PICTOR_StopSoundShare(int port)
{
    return switchSoundOff(port, false);
}

int PICTOR_SetDisplayRegion(int port, int region, const PICTOR_RECT* rect, PICTOR_HWND window,
                            int enable)
{
    // Only region 0 and the port's own window are accepted, checked before the port is looked up.
    if (region != 0 || window != 0)
        return fail(PICTOR_ERR_PARAMETER);
    const auto target = openPort(port);
    if (!target)
        return 0;
    // enable 0 passes no rectangle whatever rect points to, which shows the whole picture again.
    return resultOf(target->setRegion(enable ? rect : nullptr));
}

int PICTOR_RegisterDrawCallBack(int port, PICTOR_DrawCallback callback, void* user)
{
    const auto target = openPort(port);
    return target ? resultOf(target->setDrawCallback(callback, user)) : 0;
}

int PICTOR_SetColor(int port, int region, int brightness, int contrast, int saturation, int hue)
{
    // Each value must pass ColorSettings::isValid (0 to 128 per Pictor.h); if any one fails,
    // nothing changes.
    if (region != 0 || !ColorSettings::isValid(brightness) || !ColorSettings::isValid(contrast) ||
        !ColorSettings::isValid(saturation) || !ColorSettings::isValid(hue))
        return fail(PICTOR_ERR_PARAMETER);
    const auto target = openPort(port);
    if (!target)
        return 0;
    return resultOf(target->setColors({brightness, contrast, saturation, hue}));
}

int PICTOR_GetColor(int port, int region, int* brightness, int* contrast, int* saturation, int* hue)
{
    if (region != 0 || !brightness || !contrast || !saturation || !hue)
        return fail(PICTOR_ERR_PARAMETER);
    const auto target = openPort(port);
    if (!target)
        return 0;
    // The four outputs are all read from this one returned value.
    const ColorSettings colors = target->colors();
    *brightness = colors.brightness;
    *contrast = colors.contrast;
    *saturation = colors.saturation;
    *hue = colors.hue;
    return succeed();
}

int PICTOR_CapturePicture(int port, unsigned char* buffer, int bufferSize, int* width, int* height,
                          int kind)
{
    if ((kind != PICTOR_CAPTURE_BMP && kind != PICTOR_CAPTURE_I420) || !buffer || bufferSize <= 0 ||
        !width || !height)
        return fail(PICTOR_ERR_PARAMETER);
    const auto target = openPort(port);
    if (!target)
        return 0;
    // The shared_ptr keeps this picture alive while it is copied, even if the port decodes a newer
    // one meanwhile.
    const std::shared_ptr<const Picture> picture = target->currentPicture();
    if (!picture)
        return fail(PICTOR_ERR_NO_PICTURE);
    *width = picture->width();
    *height = picture->height();
    // Width and height are already written, so a caller told PICTOR_ERR_BUFFER_SMALL learns what
    // to allocate; by the I420 layout in Pictor.h a 1920 by 1080 picture takes 1920*1080 +
    // 2*960*540 = 3110400 bytes.
    const size_t needed = kind == PICTOR_CAPTURE_BMP ? picture->bmpSize() : picture->i420Size();
    if (size_t(bufferSize) < needed)
        return fail(PICTOR_ERR_BUFFER_SMALL);
    if (kind == PICTOR_CAPTURE_I420) {
        picture->copyI420(buffer);
        return succeed();
    }
    // A failed BMP write is reported as PICTOR_ERR_FORMAT.
    return picture->writeBmp(buffer) ? succeed() : fail(PICTOR_ERR_FORMAT);
}

int PICTOR_GetPictureSize(int port, int* width, int* height)
{
    if (!width || !height)
        return fail(PICTOR_ERR_PARAMETER);
    const auto target = openPort(port);
    if (!target)
        return 0;
    const std::shared_ptr<const Picture> picture = target->currentPicture();
    if (!picture)
        return fail(PICTOR_ERR_NO_PICTURE);
    *width = picture->width();
    *height = picture->height();
    return succeed();
}

int PICTOR_StartRecord(int port, const char* fileName, int recordType)
{
    if (!fileName || !*fileName)
        return fail(PICTOR_ERR_PARAMETER);
    const auto target = openPort(port);
    if (!target)
        return 0;
    // A second recording is refused before any writer is made for the new file name.
    if (target->isRecording())
        return fail(PICTOR_ERR_ORDER);
    int error = PICTOR_NOERROR;
    std::unique_ptr<RecordWriter> writer =
        RecordWriter::create(recordType, fileNameOf(fileName), error);
    // RecordWriter::create reports why it failed through error, which becomes the last error.
    if (!writer)
        return fail(error);
    return resultOf(target->startRecord(std::move(writer)));
}

int PICTOR_StopRecord(int port)
{
    const auto target = openPort(port);
    return target ? resultOf(target->stopRecord()) : 0;
}

int PICTOR_StartAudioCapture(PICTOR_AudioCaptureCallback callback, int bitsPerSample,
                             int sampleRate, int samplesPerBlock, void* user)
{
    // Only 16-bit samples at 8000 or 16000 Hz and 1 to 16384 samples per block are accepted.
    if (!callback || bitsPerSample != 16 || (sampleRate != 8000 && sampleRate != 16000) ||
        samplesPerBlock <= 0 || samplesPerBlock > kMaxSamplesPerBlock)
        return fail(PICTOR_ERR_PARAMETER);
    // Held across startCapture so two concurrent starts cannot both reach the backend.
    std::lock_guard<std::mutex> lock(g_captureMutex);
    if (g_bCapturing)
        return fail(PICTOR_ERR_ORDER);
    const bool started = AudioBackend::current().startCapture(
        sampleRate, samplesPerBlock, [callback, user](const int16_t* samples, size_t count) {
            // count is in samples and the callback takes bytes: a block of 160 samples arrives as
            // 320 bytes.
            callback(reinterpret_cast<const char*>(samples), int(count * sizeof(int16_t)), user);
        });
    if (!started)
        return fail(PICTOR_ERR_NO_AUDIO);
    // Set only after the backend has started, so a failed start leaves capture free to be tried
    // again.
    g_bCapturing = true;
    return succeed();
}

int PICTOR_StopAudioCapture()
{
    std::lock_guard<std::mutex> lock(g_captureMutex);
    if (!g_bCapturing)
        return fail(PICTOR_ERR_ORDER);
    AudioBackend::current().stopCapture();
    g_bCapturing = false;
    return succeed();
}

int PICTOR_ConvertFile(const char* source, const char* target, int type,
                       PICTOR_ConvertPosCallback callback, void* user)
{
    // Only PICTOR_CONVERT_AVI is accepted; the callback is passed on as given.
    if (!source || !*source || !target || !*target || type != PICTOR_CONVERT_AVI)
        return fail(PICTOR_ERR_PARAMETER);
    // Returns as soon as the conversion has started or failed to start; progress and its end
    // arrive through the callback on the converter's thread.
    return resultOf(FileConverter::start(fileNameOf(source), fileNameOf(target), callback, user));
}

int PICTOR_SetVideoMode(int port, int enable, int mode)
{
    const auto target = openPort(port);
    // enable 0 ignores mode and returns the port to PICTOR_VIDEO_REALTIME.
    return target ? resultOf(target->setVideoMode(enable ? mode : PICTOR_VIDEO_REALTIME)) : 0;
}

int PICTOR_SetDisplayBuf(int port, int pictures)
{
    const auto target = openPort(port);
    return target ? resultOf(target->setDisplayPictures(pictures)) : 0;
}

int PICTOR_GetSourceBufferRemain(int port)
{
    return PICTOR_GetBufferValue(port, PICTOR_BUF_SOURCE_BYTES);
}

int PICTOR_GetBufferValue(int port, int kind)
{
    const auto target = openPort(port);
    if (!target)
        return -1;
    // Any negative value from bufferValue is returned as is with PICTOR_ERR_PARAMETER set; -1 is
    // also what a port that is not open gives.
    const int value = target->bufferValue(kind);
    if (value < 0)
        fail(PICTOR_ERR_PARAMETER);
    else
        succeed();
    return value;
}

int PICTOR_GetLastError()
{
    return t_nLastError;
}
