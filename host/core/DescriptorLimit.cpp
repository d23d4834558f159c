#include "DescriptorLimit.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>

#include <QtDebug>

namespace {

rlim_t softLimit()
{
    rlimit limit{};
    return ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : RLIM_INFINITY;
}

} // namespace

void raiseDescriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max)
        return;
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
        qWarning("descriptor limit not raised: %s", strerror(errno));
}

bool isInHeadroom(int fd)
{
    // Asked anew each time: the limit may be changed from outside while the process runs.
    const rlim_t limit = softLimit();
    return limit != RLIM_INFINITY && rlim_t(fd) + kDescriptorHeadroom >= limit;
}
