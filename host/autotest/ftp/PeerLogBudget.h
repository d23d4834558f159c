#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QString>
#include <QtGlobal>

// How much peers that have not logged in may make the FTP server log: the server listens on
// every address, and strangers' lines must not fill the disk nor cost the server much. In each
// window of kWindowMs each peer address has kLines lines and all of them together kAllLines
// (a stranger may come from many addresses), each line cut to kLineChars characters; the last
// line a budget allows is followed by one saying that the rest is left out. A log-in from an
// address gives it its own budget again. Thread-safe; every call costs the same however many
// peers there are.
class PeerLogBudget
{
public:
    static constexpr int kLines = 100;
    static constexpr int kAllLines = 1000;
    static constexpr qint64 kWindowMs = 10 * 60 * 1000;
    static constexpr int kLineChars = 160;

    struct Take {
        bool log = false;      // log the line
        bool peerFull = false; // then say that the peer's further lines are left out
        bool allFull = false;  // then say that every stranger's further lines are left out
    };

    PeerLogBudget() { m_clock.start(); }

    // Takes one line of the peer at `address` (IPv4, network order).
    Take take(quint32 address);
    // Logs `message` of the peer at `address`, which has not logged in, as its budget allows.
    void log(quint32 address, const QString& message, const char* function);
    // The peer at `address` logged in.
    void refill(quint32 address);
    // A new window for everybody.
    void reset();

private:
    QMutex m_mutex;
    QElapsedTimer m_clock;
    qint64 m_nWindowStart = 0;
    int m_nAllLines = 0;
    QHash<quint32, int> m_lines; // at most kAllLines peers: each has had a line
};
