// The count of host mutexes each thread holds (host_mutex.h).
#include "src/base/host_mutex.h"

namespace hosted::detail {

thread_local int t_host_locks_held = 0;

} // namespace hosted::detail
