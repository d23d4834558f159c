#pragma once

#include <memory>

#include "platform/pictor/AudioBackend.h"

// Sound that goes nowhere, so that the pages switch sound on without a sound card.
class SilentAudio : public AudioBackend
{
    class Sink : public PcmSink
    {
        void write(const int16_t*, size_t, int) override {}
    };

public:
    std::unique_ptr<PcmSink> createSink() override { return std::make_unique<Sink>(); }
    bool startCapture(int, int, CaptureCallback) override { return false; }
    void stopCapture() override {}
};
