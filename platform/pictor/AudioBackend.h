#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

// The sound of one port. write() may be called from any thread and never blocks: what the
// device cannot take in time is dropped.
class PcmSink
{
public:
    virtual ~PcmSink() = default;
    virtual void write(const int16_t* samples, size_t count, int sampleRate) = 0;
};

// Where the ports' sound goes and where the microphone is read: the sound card through Qt
// Multimedia unless a test puts another backend in place.
class AudioBackend
{
public:
    using CaptureCallback = std::function<void(const int16_t* samples, size_t count)>;

    virtual ~AudioBackend() = default;
    // Null when there is no output device.
    virtual std::unique_ptr<PcmSink> createSink() = 0;
    // Delivers blocks of samplesPerBlock 16-bit mono samples until stopCapture(); false when
    // there is no input device for the rate.
    virtual bool startCapture(int sampleRate, int samplesPerBlock, CaptureCallback callback) = 0;
    virtual void stopCapture() = 0;

    static AudioBackend& current();
    // Replaces the sound card (null returns to it). Call while no port sounds and nothing is
    // captured.
    static void replace(std::shared_ptr<AudioBackend> backend);
};
