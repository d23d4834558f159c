#include "AudioRecorderThread.h"

#include <QCoreApplication>
#include <QFile>

#include "CAudioRecorder.h"
#include "OneShotResult.h"

namespace {

AudioRecorderThread* g_pAudioRecorder = nullptr;

} // namespace

AudioRecorderThread* AudioRecorderThread::getInstance()
{
    if (!g_pAudioRecorder)
        g_pAudioRecorder = new AudioRecorderThread(QCoreApplication::applicationDirPath() +
                                                   QStringLiteral("/Temp.raw"));
    return g_pAudioRecorder;
}

void AudioRecorderThread::destroyInstance()
{
    // A thread that hangs in the sound server cannot be ended: it is left as it is.
    if (g_pAudioRecorder && g_pAudioRecorder->shutDown(kWaitMs))
        delete g_pAudioRecorder;
    g_pAudioRecorder = nullptr;
}

AudioRecorderThread::AudioRecorderThread(const QString& strTempPath)
{
    m_thread.setObjectName(QStringLiteral("AudioRecorder"));
    m_pWorker = new QObject;
    m_pWorker->moveToThread(&m_thread);
    QObject::connect(&m_thread, &QThread::finished, m_pWorker, &QObject::deleteLater);
    m_thread.start();
    post([this, strTempPath] { m_pRecorder = new CAudioRecorder(strTempPath, m_pWorker); });
}

AudioRecorderThread::~AudioRecorderThread()
{
    shutDown(kWaitMs);
}

bool AudioRecorderThread::shutDown(int ms)
{
    if (m_thread.isRunning()) {
        post([this] {
            delete m_pRecorder; // stops a recording that still runs
            m_pRecorder = nullptr;
        });
        m_thread.quit();
    }
    return m_thread.wait(ulong(ms));
}

void AudioRecorderThread::post(std::function<void()> work)
{
    QMetaObject::invokeMethod(m_pWorker, std::move(work), Qt::QueuedConnection);
}

bool AudioRecorderThread::start(int nOwner, const QString& strTarget, QObject* context,
                                Result started)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_phase != Phase::Idle)
            return false;
        m_phase = Phase::Starting;
        m_nOwner = nOwner;
        m_strTarget = strTarget;
    }
    auto result = OneShotResult::make(context, std::move(started));
    OneShotResult::limit(result, kWaitMs);
    post([this, strTarget, result] {
        const bool bStarted = m_pRecorder->startAudioRecord(strTarget);
        setPhaseAfterStart(bStarted ? Phase::Recording : Phase::Idle);
        if (!result->give(bStarted) && bStarted) {
            // Answered as failed already: nothing may record unseen.
            m_pRecorder->stopAudioRecord();
            QFile::remove(strTarget);
            setPhaseAfterStart(Phase::Idle);
        }
    });
    return true;
}

void AudioRecorderThread::setPhaseAfterStart(Phase phase)
{
    // A stop asked for meanwhile runs next and ends the phase itself.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_phase != Phase::Stopping)
        m_phase = phase;
}

void AudioRecorderThread::stop(QObject* context, Result stopped)
{
    auto result = OneShotResult::make(context, std::move(stopped));
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_phase != Phase::Starting && m_phase != Phase::Recording) {
            result->give(false);
            return;
        }
        m_phase = Phase::Stopping;
    }
    OneShotResult::limit(result, kWaitMs);
    // After the start on the same thread, so a start still under way is stopped too.
    post([this, result] {
        const bool bWritten = m_pRecorder->stopAudioRecord();
        // Answered as failed already: no file is kept that the page was not told of.
        if (!result->give(bWritten) && bWritten)
            QFile::remove(targetPath());
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_phase = Phase::Idle;
        }
    });
}

bool AudioRecorderThread::isRecording() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_phase != Phase::Idle;
}

bool AudioRecorderThread::isRecordingFor(int nOwner) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_phase != Phase::Idle && m_nOwner == nOwner;
}

QString AudioRecorderThread::targetPath() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_strTarget;
}
