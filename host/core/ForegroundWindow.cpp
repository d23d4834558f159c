#include "ForegroundWindow.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <xcb/xcb.h>

namespace {

// Spoken over xcb: Xlib holds a lock of the whole process while it waits for a display's
// greeting, so one display that never answers would hold every other query with it. Windows may
// vanish while they are looked at: such a request's error is only a missing answer.
struct ConnectionCloser {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionCloser>;

template <typename Reply> using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

template <typename Reply> ReplyPtr<Reply> owned(Reply* reply)
{
    return ReplyPtr<Reply>(reply, &std::free);
}

xcb_atom_t atomOf(xcb_connection_t* connection, const char* name)
{
    const auto reply = owned(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, uint16_t(strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The property's value: at most `longs` 32-bit units of type `type` (any type when
// XCB_ATOM_ANY), with its format.
QByteArray propertyOf(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
                      xcb_atom_t type, uint32_t longs, int format)
{
    if (property == XCB_ATOM_NONE)
        return {};
    const auto reply = owned(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, type, 0, longs), nullptr));
    if (!reply || reply->format != format || (type != XCB_ATOM_ANY && reply->type != type))
        return {};
    return QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())),
                      xcb_get_property_value_length(reply.get()) * (format / 8));
}

xcb_window_t activeWindow(xcb_connection_t* connection, xcb_window_t root)
{
    const QByteArray value = propertyOf(connection, root, atomOf(connection, "_NET_ACTIVE_WINDOW"),
                                        XCB_ATOM_WINDOW, 1, 32);
    xcb_window_t window = XCB_WINDOW_NONE;
    if (value.size() == int(sizeof window))
        std::memcpy(&window, value.constData(), sizeof window);
    return window;
}

QString windowTitle(xcb_connection_t* connection, xcb_window_t window)
{
    const xcb_atom_t utf8 = atomOf(connection, "UTF8_STRING");
    if (utf8 != XCB_ATOM_NONE) {
        const QByteArray name =
            propertyOf(connection, window, atomOf(connection, "_NET_WM_NAME"), utf8, 1024, 8);
        if (!name.isEmpty())
            return QString::fromUtf8(name);
    }
    return QString::fromLocal8Bit(
        propertyOf(connection, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 1024, 8));
}

xcb_window_t parentOf(xcb_connection_t* connection, xcb_window_t window)
{
    const auto reply =
        owned(xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr));
    if (!reply || reply->parent == reply->root)
        return XCB_WINDOW_NONE;
    return reply->parent;
}

// The queries of one display: the thread that asks runs them one after the other as long as
// callers wait for one that has not begun.
struct DisplayQueries {
    quint64 begun = 0;
    quint64 ended = 0;
    quint64 wanted = 0;
    bool asking = false;
    ForegroundWindow last;
};

std::mutex g_queriesMutex;
std::condition_variable g_queryEnded;
std::map<QByteArray, DisplayQueries> g_queries; // by display name; entries stay

void askDisplay(const QByteArray& name)
{
    std::unique_lock<std::mutex> lock(g_queriesMutex);
    DisplayQueries& queries = g_queries[name];
    while (queries.begun < queries.wanted) {
        ++queries.begun;
        lock.unlock();
        const ForegroundWindow window = ForegroundWindow::query(name);
        lock.lock();
        queries.last = window;
        queries.ended = queries.begun;
        g_queryEnded.notify_all();
    }
    queries.asking = false;
}

} // namespace

std::optional<ForegroundWindow> ForegroundWindow::queryWithin(int waitMs)
{
    const QByteArray name = qgetenv("DISPLAY");
    std::unique_lock<std::mutex> lock(g_queriesMutex);
    DisplayQueries& queries = g_queries[name];
    // A query under way may have looked before this caller asked.
    const quint64 mine = queries.begun + 1;
    queries.wanted = std::max(queries.wanted, mine);
    if (!queries.asking) {
        try {
            std::thread(askDisplay, name).detach();
        } catch (const std::system_error&) {
            return std::nullopt;
        }
        queries.asking = true;
    }
    if (!g_queryEnded.wait_for(lock, std::chrono::milliseconds(waitMs),
                               [&] { return queries.ended >= mine; }))
        return std::nullopt;
    return queries.last;
}

ForegroundWindow ForegroundWindow::query(const QByteArray& name)
{
    ForegroundWindow result;
    int screenNumber = 0;
    const Connection connection(
        xcb_connect(name.isEmpty() ? nullptr : name.constData(), &screenNumber));
    if (xcb_connection_has_error(connection.get()))
        return result;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    if (screens.rem <= 0)
        return result;
    const xcb_window_t root = screens.data->root;

    xcb_window_t window = activeWindow(connection.get(), root);
    if (window == XCB_WINDOW_NONE) {
        const auto focus = owned(xcb_get_input_focus_reply(
            connection.get(), xcb_get_input_focus(connection.get()), nullptr));
        window = focus ? focus->focus : xcb_window_t(XCB_WINDOW_NONE);
        if (window == XCB_INPUT_FOCUS_POINTER_ROOT)
            window = XCB_WINDOW_NONE;
    }
    // The focus may sit in a child; the title belongs to the window that carries one.
    while (window != XCB_WINDOW_NONE && window != root) {
        const QString title = windowTitle(connection.get(), window);
        if (!title.isEmpty()) {
            result.handle = window;
            result.title = title.left(kMaxTitle);
            break;
        }
        window = parentOf(connection.get(), window);
    }
    return result;
}
