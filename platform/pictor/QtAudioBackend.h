#pragma once

#include <QAudioFormat>

#include "AudioBackend.h"

class QAudioInput;
class QIODevice;

// Sound through Qt Multimedia. Its objects live on one audio thread with an event loop, so
// that neither the ports' threads nor the GUI thread wait for the device.
class QtAudioBackend : public AudioBackend
{
public:
    std::unique_ptr<PcmSink> createSink() override;
    bool startCapture(int sampleRate, int samplesPerBlock, CaptureCallback callback) override;
    void stopCapture() override;

    static QAudioFormat pcmFormat(int sampleRate);

private:
    QAudioInput* m_pInput = nullptr; // lives on the audio thread
};
