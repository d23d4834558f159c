#include "PrivateNetwork.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

#include "UserNamespace.h"

namespace {

bool s_bPrivate = false;

bool bringLoopbackUp()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP | IFF_RUNNING;
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    ::close(fd);
    return up;
}

// Once the network is made, the test goes on with an ordinary user's rights.
bool dropCapabilities()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3]{};
    return ::syscall(SYS_capset, &header, none) == 0;
}

} // namespace

bool enterPrivateNetwork()
{
    if (::unshare(CLONE_NEWNET) == 0) {
        s_bPrivate = bringLoopbackUp();
        return s_bPrivate;
    }
    // Inside, the programs the test starts bind low ports (POP3's 110) as the user they are.
    s_bPrivate = enterOwnUserNamespace() && ::unshare(CLONE_NEWNET) == 0 && bringLoopbackUp() &&
                 writeProcFile("/proc/sys/net/ipv4/ip_unprivileged_port_start", "0") &&
                 dropCapabilities();
    return s_bPrivate;
}

bool inPrivateNetwork()
{
    return s_bPrivate;
}
