/*
 * Measures the calling thread's processor time, alone or across a run of the message loop.
 */
#include "support/MessageThreadCost.h"

#include "support/GuiTestSupport.h"

#include <ctime>

namespace quendral::test
{
double threadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
}

double measureMessageThreadCost (int milliseconds)
{
    const double before = threadCpuSeconds();
    pumpMessages (milliseconds);
    // For example, 0.005 s used in 200 ms gives 2.5 percent.
    return (threadCpuSeconds() - before) * 100000.0 / milliseconds;
}
} // namespace quendral::test
