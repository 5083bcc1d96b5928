#pragma once

#include <array>
#include <cmath>

namespace Quendral
{
constexpr int sineTableSize = 4096;

// One cycle of sin(2 pi i / 4096), i = 0 .. 4096. The extra last point repeats the first so
// that interpolating between i and i + 1 never leaves the table. Filled during static
// initialisation and read-only afterwards.
extern const std::array<float, sineTableSize + 1> sineTable;

// sin(2 pi phase) by linear interpolation in sineTable; the phase is in cycles and wraps.
inline float readSineTable (float phase) noexcept
{
    const float f = phase - std::floor (phase);
    const float x = f * (float) sineTableSize;
    int i = (int) x;
    i = i < 0 ? 0 : (i > sineTableSize - 1 ? sineTableSize - 1 : i);
    const float a = sineTable[(size_t) i];
    return a + (sineTable[(size_t) i + 1] - a) * (x - (float) i);
}
} // namespace Quendral
