#include "LinkServedWait.h"

#include <algorithm>

#include <poll.h>

#include <QDeadlineTimer>

#include "LinkReader.h"

namespace {

// Short requests keep the page's requests in the order they came; only one that runs longer
// than this lets the requests that can be answered at once go ahead.
constexpr int kServeAfterMs = 200;

} // namespace

LinkServedWait::LinkServedWait(std::function<bool(const QByteArray&)> answerNow,
                               std::function<void(const QByteArray&)> refuse,
                               std::function<void()> onPageGone)
    : m_answerNow(std::move(answerNow)), m_refuse(std::move(refuse)),
      m_onPageGone(std::move(onPageGone))
{
}

void LinkServedWait::pageGone()
{
    m_bPageGone = true;
    m_pageGoneSignal.open();
}

void LinkServedWait::wait(WaitLatch& done)
{
    if (m_bWaiting) {
        done.wait();
        return;
    }
    m_bWaiting = true;
    const qint64 running = m_requestClock.isValid() ? m_requestClock.elapsed() : 0;
    const QDeadlineTimer serveFrom(std::max<qint64>(0, kServeAfterMs - running));
    for (;;) {
        if (m_bPageGone && !m_bPageGoneHandled) {
            m_bPageGoneHandled = true;
            m_onPageGone();
        }
        if (done.isOpen())
            break;
        LinkReader* reader = m_pReader;
        const bool serving = serveFrom.hasExpired();
        const bool reading = serving && reader && !m_bPageGone && reader->canReadDuringWait();
        // What was read before the wait began is not kept until more comes.
        const bool offering = serving && reader && !m_bPageGone && reader->hasUnoffered();
        pollfd watched[] = {{done.descriptor(), POLLIN, 0},
                            {m_bPageGoneHandled ? -1 : m_pageGoneSignal.descriptor(), POLLIN, 0},
                            {reading ? reader->descriptor() : -1, POLLIN, 0}};
        const int timeoutMs = offering ? 0 : serving ? -1 : int(serveFrom.remainingTime());
        const int ready = ::poll(watched, 3, timeoutMs);
        if (offering || (ready > 0 && watched[2].revents != 0))
            reader->readDuringWait(m_answerNow, m_refuse);
    }
    m_bWaiting = false;
}
