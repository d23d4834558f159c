#pragma once

#include <memory>

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <QVector>

#include <json/json.h>

#include "DeviceData.h"
#include "MediaLibrary.h"

class DeviceSession;

// Something a session carries under a handle of the library.
class SessionTask : public QObject
{
    Q_OBJECT

public:
    SessionTask(DeviceSession& session, int handle, const char* kind);
    int handle() const { return m_nHandle; }
    virtual void onData(const QByteArray& data) {}
    virtual bool control(int action, int param) { return false; }
    virtual void requestKeyFrame(int channel, int streamType) {}
    virtual Json::Value status() const;

protected:
    DeviceSession& m_session;
    const int m_nHandle;
    const char* const m_kind;
};

// Sends blocks at a steady rate: block n is due n periods after the last restart.
class PacedSender : public SessionTask
{
    Q_OBJECT

public:
    PacedSender(DeviceSession& session, int handle, const char* kind);

protected:
    void restart(double framesPerSecond);
    void stopPacing() { m_timer.stop(); }
    // Sends one block; false when nothing is left to send.
    virtual bool sendNext() = 0;

private:
    void onTimer();

    QTimer m_timer;
    QElapsedTimer m_clock;
    double m_periodMs = 40;
    qint64 m_nSent = 0;
};

// A live stream: the channel's clip over and over, with a G.711 tone when the channel has
// audio. Falls back to the next key frame when the connection cannot keep up.
class LiveSender : public PacedSender
{
    Q_OBJECT

public:
    LiveSender(DeviceSession& session, int handle, int channel, int streamType,
               std::shared_ptr<const Clip> clip, bool audio);
    void requestKeyFrame(int channel, int streamType) override;
    Json::Value status() const override;

protected:
    bool sendNext() override;

private:
    void sendAudio();

    const int m_nChannel;
    const int m_nStreamType;
    const std::shared_ptr<const Clip> m_clip;
    const bool m_bAudio;
    QElapsedTimer m_audioClock;
    int m_nIndex = 0; // next frame of the clip
    bool m_bWaitForKey = false;
    int m_nFrames = 0;
    int m_nKeyFrames = 0;
    int m_nDropped = 0;
    int m_nAudioBlocks = 0;
};

// A playback of recordings at their frame rate times the speed; ends with an "end" event.
class PlaybackSender : public PacedSender
{
    Q_OBJECT

public:
    PlaybackSender(DeviceSession& session, int handle, QVector<QByteArray> blocks, int fps,
                   QVector<int> keyIndexes);
    bool control(int action, int param) override;
    Json::Value status() const override;

protected:
    bool sendNext() override;

private:
    void applySpeed();

    const QVector<QByteArray> m_blocks;
    const int m_nFps;
    const QVector<int> m_keyIndexes;
    int m_nNext = 0;
    int m_nTotal = 0;
    double m_speed = 1;
    bool m_bPaused = false;
    bool m_bEnded = false;
};

// A download: the recording's bytes as fast as the connection takes them, between a "begin"
// event with the total and an "end" event.
class DownloadSender : public SessionTask
{
    Q_OBJECT

public:
    // `endAfter` >= 0 ends the download after that many bytes, short of the total announced.
    DownloadSender(DeviceSession& session, int handle, QByteArray content, int endAfter = -1);
    Json::Value status() const override;

private:
    void sendMore();

    const QByteArray m_content;
    const int m_nEnd; // the bytes sent before the end
    int m_nSent = 0;
};

// An upgrade from a file the library sends, or from the maker's server (online).
class UpgradeTask : public SessionTask
{
    Q_OBJECT

public:
    UpgradeTask(DeviceSession& session, int handle, QString name, int size, bool online);
    void onData(const QByteArray& data) override;
    Json::Value status() const override;

private:
    void report(int state, int done);
    void fetchStep();
    void finish(bool ok);

    const QString m_strName;
    const int m_nSize;
    const bool m_bOnline;
    int m_nReceived = 0;
    int m_nState = 0;
    QTimer m_timer;
};

// A file the library sends after announcing it with "OPFile".
class FileReceiver : public SessionTask
{
    Q_OBJECT

public:
    FileReceiver(DeviceSession& session, int handle, Json::Value announcement, int size,
                 int refusal);
    void onData(const QByteArray& data) override;
    Json::Value status() const override;

private:
    const Json::Value m_announcement;
    const int m_nSize;
    const int m_nRefusal; // the device's reason to refuse the file once it is in, or 0
    QByteArray m_content;
    bool m_bDone = false;
};

// Two-way talk: every audio block that arrives goes straight back.
class TalkEcho : public SessionTask
{
    Q_OBJECT

public:
    TalkEcho(DeviceSession& session, int handle, int channel);
    void onData(const QByteArray& data) override;
    Json::Value status() const override;

private:
    const int m_nChannel;
    int m_nBlocks = 0;
    int m_nBytes = 0;
    int m_nRejected = 0;
};
