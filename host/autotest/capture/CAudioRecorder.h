#pragma once

#include <QAudioFormat>
#include <QObject>
#include <QString>

#include "SampleFile.h"

class QAudioInput;

// Records the default microphone into a WAV file for the automatic tests: samples go to a
// temporary raw file while recording, and the stop wraps them into the target file. It asks
// for 8000 Hz, one channel, 16-bit samples and takes the device's nearest format when that is
// not offered; the WAV header states the format the device was opened with. Used on one
// thread only, which runs an event loop while recording (the automatic tests' recorder runs on
// AudioRecorderThread).
class CAudioRecorder : public QObject
{
    Q_OBJECT
public:
    // `strTempPath`: where the raw samples go while recording.
    explicit CAudioRecorder(const QString& strTempPath, QObject* parent = nullptr);
    ~CAudioRecorder() override;

    // Starts recording for `strTarget`, first finishing a recording that still runs; false
    // when there is no input device or it cannot be opened (nothing is left running).
    bool startAudioRecord(const QString& strTarget);
    // Ends the recording; true when a WAV with at least one byte of samples was written. When
    // the samples or the WAV could not be written whole, there is no WAV.
    bool stopAudioRecord();
    bool isRecording() const { return m_bRecording; }
    // The WAV file of the last recording started.
    QString targetPath() const { return m_strTargetPath; }

    // The format asked of the device: 8000 Hz, one channel, 16-bit signed little-endian, as a
    // WAV file holds it.
    static QAudioFormat requestedFormat();

    // Writes the 44-byte WAV header for `format` and the raw samples of `strRaw` to `strWav`,
    // then deletes the raw file. The number of sample bytes; -1 when the raw file cannot be
    // opened, -2 when the WAV file cannot be opened or written (a WAV begun is removed).
    static qint64 writeWavFile(const QString& strRaw, const QString& strWav,
                               const QAudioFormat& format = requestedFormat());

private:
    void discardInput();

    bool m_bRecording = false;
    SampleFile m_fileTemp;
    QString m_strTargetPath;
    QString m_strTempPath;
    QAudioInput* m_pInput = nullptr;
    QAudioFormat m_format; // the format the device was opened with
};
