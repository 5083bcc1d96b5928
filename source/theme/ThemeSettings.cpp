/*
 * Supplies the fixed facts about the five colour groups and the button texts for three numeric
 * settings. Designed colours become default hues in degrees, which publishRemap subtracts from the
 * user's hues, while the brightness limits bound what is read from the settings file. Nothing here
 * changes after the hues are first computed.
 */
#include "theme/ThemeSettings.h"

#include <juce_graphics/juce_graphics.h>

namespace QuenTheme
{
namespace
{
bool isGroup (int group) noexcept
{
    return group >= 0 && group < numGroups;
}
} // namespace

bool isGroupAdjustable (int group) noexcept
{
    return isGroup (group) && group != amber;
}

float defaultHue (int group) noexcept
{
    if (!isGroup (group))
        return 0.0f;

    return defaultHues()[(size_t) group];
}

GroupValues defaultHues() noexcept
{
    // The hues come from the framework's own colour maths so that a designed colour remaps onto itself
    // exactly.
    static const GroupValues hues = []
    {
        // Hues are stored in degrees, while the framework works in turns: cyan comes out near 194
        // and amber near 36.
        GroupValues h {};
        for (int g = 0; g < numGroups; ++g)
            h[(size_t) g] = juce::Colour (designedColours[g]).getHue() * 360.0f;
        return h;
    }();

    return hues;
}

GroupValues neutralBrightness() noexcept
{
    return { 1.0f, 1.0f, 1.0f, 1.0f, 1.0f };
}

float minBrightness (int group) noexcept
{
    // Both ranges are centred on the neutral factor 1.0; the background may go fully dark or twice
    // as bright.
    return group == background ? 0.0f : 0.5f;
}
float maxBrightness (int group) noexcept
{
    return group == background ? 2.0f : 1.5f;
}

juce::String groupName (int group)
{
    static const char* const names[numGroups] = { "CYAN ELEMENTS", "PURPLE ELEMENTS", "MAGENTA ELEMENTS",
                                                  "AMBER ELEMENTS", "BACKGROUND" };
    return isGroup (group) ? juce::String (names[group]) : juce::String();
}

juce::String scalingModeName (int mode)
{
    // Mode 2 and any unknown value share the last name.
    switch (mode)
    {
        case 0:
            return "COMPACT WINDOW SCALING";
        case 1:
            return "RELAXED WINDOW SCALING";
        default:
            return "CLASSIC WINDOW SCALING";
    }
}

juce::String mothDelayName (int delay)
{
    // Delay 0, the default setting, takes the last branch and reads "3 Minutes".
    switch (delay)
    {
        case 1:
            return "7 Minutes";
        case 2:
            return "OFF";
        case 3:
            return "1 Minute";
        case 4:
            return "30 Seconds";
        default:
            return "3 Minutes";
    }
}

juce::String randomiseAmountName (int amount)
{
    switch (amount)
    {
        case 0:
            return "RANDOMISE: MILD";
        case 1:
            return "RANDOMISE: MEDIUM";
        default:
            return "RANDOMISE: WILD";
    }
}
} // namespace QuenTheme
