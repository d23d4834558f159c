#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QString>
#include <QtGlobal>

// How much a peer that has not logged in may make the FTP server log: the server listens on
// every address, and a stranger's lines must not fill the disk. Each peer address has
// kLines lines per kWindowMs, each cut to kLineChars characters; the last one is followed by
// a line saying that the rest is left out. A log-in from the address gives it its whole
// budget again. Thread-safe.
class PeerLogBudget
{
public:
    static constexpr int kLines = 100;
    static constexpr qint64 kWindowMs = 10 * 60 * 1000;
    static constexpr int kLineChars = 160;

    enum class Take {
        Log,           // log the line
        LogAndSayFull, // log the line, then that the peer's further lines are left out
        Drop,          // leave the line out
    };

    PeerLogBudget() { m_clock.start(); }

    // Takes one line of the peer at `address` (IPv4, network order).
    Take take(quint32 address);
    // Logs `message` of the peer at `address`, which has not logged in, as its budget allows.
    void log(quint32 address, const QString& message, const char* function);
    // The peer at `address` logged in.
    void refill(quint32 address);

private:
    struct Spent {
        qint64 windowStart = 0;
        int lines = 0;
    };

    QMutex m_mutex;
    QElapsedTimer m_clock;
    QHash<quint32, Spent> m_spent;
};
