#pragma once

#include <functional>

class QNetworkAccessManager;

// The thread where the hand-made server's outside requests and its slower replies wait: relays
// waiting for their targets and replies waiting for readers that are slow to take them. They
// wait in its event loop, so however many of them wait, none holds a thread, and none delays
// another.
class NetworkThread
{
public:
    // Qt opens at most six connections to one host per manager and queues further requests
    // behind them; a manager is given no more than that many requests at once, so that no
    // request ever waits for another.
    static constexpr int kRequestsPerManager = 6;

    // Runs `work` on the thread, in the order posted. Any thread.
    static void post(std::function<void()> work);

    // A manager with room for one more request, and its return once the request is over.
    // Only on the thread.
    static QNetworkAccessManager* takeManager();
    static void giveManager(QNetworkAccessManager* manager);
};
