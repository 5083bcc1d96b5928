/*
 * Checks the artwork compiled into the binary by looking each file up by its original name and
 * inspecting the bytes. PNGs are checked twice, first by their raw header fields and then by a
 * full decode, while SVGs are parsed as XML and then built into drawables. The banner test goes on
 * to sample decoded pixels, and the last test reads the generated resource table directly for its
 * order. The tests share no state, so they can run in any sequence.
 */
#include "core/EmbeddedResources.h"

#include <BinaryData.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

using Quendral::findEmbeddedResource;

namespace
{
struct PngHeader
{
    juce::uint32 width = 0, height = 0;
    int bitDepth = 0, colourType = 0;
};

// Reads fixed offsets: the 8-byte signature and the chunk's 4-byte length and 4-byte type put the
// width at byte 16. The minimum of 33 bytes covers all of that plus the 13 data bytes and the
// 4-byte checksum. Shorter input returns all zeros, which then fails the size checks.
PngHeader readPngHeader (const Quendral::EmbeddedResource& r)
{
    PngHeader h;
    if (r.size < 33)
        return h;
    auto* b = reinterpret_cast<const juce::uint8*> (r.data);
    h.width = juce::ByteOrder::bigEndianInt (b + 16);
    h.height = juce::ByteOrder::bigEndianInt (b + 20);
    h.bitDepth = b[24];
    h.colourType = b[25];
    return h;
}
} // namespace

TEST (EmbeddedArtwork, ImagesHaveTheirSizesAndAlpha)
{
    struct Case
    {
        const char* name;
        juce::uint32 width, height;
    };
    const Case cases[] = { { "QuendralBanner.png", 1584, 458 },
                           { "QuenMoth_open.png", 128, 128 },
                           { "QuenMoth_rest.png", 128, 128 } };
    for (const auto& c : cases)
    {
        const auto resource = findEmbeddedResource (c.name);
        ASSERT_TRUE (resource.isValid()) << c.name;
        const auto header = readPngHeader (resource);
        EXPECT_EQ (header.width, c.width) << c.name;
        EXPECT_EQ (header.height, c.height) << c.name;
        EXPECT_EQ (header.bitDepth, 8) << c.name;
        EXPECT_EQ (header.colourType, 6) << c.name; // RGBA

        // The header can be right while the pixel data is damaged, so the whole image is decoded
        // as well.
        const auto image = juce::ImageFileFormat::loadFrom (resource.data, (size_t) resource.size);
        EXPECT_TRUE (image.isValid()) << c.name;
    }
}

TEST (EmbeddedArtwork, BannerKeepsItsInkInsideTheVisiblePart)
{
    const auto resource = findEmbeddedResource ("QuendralBanner.png");
    const auto image = juce::ImageFileFormat::loadFrom (resource.data, (size_t) resource.size);
    ASSERT_TRUE (image.isValid());

    // Integer arithmetic gives x 158, y 68, width 1267 and height 320 for a 1584 by 458 banner.
    const juce::Rectangle<int> inner (image.getWidth() / 10, image.getHeight() * 15 / 100,
                                      image.getWidth() * 8 / 10, image.getHeight() * 7 / 10);
    float brightestOutside = 0.0f, brightestInside = 0.0f;
    // Stepping by two in both directions looks at about a quarter of the pixels, enough to find
    // the brightest area on each side of the border.
    for (int y = 0; y < image.getHeight(); y += 2)
        for (int x = 0; x < image.getWidth(); x += 2)
        {
            const auto b = image.getPixelAt (x, y).getPerceivedBrightness();
            (inner.contains (x, y) ? brightestInside : brightestOutside) =
                juce::jmax (b, inner.contains (x, y) ? brightestInside : brightestOutside);
        }
    EXPECT_GT (brightestInside, 0.8f);
    EXPECT_LT (brightestOutside, 0.1f);
}

TEST (EmbeddedArtwork, IconsAreSquareAndUseOnlyTheRecolouredFills)
{
    const char* icons[] = { "help_question_normal.svg",
                            "help_question_active.svg",
                            "undo_left_square.svg",
                            "undo_right_round_square.svg",
                            "dice_2.svg",
                            "circle_heat.svg" };
    for (auto* name : icons)
    {
        const auto resource = findEmbeddedResource (name);
        ASSERT_TRUE (resource.isValid()) << name;
        const auto xml = juce::parseXML (juce::String::fromUTF8 (resource.data, resource.size));
        ASSERT_NE (xml, nullptr) << name;

        juce::StringArray viewBox;
        viewBox.addTokens (xml->getStringAttribute ("viewBox"), " ", {});
        // A value such as "0 0 24 24" splits into four tokens. Width and height are then compared
        // as text, so "24" and "24.0" would count as different.
        ASSERT_EQ (viewBox.size(), 4) << name;
        EXPECT_EQ (viewBox[2], viewBox[3]) << name;

        int shapes = 0;
        for (auto* shape : xml->getChildIterator())
        {
            ++shapes;
            // Upper-casing lets "#1c274c" pass. A direct child without a fill gives an empty
            // string and fails, so groups or definitions at the top level are refused too.
            const auto fill = shape->getStringAttribute ("fill").toUpperCase();
            EXPECT_TRUE (fill == "#000000" || fill == "#1C274C") << name << " " << fill;
            EXPECT_FALSE (shape->hasAttribute ("style")) << name;
        }
        EXPECT_GT (shapes, 0) << name;
        EXPECT_NE (juce::Drawable::createFromImageData (resource.data, (size_t) resource.size), nullptr)
            << name;
    }
}

TEST (EmbeddedArtwork, ResourceListKeepsItsOrder)
{
    const juce::StringArray expected {
        "QuendralBanner.png",       "QuenMoth_open.png",    "QuenMoth_rest.png",
        "circle_heat.svg",          "dice_2.svg",           "help_question_normal.svg",
        "help_question_active.svg", "undo_left_square.svg", "undo_right_round_square.svg"
    };
    // Names are gathered in table order and other resources are skipped, so new files may be
    // embedded anywhere without breaking the test, but a missing, repeated or moved name does.
    juce::StringArray found;
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        const juce::String original (
            BinaryData::getNamedResourceOriginalFilename (BinaryData::namedResourceList[i]));
        if (expected.contains (original))
            found.add (original);
    }
    EXPECT_EQ (found, expected);
}
