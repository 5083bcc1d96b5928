#include "easter_egg/BannerWeave.h"

#include <gtest/gtest.h>

namespace
{
using Quendral::BannerWeave;

juce::Image filledImage (int width, int height, juce::Colour colour)
{
    juce::Image image (juce::Image::ARGB, width, height, false);
    image.clear (image.getBounds(), colour);
    return image;
}

TEST (BannerWeave, AllBlackBannerHasNoInk)
{
    const auto grid = BannerWeave::fromImage (filledImage (1584, 458, juce::Colours::black));

    ASSERT_EQ (grid.cellInk.size(), (size_t) BannerWeave::cellCount);
    ASSERT_EQ (grid.cellColours.size(), (size_t) BannerWeave::cellCount);
    EXPECT_TRUE (grid.inkCells.empty());

    for (auto ink : grid.cellInk)
        ASSERT_EQ (ink, 0.0f);
}

TEST (BannerWeave, WhiteCellBlockIsInkAndNothingElse)
{
    // A 132 x 38 image samples one pixel per cell; a white block of 3 x 2 cells at column 10, row 5.
    auto image = filledImage (132, 38, juce::Colours::black);
    image.clear ({ 10, 5, 3, 2 }, juce::Colours::white);
    const auto grid = BannerWeave::fromImage (image);

    const std::vector<int> expected { 5 * 132 + 10, 5 * 132 + 11, 5 * 132 + 12,
                                      6 * 132 + 10, 6 * 132 + 11, 6 * 132 + 12 };
    EXPECT_EQ (grid.inkCells, expected);
    EXPECT_FLOAT_EQ (grid.cellInk[5 * 132 + 10], 1.0f);
    EXPECT_EQ (grid.cellInk[0], 0.0f);
    EXPECT_EQ (grid.cellColours[5 * 132 + 10], juce::Colours::white);
    // A black cell is drawn lifted: brightness 0.18.
    EXPECT_NEAR (grid.cellColours[0].getBrightness(), 0.18f, 0.01f);
}

TEST (BannerWeave, PartlyCoveredBrightCellIsInkedButNotSolid)
{
    // Each cell 12 x 12 pixels: one bright column of two pixels out of twelve raises the largest
    // brightness, not the average.
    auto image = filledImage (1584, 456, juce::Colours::black);
    image.clear ({ 0, 0, 2, 12 }, juce::Colours::white);
    const auto grid = BannerWeave::fromImage (image);

    EXPECT_GT (grid.cellInk[0], 0.5f);
    EXPECT_TRUE (grid.inkCells.empty());
}

TEST (BannerWeave, MissingOrTinyImageKeepsBlackCells)
{
    const auto none = BannerWeave::fromImage ({});
    EXPECT_EQ (none.cellColours[100], juce::Colour (0xff000000));
    EXPECT_TRUE (none.inkCells.empty());

    // Half the grid's size: only odd rows and columns get a pixel; the others stay black.
    const auto tiny = BannerWeave::fromImage (filledImage (66, 19, juce::Colours::white));
    EXPECT_FLOAT_EQ (tiny.cellInk[132 + 1], 1.0f);
    EXPECT_EQ (tiny.cellInk[132 + 2], 0.0f);
    EXPECT_EQ (tiny.cellInk[1], 0.0f);
    EXPECT_EQ (tiny.cellColours[132 + 2], juce::Colour (0xff000000));
}

TEST (BannerWeave, EmbeddedBannerHasInkAndIsShared)
{
    const auto& grid = Quendral::bannerWeave();
    EXPECT_EQ (&grid, &Quendral::bannerWeave());
    EXPECT_FALSE (grid.inkCells.empty());
    EXPECT_LT (grid.inkCells.size(), (size_t) BannerWeave::cellCount);
}
} // namespace
