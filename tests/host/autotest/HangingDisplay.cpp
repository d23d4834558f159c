/*
 * Takes the first free X display number from 90 to 199 by binding a listening socket on that
 * display's abstract Unix-socket name, keeping the descriptor until destruction and the display
 * name, such as ":90", for those who use it.
 */
#include "HangingDisplay.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

constexpr int kFirstDisplay = 90;
constexpr int kLastDisplay = 199;

} // namespace

HangingDisplay::~HangingDisplay()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool HangingDisplay::start()
{
    for (int number = kFirstDisplay; number <= kLastDisplay; ++number) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        // The abstract name starts with a zero byte: "\0/tmp/.X11-unix/X<n>".
        const std::string name = "/tmp/.X11-unix/X" + std::to_string(number);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // sun_path[0] stays zero from the value-initialised address, which makes the name
        // abstract; the length counts that byte and the name, with no terminator.
        std::memcpy(address.sun_path + 1, name.data(), name.size());
        const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        // A number already in use fails to bind, so its socket is closed and the next number is
        // tried.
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
