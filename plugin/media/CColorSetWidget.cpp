/*
 * Plays one decode channel, on the fixed port kPort, into a single video frame that fills the
 * widget. PreviewStart throws away any earlier channel, then makes, opens and starts a new one.
 * InputData hands stream blocks to that channel. PreviewStop stops and closes it but keeps the
 * object until the next start or the destructor. Every method that touches the channel holds
 * m_channelMutex, so a block arriving on the device thread never meets a channel that is being
 * replaced or deleted.
 */
#include "CColorSetWidget.h"

#include <QHBoxLayout>

#include "CDecodeChannel.h"
#include "CVideoFrame.h"
#include "plugin/base/LightWeightLog.h"

CColorSetWidget::CColorSetWidget(QWidget* parent)
    : QWidget(parent, Qt::FramelessWindowHint | Qt::CustomizeWindowHint),
      m_pVideoFrame(new CVideoFrame(this))
{
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_pVideoFrame->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_pVideoFrame);
}

CColorSetWidget::~CColorSetWidget()
{
    QMutexLocker lock(&m_channelMutex);
    if (m_pDecodeChannel)
        m_pDecodeChannel->StopPreview();
    m_pDecodeChannel.reset();
}

int CColorSetWidget::PreviewStart(int nStreamType)
{
    QMutexLocker lock(&m_channelMutex);
    if (m_pDecodeChannel) {
        m_pDecodeChannel->StopPreview();
        m_pDecodeChannel.reset();
    }
    m_pDecodeChannel = std::make_unique<CDecodeChannel>(kPort);
    m_pDecodeChannel->SetWindow(m_pVideoFrame->GetWndId());
    int result = m_pDecodeChannel->Open(nStreamType);
    // A non-zero result from Open means success. A failed open and a failed start both come back
    // as -2, and the failed channel stays in place.
    if (result) {
        printPluginLog(QStringLiteral("called"), "CColorSetWidget::PreviewStart");
        result = m_pDecodeChannel->StartPreview();
    }
    return result ? 0 : -2;
}

int CColorSetWidget::PreviewStop()
{
    QMutexLocker lock(&m_channelMutex);
    if (!m_pDecodeChannel)
        return -1;
    // Calling Close even when already stopped releases a port that was opened but never played.
    if (m_pDecodeChannel->GetPlayState() != CDecodeChannel::PLAY_STOPPED)
        m_pDecodeChannel->StopPreview();
    // A start that failed to play still holds the port open.
    m_pDecodeChannel->Close();
    return 0;
}

int CColorSetWidget::InputData(const unsigned char* pData, int nLength)
{
    QMutexLocker lock(&m_channelMutex);
    if (!m_pDecodeChannel)
        return -1;
    m_pDecodeChannel->InputData(pData, nLength);
    return 0;
}

int CColorSetWidget::GetPlayStatus() const
{
    QMutexLocker lock(&m_channelMutex);
    return m_pDecodeChannel ? m_pDecodeChannel->GetPlayState() : -1;
}
