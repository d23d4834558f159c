/*
 * Tracks a socket's write backlog for a session. written and bytesWritten restart a one-shot stall
 * timer while bytes wait, and m_bFull pairs each filled signal with one later drained signal.
 */
#include "WriteWatch.h"

#include <QIODevice>

#include "SendLimits.h"

WriteWatch::WriteWatch(QIODevice* socket) : QObject(socket), m_pSocket(socket), m_stall(this)
{
    m_stall.setSingleShot(true);
    m_stall.setInterval(kWriteStallMs);
    connect(&m_stall, &QTimer::timeout, this, [this] {
        // Fires only when no progress restarted the timer for kWriteStallMs, and stays quiet if
        // everything was written meanwhile.
        if (m_pSocket->bytesToWrite() > 0)
            emit stalled();
    });
    connect(socket, &QIODevice::bytesWritten, this, &WriteWatch::onBytesWritten);
}

bool WriteWatch::isFull() const
{
    return m_pSocket->bytesToWrite() > kPauseBytes;
}

void WriteWatch::written()
{
    if (m_pSocket->bytesToWrite() > 0 && !m_stall.isActive())
        m_stall.start();
    if (!m_bFull && isFull()) {
        m_bFull = true;
        emit filled();
    }
}

void WriteWatch::heardFromPeer()
{
    // Restarts the timer only if one is already running; it never starts a new one.
    if (m_stall.isActive())
        m_stall.start();
}

void WriteWatch::stop()
{
    m_stall.stop();
}

void WriteWatch::onBytesWritten()
{
    if (m_pSocket->bytesToWrite() > 0)
        m_stall.start();
    else
        m_stall.stop();
    // drained follows only an earlier filled, so listeners see alternating signals.
    if (m_bFull && !isFull()) {
        m_bFull = false;
        emit drained();
    }
}
