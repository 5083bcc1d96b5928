#pragma once

namespace quendral::test
{
// CPU seconds the calling thread has used so far.
double threadCpuSeconds();

// Percent of one core the message thread used while the message loop ran for this long.
double measureMessageThreadCost (int milliseconds);
} // namespace quendral::test
