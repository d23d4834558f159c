#pragma once

#include <QObject>
#include <QString>

#include "common/PipeFrame.h"

class LinkWriter;
class QLocalSocket;
class QThread;

// Lorimex's end of the local link to Sentamo: turns the framed byte stream into messages and
// frames the messages going back. Works on a thread of its own once started.
class ListenThread : public QObject
{
    Q_OBJECT

public:
    static constexpr int kConnectTimeoutMs = 30000;

    // Connects to Sentamo's local server, waiting up to kConnectTimeoutMs; logs a failure.
    explicit ListenThread(const QString& serverName, QObject* parent = nullptr);

    bool isConnected() const;
    // Moves the link to its thread and starts reading. Connect recvMsgSig and disconnectSig
    // first: nothing received is lost then.
    void start();
    // Ends the link's thread, waiting up to `timeoutMs`.
    bool stopThread(int timeoutMs);

signals:
    void recvMsgSig(QString msg);
    // The link has closed; connected blocking, so the device is logged out before the end.
    void disconnectSig();

public slots:
    // Frames and writes one message at once; callable from every thread.
    void onSendMsg(const QString& msg);
    void onReadyRead();

private:
    void onLinkLost();

    QLocalSocket* m_pSocket;
    LinkWriter* m_pWriter = nullptr; // every write of the link goes through it
    QThread* m_pThread = nullptr;
    PipeFrameReader m_reader;
    bool m_bLost = false;
};
