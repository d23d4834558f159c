/*
 * Gathers presenters asking for a repaint into s_asked under a mutex. Only the ask that makes the
 * list non-empty posts a queued call to the application object. That call swaps the list out and
 * repaints each presenter on the GUI thread.
 */
#include "RepaintQueue.h"

#include <algorithm>

#include <QCoreApplication>

#include "WindowPresenter.h"

std::mutex RepaintQueue::s_mutex;
std::vector<WindowPresenter*> RepaintQueue::s_asked;
std::vector<WindowPresenter*> RepaintQueue::s_taken;

void RepaintQueue::ask(WindowPresenter* presenter)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    // A presenter already waiting is not added twice.
    if (std::find(s_asked.begin(), s_asked.end(), presenter) != s_asked.end())
        return;
    s_asked.push_back(presenter);
    if (s_asked.size() == 1)
        QMetaObject::invokeMethod(QCoreApplication::instance(), &RepaintQueue::repaintAsked,
                                  Qt::QueuedConnection);
}

void RepaintQueue::forget(WindowPresenter* presenter)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    // Removes it from the waiting list so the posted call does not reach it.
    s_asked.erase(std::remove(s_asked.begin(), s_asked.end(), presenter), s_asked.end());
}

// Presenters are destroyed on the GUI thread only, so none of those taken here can go before
// it has repainted.
void RepaintQueue::repaintAsked()
{
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        // Swapping leaves s_asked empty, so the next ask posts a new call.
        s_taken.swap(s_asked);
    }
    for (WindowPresenter* presenter : s_taken)
        presenter->repaintWindow();
    s_taken.clear();
}
