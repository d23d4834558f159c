#include "PeerLogBudget.h"

#include <QHostAddress>
#include <QMutexLocker>
#include <QtEndian>

#include "host/autotest/TestServiceLog.h"

namespace {

// Peers whose window has ended are forgotten once this many are known.
constexpr int kPeersKept = 256;

} // namespace

PeerLogBudget::Take PeerLogBudget::take(quint32 address)
{
    QMutexLocker lock(&m_mutex);
    const qint64 now = m_clock.elapsed();
    if (m_spent.size() >= kPeersKept && !m_spent.contains(address)) {
        for (auto it = m_spent.begin(); it != m_spent.end();)
            it = now - it->windowStart >= kWindowMs ? m_spent.erase(it) : std::next(it);
    }
    Spent& spent = m_spent[address];
    if (spent.lines == 0 || now - spent.windowStart >= kWindowMs)
        spent = Spent{now, 0};
    if (spent.lines >= kLines)
        return Take::Drop;
    return ++spent.lines == kLines ? Take::LogAndSayFull : Take::Log;
}

void PeerLogBudget::refill(quint32 address)
{
    QMutexLocker lock(&m_mutex);
    m_spent.remove(address);
}

void PeerLogBudget::log(quint32 address, const QString& message, const char* function)
{
    const Take taken = take(address);
    if (taken == Take::Drop)
        return;
    testServiceLog(message.size() > kLineChars ? message.left(kLineChars) + QStringLiteral("...")
                                               : message,
                   function);
    if (taken == Take::LogAndSayFull)
        testServiceLog(QStringLiteral("peer %1 has not logged in: its further lines are left "
                                      "out for %2 minutes")
                           .arg(QHostAddress(qFromBigEndian(address)).toString())
                           .arg(kWindowMs / 60000),
                       function);
}
