/*
 * Plays and records mono 16-bit PCM through Qt Multimedia, creating and deleting its Qt audio
 * objects on the audio thread, either waiting through AudioThread::runAndWait or queued to
 * AudioThread::context(). A sink's writer pushes samples into a PcmQueue that QAudioOutput pulls
 * from. The output is built anew on the audio thread when the writer's sample rate changes.
 * Capture runs one QAudioInput whose data is cut into fixed blocks for the callback.
 * AudioBackend::current makes a QtAudioBackend on first use unless replace has set another
 * backend.
 */
#include "QtAudioBackend.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include <QAudioDeviceInfo>
#include <QAudioInput>
#include <QAudioOutput>
#include <QIODevice>
#include <QMutex>

#include "AudioThread.h"

namespace {

constexpr int kBytesPerSample = 2;
constexpr int kMaxQueuedMs = 400; // more than this behind the device is dropped

// Samples waiting for the device, read by QAudioOutput in pull mode on the audio thread. When
// none are waiting the device reads silence, so it never stops and restarts.
class PcmQueue : public QIODevice
{
public:
    // Clears the queue and bounds it to `bytes`.
    void reset(qint64 bytes)
    {
        QMutexLocker lock(&m_mutex);
        m_data.clear();
        m_nLimit = bytes;
    }

    void push(const int16_t* samples, size_t count)
    {
        QMutexLocker lock(&m_mutex);
        m_data.append(reinterpret_cast<const char*>(samples), int(count * kBytesPerSample));
        // Drops the oldest bytes beyond the bound, rounded down to an even count so only whole
        // samples go: 3 bytes over removes 2.
        if (m_data.size() > m_nLimit)
            m_data.remove(0, int(m_data.size() - m_nLimit) & ~1);
    }

    bool isSequential() const override { return true; }

protected:
    // Always reports the full size so pull mode keeps running: 100 bytes asked with 60 queued
    // gives those 60, then 40 zero bytes.
    qint64 readData(char* data, qint64 maxSize) override
    {
        QMutexLocker lock(&m_mutex);
        const qint64 taken = std::min<qint64>(maxSize, m_data.size());
        std::memcpy(data, m_data.constData(), size_t(taken));
        m_data.remove(0, int(taken));
        std::memset(data + taken, 0, size_t(maxSize - taken));
        return maxSize;
    }

    // The queue is filled through push only, so writes through QIODevice are refused.
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QMutex m_mutex;
    QByteArray m_data;
    qint64 m_nLimit = 0;
};

// One port's sound: a QAudioOutput on the audio thread, opened again when the rate changes.
class QtPcmSink : public PcmSink
{
public:
    // Made on the audio thread so the queue belongs to that thread, where QAudioOutput reads from
    // it.
    QtPcmSink()
    {
        AudioThread::runAndWait([this] {
            m_pQueue = new PcmQueue;
            m_pQueue->open(QIODevice::ReadOnly);
        });
    }

    ~QtPcmSink() override
    {
        // The output goes before the queue it reads from.
        AudioThread::runAndWait([this] {
            delete m_pOutput;
            delete m_pQueue;
        });
    }

    // The first write (rate 0 before) also starts the output. Samples pushed before the queued
    // restart runs are cleared by its reset.
    void write(const int16_t* samples, size_t count, int sampleRate) override
    {
        if (sampleRate != m_nRate) {
            m_nRate = sampleRate;
            QMetaObject::invokeMethod(
                AudioThread::context(), [this, sampleRate] { restart(sampleRate); },
                Qt::QueuedConnection);
        }
        m_pQueue->push(samples, count);
    }

private:
    // Runs on the audio thread. When the device cannot start, the output is dropped and the port
    // stays silent until the rate changes again.
    void restart(int sampleRate)
    {
        delete m_pOutput;
        // Bound of kMaxQueuedMs of sound: 8000 Hz gives 8000 × 2 × 400 / 1000 = 6400 bytes.
        m_pQueue->reset(qint64(sampleRate) * kBytesPerSample * kMaxQueuedMs / 1000);
        m_pOutput = new QAudioOutput(QAudioDeviceInfo::defaultOutputDevice(),
                                     QtAudioBackend::pcmFormat(sampleRate));
        m_pOutput->start(m_pQueue);
        if (m_pOutput->error() != QAudio::NoError) {
            delete m_pOutput;
            m_pOutput = nullptr;
        }
    }

