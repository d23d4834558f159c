#pragma once

#include <memory>

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include "OutgoingReply.h"

// Sends a reply of the hand-made server on the network thread, as fast as its connection takes
// it, and then ends the connection; a peer that takes nothing for kWriteStallMs is given up.
// A reader that is slow to take its reply so holds up no thread and no other reply.
class ReplyWriter : public QObject
{
    Q_OBJECT
public:
    // Takes the connection (non-blocking) and the reply over. Any thread.
    static void send(int socket, std::unique_ptr<OutgoingReply> reply);

private:
    ReplyWriter(int socket, std::shared_ptr<OutgoingReply> reply);
    void push();
    void end();

    int m_nSocket;
    std::shared_ptr<OutgoingReply> m_reply;
    QSocketNotifier m_writable;
    QTimer m_stalled;
};
