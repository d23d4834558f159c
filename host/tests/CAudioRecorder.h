#pragma once

#include <QFile>
#include <QObject>
#include <QString>

class QAudioInput;

// Records the default microphone into a WAV file (8000 Hz, one channel, 16 bits) for the
// automatic tests: samples go to a temporary raw file while recording, and the stop wraps
// them into the target file. Used on one thread only.
class CAudioRecorder : public QObject
{
    Q_OBJECT
public:
    static CAudioRecorder* getInstance();
    static void destroyInstance();

    // `strTempPath`: where the raw samples go while recording.
    explicit CAudioRecorder(const QString& strTempPath, QObject* parent = nullptr);
    ~CAudioRecorder() override;

    // Starts recording for `strTarget`, first finishing a recording that still runs; false
    // when there is no input device or it cannot be opened (nothing is left running).
    bool startAudioRecord(const QString& strTarget);
    // True when a WAV with at least one byte of samples was written.
    bool stopAudioRecord();
    bool isRecording() const { return m_bRecording; }

    // Writes the 44-byte WAV header and the raw samples of `strRaw` to `strWav`, then deletes
    // the raw file. The number of sample bytes; -1 when the raw file cannot be opened, -2
    // when the WAV file cannot be opened or written.
    static qint64 writeWavFile(const QString& strRaw, const QString& strWav);

private:
    void discardInput();

    bool m_bRecording = false;
    QFile m_fileTemp;
    QString m_strTargetPath;
    QString m_strTempPath;
    QAudioInput* m_pInput = nullptr;
};
