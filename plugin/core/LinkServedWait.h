#pragma once

#include <atomic>
#include <functional>

#include <QByteArray>
#include <QElapsedTimer>

#include "WaitLatch.h"

class LinkReader;

// The dispatcher's thread waiting for work done elsewhere (a call of the device library, a
// step on the GUI thread, stream starts) without keeping the page waiting: the link goes on
// being read, and the requests that can be answered at once are answered meanwhile.
class LinkServedWait
{
public:
    // `answerNow` answers a message read during a wait and returns true, or leaves it for later
    // (false); `refuse` answers at once one that there is no room to leave for later;
    // `onPageGone` runs once, inside a wait, when the page has left.
    LinkServedWait(std::function<bool(const QByteArray&)> answerNow,
                   std::function<void(const QByteArray&)> refuse, std::function<void()> onPageGone);

    // The link to read during waits, on the waiting thread; none until set.
    void setReader(LinkReader* reader) { m_pReader = reader; }
    // Any thread: the page has left; a running wait stops reading and calls onPageGone.
    void pageGone();

    // The request being handled began or ended: a request that has run a while lets the others
    // go ahead at its next wait, however short each of its waits is.
    void requestStarted() { m_requestClock.start(); }
    void requestEnded() { m_requestClock.invalidate(); }

    // Waits until `done` is open. A wait inside a wait (a request answered meanwhile that waits
    // itself) only waits.
    void wait(WaitLatch& done);
    bool isWaiting() const { return m_bWaiting; }

private:
    std::function<bool(const QByteArray&)> m_answerNow;
    std::function<void(const QByteArray&)> m_refuse;
    std::function<void()> m_onPageGone;
    std::atomic<LinkReader*> m_pReader{nullptr};
    std::atomic<bool> m_bPageGone{false};
    bool m_bPageGoneHandled = false;
    bool m_bWaiting = false;
    QElapsedTimer m_requestClock;
    WaitLatch m_pageGoneSignal;
};
