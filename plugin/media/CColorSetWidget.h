#pragma once

#include <memory>

#include <QMutex>
#include <QWidget>

class CDecodeChannel;
class CVideoFrame;

// Page 2 of the plug-in window: one device channel alone in one video frame, while the page
// adjusts the device's image colours. Its decode channel has a port of its own, so the live
// channels keep theirs undisturbed.
//
// GUI thread, except InputData, which the device library's thread of the colour-setting stream
// calls.
class CColorSetWidget : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kPort = 320;

    explicit CColorSetWidget(QWidget* parent = nullptr);
    ~CColorSetWidget() override;

    // Replaces the decode channel by a new one playing into the frame: 0 success, -1 no decode
    // channel could be made, -2 it could not be opened or started (it stays until a stop).
    int PreviewStart(int nStreamType);
    // -1 without a decode channel, else 0; the channel object stays until the next start.
    int PreviewStop();
    // One block of the colour-setting stream: -1 without a decode channel, else 0.
    int InputData(const unsigned char* pData, int nLength);
    // The decode channel's play state, -1 without one.
    int GetPlayStatus() const;

    CVideoFrame* GetVideoFrame() const { return m_pVideoFrame; }

private:
    CVideoFrame* m_pVideoFrame;
    // Held by the device thread while it hands a block on, and by the GUI thread while it
    // replaces or deletes the channel.
    mutable QMutex m_channelMutex;
    std::unique_ptr<CDecodeChannel> m_pDecodeChannel;
};