    PcmQueue* m_pQueue = nullptr;
    QAudioOutput* m_pOutput = nullptr;
    int m_nRate = 0; // the writer's view: set on the port's thread only
};

// Cuts what the microphone delivers into blocks of the asked size.
struct CaptureState {
    QIODevice* device = nullptr;
    QByteArray pending;
    int blockBytes = 0;
    AudioBackend::CaptureCallback callback;

    void read()
    {
        // Bytes short of a block stay in `pending` for the next readyRead: with 320-byte blocks,
        // 700 bytes give two callbacks and keep 60.
        pending.append(device->readAll());
        int offset = 0;
        while (pending.size() - offset >= blockBytes) {
            callback(reinterpret_cast<const int16_t*>(pending.constData() + offset),
                     size_t(blockBytes / kBytesPerSample));
            offset += blockBytes;
        }
        pending.remove(0, offset);
    }
};

} // namespace

// Mono, signed 16-bit little-endian, matching kBytesPerSample.
QAudioFormat QtAudioBackend::pcmFormat(int sampleRate)
{
    QAudioFormat format;
    format.setSampleRate(sampleRate);
    format.setChannelCount(1);
    format.setSampleSize(16);
    format.setCodec(QStringLiteral("audio/pcm"));
    format.setByteOrder(QAudioFormat::LittleEndian);
    format.setSampleType(QAudioFormat::SignedInt);
    return format;
}

std::unique_ptr<PcmSink> QtAudioBackend::createSink()
{
    // Null when the audio thread did not run the check or there is no default output device.
    bool present = false;
    const bool ran = AudioThread::runAndWait(
        [&present] { present = !QAudioDeviceInfo::defaultOutputDevice().isNull(); });
    if (!ran || !present)
        return nullptr;
    return std::make_unique<QtPcmSink>();
}

bool QtAudioBackend::startCapture(int sampleRate, int samplesPerBlock, CaptureCallback callback)
{
    bool started = false;
    AudioThread::runAndWait([&] {
        // A second start while capturing returns false and keeps the first capture.
        if (m_pInput)
            return;
        const QAudioDeviceInfo device = QAudioDeviceInfo::defaultInputDevice();
        const QAudioFormat format = pcmFormat(sampleRate);
        if (device.isNull() || !device.isFormatSupported(format))
            return;
        auto* input = new QAudioInput(device, format);
        // The state lives in the lambda connected with `input` as context, so it goes when the
        // input is deleted and the connection with it.
        auto state = std::make_shared<CaptureState>();
        state->blockBytes = samplesPerBlock * kBytesPerSample;
        state->callback = std::move(callback);
        state->device = input->start();
        if (!state->device || input->error() != QAudio::NoError) {
            delete input;
            return;
        }
        QObject::connect(state->device, &QIODevice::readyRead, input, [state] { state->read(); });
        m_pInput = input;
        started = true;
    });
    return started;
}

void QtAudioBackend::stopCapture()
{
    // Deleting the input stops capture and drops its readyRead connection; with no capture it does
    // nothing.
    AudioThread::runAndWait([this] {
        delete m_pInput;
        m_pInput = nullptr;
    });
}

namespace {

std::mutex g_backendMutex;
std::shared_ptr<AudioBackend> g_backend;

} // namespace

AudioBackend& AudioBackend::current()
{
    std::lock_guard<std::mutex> lock(g_backendMutex);
    // Made under the mutex, so threads calling at once share one backend.
    if (!g_backend)
        g_backend = std::make_shared<QtAudioBackend>();
    return *g_backend;
}

void AudioBackend::replace(std::shared_ptr<AudioBackend> backend)
{
    std::lock_guard<std::mutex> lock(g_backendMutex);
    // A null backend makes the next current() create a Qt backend again.
    g_backend = std::move(backend);
}
