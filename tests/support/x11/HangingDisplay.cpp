/*
 * Holds a listening socket in the abstract namespace as an X display and, when asked, relays its
 * connections to a real display on a background thread. start picks the display number, and
 * answerThrough starts relay. relay polls the listener and each client/server pair, connects every
 * new client to the target display and copies bytes both ways. Until then nothing accepts, so
 * clients that connect wait in the listen backlog. The destructor sets m_bStop, which relay checks
 * after each poll, joins the thread, then closes the listener.
 */
#include "HangingDisplay.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kFirstDisplay = 90;
constexpr int kLastDisplay = 199;
// Upper bound of each poll wait, so relay sees m_bStop within about this long.
constexpr int kPollMs = 50;

// The abstract address "\0/tmp/.X11-unix/X<n>" of display number n.
socklen_t displayAddress(int number, sockaddr_un& address)
{
    const std::string name = "/tmp/.X11-unix/X" + std::to_string(number);
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    // sun_path[0] stays zero from the reset above, which makes the address abstract; no file is
    // made.
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    // Counts the leading zero and the name with no terminator, because abstract names match on
    // their exact bytes; e.g. display 90 gives the offset plus 1 plus 18.
    return socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

bool passOn(int from, int to)
{
    char buffer[65536];
    // Copies one read, at most 64 KiB; false on end of stream, a read error or a failed write,
    // which makes relay close the pair.
    const ssize_t got = ::read(from, buffer, sizeof buffer);
    if (got <= 0)
        return false;
    // Loops until partial writes have sent all that was read.
    for (ssize_t sent = 0; sent < got;) {
        const ssize_t n = ::write(to, buffer + sent, size_t(got - sent));
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

} // namespace

HangingDisplay::~HangingDisplay()
{
    m_bStop = true;
    // Joinable only when answerThrough started the thread.
    if (m_relay.joinable())
        m_relay.join();
    if (m_fd >= 0)
        ::close(m_fd);
}

bool HangingDisplay::start()
{
    // bind fails while another socket holds that abstract name, so the first free number from 90
    // to 199 is taken.
    for (int number = kFirstDisplay; number <= kLastDisplay; ++number) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A socket that cannot be made ends the search instead of trying the next number.
        if (fd < 0)
            return false;
        sockaddr_un address;
        const socklen_t length = displayAddress(number, address);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
            ::listen(fd, 16) == 0) {
            m_fd = fd;
            m_strDisplay = QStringLiteral(":%1").arg(number);
            return true;
        }
        ::close(fd);
    }
    return false;
}

bool HangingDisplay::answerThrough(const QString& display)
{
    bool ok = false;
    // ":5" gives 5; text whose rest is not a number fails.
    const int target = display.mid(1).toInt(&ok);
    // Refused before start and on a second call, since only one relay thread is kept.
    if (m_fd < 0 || !ok || m_relay.joinable())
        return false;
    // The thread reads m_fd and m_bStop, so it must end before they go, which the destructor
    // ensures by joining.
    m_relay = std::thread(&HangingDisplay::relay, this, target);
    return true;
}

void HangingDisplay::relay(int target)
{
    std::vector<std::pair<int, int>> pairs; // client, server
    while (!m_bStop) {
        // Entry 0 is the listener, then two entries per pair: client at 1 + 2i, server at 2 + 2i.
        std::vector<pollfd> waiting{{m_fd, POLLIN, 0}};
        for (const auto& pair : pairs) {
            waiting.push_back({pair.first, POLLIN, 0});
            waiting.push_back({pair.second, POLLIN, 0});
        }
        // Time-outs and errors, interrupted polls too, go back to checking m_bStop.
        if (::poll(waiting.data(), waiting.size(), kPollMs) <= 0)
            continue;
        // Only the pairs this poll looked at: one accepted below has no events yet.
        const size_t polled = pairs.size();
        if (waiting[0].revents & POLLIN) {
            // Every accepted client gets its own new connection to the target display; when either
            // socket or the connect fails, both are closed.
            const int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address;
            const socklen_t length = displayAddress(target, address);
            if (client >= 0 && server >= 0 &&
                ::connect(server, reinterpret_cast<sockaddr*>(&address), length) == 0) {
                pairs.emplace_back(client, server);
            } else {
                ::close(client);
                ::close(server);
            }
        }
        for (size_t i = 0; i < polled; ++i) {
            const short fromClient = waiting[1 + 2 * i].revents;
            const short fromServer = waiting[2 + 2 * i].revents;
            bool open = true;
            // Hang-ups and errors are handled through a read, which then returns zero or fails and
            // so closes the pair.
            if (fromClient & (POLLIN | POLLHUP | POLLERR))
                open = passOn(pairs[i].first, pairs[i].second);
            if (open && (fromServer & (POLLIN | POLLHUP | POLLERR)))
                open = passOn(pairs[i].second, pairs[i].first);
            if (!open) {
                ::close(pairs[i].first);
                ::close(pairs[i].second);
                // Only marked here and dropped after the loop, so that the indices into waiting
                // stay in step during it.
                pairs[i] = {-1, -1};
            }
        }
        pairs.erase(std::remove(pairs.begin(), pairs.end(), std::make_pair(-1, -1)), pairs.end());
    }
    // On stop, every remaining pair is closed; the listener is left for the destructor.
    for (const auto& pair : pairs) {
        ::close(pair.first);
        ::close(pair.second);
    }
}
