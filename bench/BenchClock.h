#pragma once

#include <ctime>

namespace quendral::bench
{
// The calling thread's CPU time in seconds: time spent preempted by other work on a shared
// machine is not counted.
inline double threadSeconds()
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec + (double) now.tv_nsec * 1.0e-9;
}
} // namespace quendral::bench
