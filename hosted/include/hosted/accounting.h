#ifndef HOSTED_ACCOUNTING_H
#define HOSTED_ACCOUNTING_H
/* What tasks hold of the system, for tests. At exit the stand-in reports
   on standard error whatever is still held, by kind and task; with
   QOR_HOSTED_STRICT=1 a non-empty report makes the exit status 1. */

struct Task;

namespace hosted {

struct Held
{
    unsigned signals; /* signal bits from AllocSignal (ports' bits included) */
    unsigned ports;
    unsigned semaphores;
    unsigned io_requests;
    unsigned device_opens;
    unsigned library_opens;
    unsigned interfaces;
    unsigned strings; /* ASPrintf results not yet given to FreeVec */
};

/* Counted now, for task (nullptr: all tasks). Callable from any task. */
Held HeldBy(Task* task = nullptr);

inline bool operator==(const Held& a, const Held& b)
{
    return a.signals == b.signals && a.ports == b.ports && a.semaphores == b.semaphores &&
           a.io_requests == b.io_requests && a.device_opens == b.device_opens && a.library_opens == b.library_opens &&
           a.interfaces == b.interfaces && a.strings == b.strings;
}
inline bool operator!=(const Held& a, const Held& b)
{
    return !(a == b);
}

} // namespace hosted

#endif
