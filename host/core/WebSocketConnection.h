#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include "HttpRequest.h"
#include "PeerOwner.h"

class OriginPolicy;
class QTcpSocket;
class WriteWatch;

// One page's connection to the browser web-socket endpoint, on Qt's non-blocking socket of the
// server's thread: the upgrade request first, then RFC 6455 frames both ways. Sends never
// wait; what the page has not taken yet stays queued, and a page that lets the queue pass its
// cap, or takes nothing for the stall limit, is dropped (SendLimits.h).
class WebSocketConnection : public QObject
{
    Q_OBJECT
public:
    // Takes `socket` over; `peer` is where its client is, as judged when it was accepted.
    // `policy` must outlive the connection.
    WebSocketConnection(QTcpSocket* socket, PeerOwner::Peer peer, qint64 maxIncomingMessage,
                        const OriginPolicy& policy, QObject* parent);

    bool isOpen() const { return m_state == State::Open; }
    void sendText(const QByteArray& utf8);
    // More than kPauseBytes wait for the page.
    bool isFull() const;
    // While paused, nothing more of the page is read: its frames wait in its own buffers.
    void setReadingPaused(bool paused);
    // Starts the closing handshake; the page's answer, or a short wait, ends the connection.
    void close(quint16 code, const QByteArray& reason = QByteArray());

signals:
    void opened();
    void textMessageReceived(const QByteArray& utf8);
    // The connection has ended, opened or not; emitted once.
    void closed();
    // The page has taken enough that kPauseBytes or less wait for it again.
    void drained();

private:
    enum class State { Handshake, Open, Closing, Done };

    void onReadyRead();
    void readHandshake();
    void answerHandshake(const HttpRequest& request);
    void refuse(int status);
    void readFrames();
    void takeFrames();
    void handleControl(int opcode, const QByteArray& payload);
    void endMessage();
    void failConnection(quint16 code, const QByteArray& reason);
    void writeFrame(int opcode, const QByteArray& payload);
    void drop(const char* why);
    void finish();

    QTcpSocket* m_pSocket;
    const PeerOwner::Peer m_peer;
    const qint64 m_nMaxIncomingMessage;
    const OriginPolicy& m_policy;
    State m_state = State::Handshake;
    HttpRequestReader m_handshake;
    QByteArray m_buffer;
    int m_nTaken = 0; // bytes of m_buffer whose frames are handled
    bool m_bPaused = false;
    int m_nMessageOpcode = 0; // of the fragmented message being received, 0 when none
    QByteArray m_message;
    QTimer m_deadline; // the handshake's, then the closing handshake's
    WriteWatch* m_pWatch;
    bool m_bFinished = false;
};
