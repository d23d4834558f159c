#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <QByteArray>

#include "platform/pictor/AudioBackend.h"

// A sound card for tests, put in place of the real one while it lives: keeps what the ports
// play and speaks into the microphone when the test asks. Either side can be missing, as on
// a machine without a sound card.
class StandinAudio
{
public:
    struct Devices {
        bool output = true;
        bool input = true;
    };

    StandinAudio();
    explicit StandinAudio(Devices devices);
    ~StandinAudio();

    // Everything played so far, 16-bit samples, and the rate of the last samples.
    std::vector<int16_t> played() const;
    int playedRate() const;
    int sinksCreated() const;

    bool capturing() const;
    int captureRate() const;
    int captureBlockSamples() const;
    // Delivers `samples` to the microphone's callback in blocks of the size it asked for, on a
    // capture thread of its own, as the sound card would; returns once they are delivered.
    // Blocks after the capture stopped are not delivered.
    void speak(const std::vector<int16_t>& samples);

private:
    class Backend;
    std::shared_ptr<Backend> m_pBackend;
};

// `count` samples of a tone that uses most of the 16-bit range.
std::vector<int16_t> toneSamples(int count, int period = 40);
