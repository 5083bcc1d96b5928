/*
 * Reduces an image to a fixed grid of cells, giving each cell a display colour and an ink strength
 * from 0 to 1, and lists the cells that are both strongly inked and bright. The shared grid comes
 * from the same routine, fed with the embedded picture when it is first asked for. A missing
 * resource or a picture that cannot be decoded arrives there as an invalid image, so callers still
 * get full-sized arrays and an empty ink list.
 */
#include "easter_egg/BannerWeave.h"

#include "core/EmbeddedResources.h"

#include <algorithm>
#include <cmath>

namespace Quendral
{
BannerWeave BannerWeave::fromImage (const juce::Image& banner)
{
    BannerWeave grid;
    grid.cellColours.assign (cellCount, juce::Colour (0xff000000));
    grid.cellInk.assign (cellCount, 0.0f);

    if (!banner.isValid())
        return grid;

    const juce::Image::BitmapData pixels (banner, juce::Image::BitmapData::readOnly);
    const int width = banner.getWidth(), height = banner.getHeight();
    // Cell sizes stay fractional, so rounding does not add up: at 300 pixels wide a cell is about
    // 2.27 pixels, and columns take 2 or 3 pixels without gaps or overlaps.
    const float cw = (float) width / (float) columns, ch = (float) height / (float) rows;

    for (int row = 0; row < rows; ++row)
    {
        const int y0 = (int) ((float) row * ch), y1 = std::min ((int) ((float) (row + 1) * ch), height);

        for (int column = 0; column < columns; ++column)
        {
            const int x0 = (int) ((float) column * cw);
            const int x1 = std::min ((int) ((float) (column + 1) * cw), width);

            // Every second pixel of every second row: the grid's look does not need more.
            float red = 0.0f, green = 0.0f, blue = 0.0f, brightest = 0.0f;
            int samples = 0;

            for (int y = y0; y < y1; y += 2)
                for (int x = x0; x < x1; x += 2)
                {
                    const auto colour = pixels.getPixelColour (x, y);
                    const float r = colour.getFloatRed(), g = colour.getFloatGreen(),
                                b = colour.getFloatBlue();
                    red += r;
                    green += g;
                    blue += b;
                    brightest = std::max ({ brightest, r, g, b });
                    ++samples;
                }

            // An image with fewer pixels than cells leaves some cells empty. They keep the black,
            // inkless defaults, and the division below is avoided.
            if (samples == 0)
                continue;

            const auto n = (float) samples;
            const auto average = juce::Colour::fromFloatRGBA (red / n, green / n, blue / n, 1.0f);
            const float brightness = average.getBrightness();
            // Brightness 0.5 with a brightest channel of 0.6 gives 0.24 / 0.34, about 0.71, which
            // the smooth step below turns into ink of about 0.79.
            const float w = juce::jlimit (0.0f, 1.0f, (0.6f * brightness + 0.4f * brightest - 0.3f) / 0.34f);
            const float ink = w * w * (3.0f - 2.0f * w);
            const int index = row * columns + column;

            grid.cellInk[(size_t) index] = ink;
            grid.cellColours[(size_t) index] =
                average.withSaturation (std::min (average.getSaturation() * 1.25f, 1.0f))
                    .withBrightness (std::min (1.35f * brightness + 0.18f, 1.0f));

            // One bright pixel can give full ink to a dim cell, so the average must pass as well.
            if (ink > 0.9f && brightness > 0.62f)
                grid.inkCells.push_back (index);
        }
    }

    return grid;
}

const BannerWeave& bannerWeave()
{
    // A function-local static: built once, even when two threads ask first at the same time.
    static const BannerWeave grid = []
    {
        const auto resource = findEmbeddedResource ("QuendralBanner.png");

        if (!resource.isValid())
            return BannerWeave::fromImage ({});

        return BannerWeave::fromImage (
            juce::ImageFileFormat::loadFrom (resource.data, (size_t) resource.size));
    }();

    return grid;
}
} // namespace Quendral
