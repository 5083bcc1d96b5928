#include "engine/SineTable.h"

namespace Quendral
{
namespace
{
std::array<float, sineTableSize + 1> makeSineTable()
{
    constexpr double twoPi = 6.283185307179586476925286766559;
    std::array<float, sineTableSize + 1> table {};
    for (int i = 0; i <= sineTableSize; ++i)
        table[(size_t) i] = (float) std::sin (twoPi * i / sineTableSize);

    // sin (2 pi) is not exactly 0 in double precision; the guard point must equal the first.
    table[(size_t) sineTableSize] = table[0];
    return table;
}
} // namespace

const std::array<float, sineTableSize + 1> sineTable = makeSineTable();
} // namespace Quendral
