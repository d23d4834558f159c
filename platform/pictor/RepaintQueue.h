#pragma once

#include <mutex>
#include <vector>

class WindowPresenter;

// The presenters that have a new image, handed to the GUI thread in one go: ports that decode
// at the same moment (a grid of live cells fed by one recorder) cost the GUI thread one event
// and one wake-up between them, not one each.
class RepaintQueue
{
public:
    // Any thread: `presenter` repaints its window on the GUI thread's next turn.
    static void ask(WindowPresenter* presenter);
    // GUI thread, as a presenter is destroyed: forgets it.
    static void forget(WindowPresenter* presenter);

private:
    static void repaintAsked();

    static std::mutex s_mutex;
    static std::vector<WindowPresenter*> s_asked;
    static std::vector<WindowPresenter*> s_taken; // GUI thread; both keep their memory
};
