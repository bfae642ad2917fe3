// The slow side of the asymmetric fence: Linux's private expedited
// membarrier, registered once per process.
#include "src/base/asymmetric_fence.h"
#include "src/base/sanitizers.h"
#include "src/base/fatal.h"

#include <errno.h>
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace hosted::detail {

namespace {

long Membarrier(int command)
{
    return syscall(SYS_membarrier, command, 0, 0);
}

bool Register()
{
    return Membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0;
}

} // namespace

bool AsymmetricFences()
{
#ifdef HOSTED_UNDER_TSAN
    return false;
#else
    static const bool available = Register();
    return available;
#endif
}

void HeavyFence()
{
    if (Membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0)
        return;
    // A child made by fork starts unregistered; it has one thread then,
    // so registering now is in time for every thread it makes later.
    if (errno == EPERM && Register() && Membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0)
        return;
    FatalHost("membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED)", errno);
}

} // namespace hosted::detail
