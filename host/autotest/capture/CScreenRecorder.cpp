#include "CScreenRecorder.h"

#include <algorithm>

#include "host/core/CLogWriter.h"

namespace {

CScreenRecorder* g_pScreenRecorder = nullptr;

void log(const char* function, int level, const QString& message)
{
    CLogWriter::getInstance()->writeLog(
        message, QStringLiteral("CScreenRecorder::") + QLatin1String(function), level,
        LOG_FOLDER_AUTO);
}

// The X display to grab: the one this process shows its windows on.
QByteArray grabbedDisplay()
{
    const QByteArray display = qgetenv("DISPLAY");
    return display.isEmpty() ? QByteArray(":0.0") : display;
}

} // namespace

CScreenRecorder* CScreenRecorder::getInstance()
{
    if (!g_pScreenRecorder)
        g_pScreenRecorder = new CScreenRecorder;
    return g_pScreenRecorder;
}

void CScreenRecorder::destroyInstance()
{
    delete g_pScreenRecorder;
    g_pScreenRecorder = nullptr;
}

CScreenRecorder::~CScreenRecorder()
{
    // Every recording started here ends first, not only the current one: one whose stop was
    // answered at its limit may still flush its encoder, and its thread would otherwise go on
    // using the log and FFmpeg while the process tears them down.
    std::vector<std::shared_ptr<ScreenRecording>> started;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const std::weak_ptr<ScreenRecording>& weak : m_started) {
            if (auto recording = weak.lock())
                started.push_back(std::move(recording));
        }
    }
    for (const auto& recording : started)
        recording->stop(nullptr);
    for (const auto& recording : started)
        recording->waitEnded(kEndWaitMs);
}

void CScreenRecorder::setRecordParams(const QVariantMap& params)
{
    m_params.filePath = params.value(QStringLiteral("filePath")).toString();
    m_params.width = params.value(QStringLiteral("width")).toInt();
    m_params.height = params.value(QStringLiteral("height")).toInt();
    m_params.fps = params.value(QStringLiteral("fps"), 30).toInt();
}

std::shared_ptr<ScreenRecording> CScreenRecorder::liveRecording() const
{
    if (m_current &&
        (m_current->isAbandoned() || m_current->phase() == ScreenRecording::Phase::OpenFailed))
        m_current.reset();
    return m_current;
}

std::shared_ptr<ScreenRecording> CScreenRecorder::current() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return liveRecording();
}

bool CScreenRecorder::isRecording() const
{
    return current() != nullptr;
}

bool CScreenRecorder::isRecordingFor(int nOwner) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return liveRecording() && m_nOwner == nOwner;
}

bool CScreenRecorder::isDisplayHeld(const QByteArray& display)
{
    m_started.erase(std::remove_if(m_started.begin(), m_started.end(),
                                   [](const std::weak_ptr<ScreenRecording>& started) {
                                       return started.expired();
                                   }),
                    m_started.end());
    return std::any_of(m_started.begin(), m_started.end(),
                       [&display](const std::weak_ptr<ScreenRecording>& started) {
                           const auto recording = started.lock();
                           return recording && recording->holdsDisplay() &&
                                  recording->params().display == display;
                       });
}

bool CScreenRecorder::startScreenRecord(int nOwner, QObject* context, Result opened)
{
    std::shared_ptr<ScreenRecording> recording;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ScreenRecordParams params = m_params;
        params.display = grabbedDisplay();
        // One that failed after it opened is its owner's to stop. A display that has not
        // answered an earlier recording would only take one more thread for good.
        if (liveRecording() || isDisplayHeld(params.display))
            return false;
        m_current = recording = std::make_shared<ScreenRecording>(params);
        m_started.push_back(recording);
        m_nOwner = nOwner;
    }
    log("startScreenRecord", 0, QStringLiteral("start record"));
    const std::weak_ptr<ScreenRecording> weak = recording;
    auto result = OneShotResult::make(context, [opened](bool bOpened) {
        if (!bOpened)
            log("startScreenRecord", 2, QStringLiteral("record not started"));
        if (opened)
            opened(bOpened);
    });
    // A display that accepts and never answers keeps the open waiting for ever: give up on
    // it, and the recording removes what it made should the open ever return.
    OneShotResult::limit(result, m_nOpenWaitMs, [weak] {
        if (const auto abandoned = weak.lock())
            abandoned->abandon();
    });
    recording->begin(result);
    return true;
}

void CScreenRecorder::stopScreenRecord(QObject* context, Result stopped)
{
    log("stopScreenRecord", 0, QStringLiteral("stop record"));
    std::shared_ptr<ScreenRecording> recording;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        recording.swap(m_current);
    }
    auto result = OneShotResult::make(context, std::move(stopped));
    if (!recording) {
        result->give(false);
        return;
    }
    if (recording->phase() == ScreenRecording::Phase::Opening) {
        recording->abandon(); // the start answers that it failed
        result->give(false);
        return;
    }
    OneShotResult::limit(result, m_nStopWaitMs);
    recording->stop(result);
}
