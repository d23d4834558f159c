/*
 * Backend stands in for the sound card and is installed through AudioBackend::replace for as long
 * as a StandinAudio lives. The destructor removes it. Every sink appends to one Played record
 * shared by pointer, which the accessors read under its mutex. Capture state sits under a separate
 * mutex. speak runs deliver on a thread of its own and waits for it.
 */
#include "StandinAudio.h"

#include <cmath>
#include <thread>

namespace {

// One record for all sinks. Samples pile up in write order across sinks, sampleRate is whatever
// rate was written last, and the mutex guards every field.
struct Played {
    mutable std::mutex mutex;
    std::vector<int16_t> samples;
    int sampleRate = 0;
    int sinks = 0;
};

class Sink : public PcmSink
{
public:
    explicit Sink(std::shared_ptr<Played> played) : m_pPlayed(std::move(played)) {}
    void write(const int16_t* samples, size_t count, int sampleRate) override
    {
        std::lock_guard<std::mutex> lock(m_pPlayed->mutex);
        m_pPlayed->samples.insert(m_pPlayed->samples.end(), samples, samples + count);
        m_pPlayed->sampleRate = sampleRate;
    }

private:
    std::shared_ptr<Played> m_pPlayed;
};

} // namespace

class StandinAudio::Backend : public AudioBackend
{
public:
    explicit Backend(Devices devices) : m_devices(devices) {}

    std::unique_ptr<PcmSink> createSink() override
    {
        // Without an output device no sink is made, and only sinks actually made are counted.
        if (!m_devices.output)
            return nullptr;
        std::lock_guard<std::mutex> lock(m_pPlayed->mutex);
        ++m_pPlayed->sinks;
        return std::make_unique<Sink>(m_pPlayed);
    }

    bool startCapture(int sampleRate, int samplesPerBlock, CaptureCallback callback) override
    {
        // Without an input, capture fails. Otherwise rate, block size and callback are only
        // stored; nothing arrives until speak.
        if (!m_devices.input)
            return false;
        std::lock_guard<std::mutex> lock(m_captureMutex);
        m_nRate = sampleRate;
        m_nBlock = samplesPerBlock;
        m_capture = std::move(callback);
        return true;
    }

    // Waits for a block being delivered, as the sound card does.
    void stopCapture() override
    {
        // deliver holds this same mutex while calling the callback. Clearing it here therefore
        // waits for a block in progress, and no block follows.
        std::lock_guard<std::mutex> lock(m_captureMutex);
        m_capture = nullptr;
    }

    void deliver(const std::vector<int16_t>& samples)
    {
        // The lock is taken per block, so stopCapture can come in between blocks; the next pass
        // then finds no callback and returns. 100 samples with a block of 40 go as 40, 40 and 20.
        // A block size of 0 or less delivers nothing.
        for (size_t offset = 0; offset < samples.size();) {
            std::lock_guard<std::mutex> lock(m_captureMutex);
            if (!m_capture || m_nBlock <= 0)
                return;
            const size_t count = std::min(samples.size() - offset, size_t(m_nBlock));
            m_capture(samples.data() + offset, count);
            offset += count;
        }
    }

    Devices m_devices;
    std::shared_ptr<Played> m_pPlayed = std::make_shared<Played>();
    mutable std::mutex m_captureMutex;
    CaptureCallback m_capture;
    int m_nRate = 0;
    int m_nBlock = 0;
};

StandinAudio::StandinAudio() : StandinAudio(Devices{true, true}) {}

StandinAudio::StandinAudio(Devices devices) : m_pBackend(std::make_shared<Backend>(devices))
{
    AudioBackend::replace(m_pBackend);
}

StandinAudio::~StandinAudio()
{
    AudioBackend::replace(nullptr);
}

std::vector<int16_t> StandinAudio::played() const
{
    std::lock_guard<std::mutex> lock(m_pBackend->m_pPlayed->mutex);
    return m_pBackend->m_pPlayed->samples;
}

int StandinAudio::playedRate() const
{
    std::lock_guard<std::mutex> lock(m_pBackend->m_pPlayed->mutex);
    return m_pBackend->m_pPlayed->sampleRate;
}

int StandinAudio::sinksCreated() const
{
    std::lock_guard<std::mutex> lock(m_pBackend->m_pPlayed->mutex);
    return m_pBackend->m_pPlayed->sinks;
}

bool StandinAudio::capturing() const
{
    std::lock_guard<std::mutex> lock(m_pBackend->m_captureMutex);
    return bool(m_pBackend->m_capture);
}

int StandinAudio::captureRate() const
{
    std::lock_guard<std::mutex> lock(m_pBackend->m_captureMutex);
    return m_pBackend->m_nRate;
}

int StandinAudio::captureBlockSamples() const
{
    std::lock_guard<std::mutex> lock(m_pBackend->m_captureMutex);
    return m_pBackend->m_nBlock;
}

void StandinAudio::speak(const std::vector<int16_t>& samples)
{
    // The join happens before returning, so `samples`, captured by reference, outlives the thread.
    std::thread capture([this, &samples] { m_pBackend->deliver(samples); });
    capture.join();
}

std::vector<int16_t> toneSamples(int count, int period)
{
    std::vector<int16_t> samples(size_t(count), 0);
    for (int i = 0; i < count; ++i)
        samples[size_t(i)] = int16_t(30000 * std::sin(2 * M_PI * i / period));
    return samples;
}
