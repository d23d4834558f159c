/*
 * Rations the log lines of peers that have not logged in. take counts each line against a
 * per-address counter and a global counter within a fixed window. log writes the line, cut to
 * kLineChars, and adds a notice once when either counter has just reached its limit.
 */
#include "PeerLogBudget.h"

#include <QHostAddress>
#include <QMutexLocker>
#include <QtEndian>

#include "host/autotest/TestServiceLog.h"

PeerLogBudget::Take PeerLogBudget::take(quint32 address)
{
    QMutexLocker lock(&m_mutex);
    const qint64 now = m_clock.elapsed();
    // The window is fixed, not sliding: once kWindowMs has passed since its start, every count
    // starts over together.
    if (now - m_nWindowStart >= kWindowMs) {
        m_nWindowStart = now;
        m_nAllLines = 0;
        m_lines.clear();
    }
    Take taken;
    // The global limit is checked first, so a full window adds no new entry to m_lines.
    if (m_nAllLines >= kAllLines)
        return taken;
    int& lines = m_lines[address];
    if (lines >= kLines)
        return taken;
    taken.log = true;
    // Example: an address's 100th line sets peerFull, and its 101st gets log false.
    taken.peerFull = ++lines == kLines;
    taken.allFull = ++m_nAllLines == kAllLines;
    return taken;
}

void PeerLogBudget::refill(quint32 address)
{
    QMutexLocker lock(&m_mutex);
    // Dropping the entry lets the address start again from zero in the current window; the global
    // count stays as it is.
    m_lines.remove(address);
}

void PeerLogBudget::reset()
{
    QMutexLocker lock(&m_mutex);
    m_nWindowStart = m_clock.elapsed();
    m_nAllLines = 0;
    m_lines.clear();
}

void PeerLogBudget::log(quint32 address, const QString& message, const char* function)
{
    const Take taken = take(address);
    if (!taken.log)
        return;
    testServiceLog(message.size() > kLineChars ? message.left(kLineChars) + QStringLiteral("...")
                                               : message,
                   function);
    // With kWindowMs at ten minutes, this reports 10.
    const qint64 minutes = kWindowMs / 60000;
    if (taken.peerFull)
        testServiceLog(QStringLiteral("peer %1 has not logged in: its further lines are left "
                                      "out for up to %2 minutes")
                           .arg(QHostAddress(qFromBigEndian(address)).toString())
                           .arg(minutes),
                       function);
    if (taken.allFull)
        testServiceLog(QStringLiteral("peers that have not logged in: their further lines are "
                                      "left out for up to %1 minutes")
                           .arg(minutes),
                       function);
}
