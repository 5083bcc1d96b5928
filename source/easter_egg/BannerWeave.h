#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace Quendral
{
// The product banner as a coarse grid of cells: the woven banner lays it cell by cell and the moths
// land on its ink (the bright drawing). Built once per process, read-only afterwards.
struct BannerWeave
{
    static constexpr int columns = 132;
    static constexpr int rows = 38;
    static constexpr int cellCount = columns * rows;

    std::vector<juce::Colour> cellColours; // cellCount entries
    std::vector<float> cellInk;            // cellCount entries, 0..1
    std::vector<int> inkCells;             // indices of solid-ink cells, ascending

    // The grid of any image; an invalid image gives black cells without ink.
    static BannerWeave fromImage (const juce::Image& banner);
};

// The grid of the embedded "QuendralBanner.png", built on the first call (safe against concurrent
// first calls) and shared until process exit.
const BannerWeave& bannerWeave();
} // namespace Quendral
