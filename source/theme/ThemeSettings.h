#pragma once

#include <juce_core/juce_core.h>

#include <array>

namespace QuenTheme
{
// Every designed colour of the interface belongs to one of these groups.
enum Group
{
    cyan = 0,
    purple = 1,
    magenta = 2,
    amber = 3,
    background = 4
};

constexpr int numGroups = 5;

// The colours the designers chose, in group order; the theme at its defaults shows them as they are.
constexpr juce::uint32 designedColours[numGroups] = {0xff57d8ff, 0xff9d78ff, 0xffff55db, 0xffffb84d,
                                                     0xff090d1e};

using GroupValues = std::array<float, numGroups>;

bool isGroupAdjustable (int group) noexcept;
float defaultHue (int group) noexcept;
GroupValues defaultHues() noexcept;
GroupValues neutralBrightness() noexcept;
float minBrightness (int group) noexcept;
float maxBrightness (int group) noexcept;
juce::String groupName (int group);

// A number read from a file that lies this far out is corruption, not a value to clamp.
constexpr double absurdMagnitude = 1.0e6;

struct Palette
{
    GroupValues hues{};
    GroupValues brightness = neutralBrightness();
};

struct PaletteSlot
{
    bool used = false;
    Palette palette;
};

constexpr int numPaletteSlots = 17; // slot 0 is the computed factory scheme and never stored

// The persisted interface settings. Every field is finite and within its range at all times.
struct Settings
{
    bool hideLfoLiveOutput = false;
    bool hideWanderLiveOutput = false;
    bool staticLfoDisplays = false;
    bool relaxedSourceLayout = false;
    int scalingMode = 1;
    bool colourPresetRecall = false;
    int mothDelay = 0;
    bool smallLogo = false;
    int randomiseAmount = 2;
    bool collectSamples = false;
    GroupValues hue = defaultHues();
    GroupValues brightness = neutralBrightness();
    std::array<PaletteSlot, numPaletteSlots> palettes{};
};

juce::String scalingModeName (int mode);
juce::String mothDelayName (int delay);
juce::String randomiseAmountName (int amount);
} // namespace QuenTheme
