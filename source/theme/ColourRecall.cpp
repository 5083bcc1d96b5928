#include "theme/ColourRecall.h"

#include "theme/ColourSchemes.h"
#include "theme/ThemeManager.h"

#include <atomic>

namespace QuenTheme
{
namespace
{
// Written only by the Manager; a capture racing a change may mix old and new values group by group.
std::atomic<float> sharedHues[numGroups] { { 0.0f }, { 0.0f }, { 0.0f }, { 0.0f }, { 0.0f } };
std::atomic<float> sharedBrightness[numGroups] { { 1.0f }, { 1.0f }, { 1.0f }, { 1.0f }, { 1.0f } };
std::atomic<bool> sharedRecall { false };
} // namespace

void publishSharedValues (const Settings& settings) noexcept
{
    for (int g = 0; g < numGroups; ++g)
    {
        sharedHues[g].exchange (settings.hue[(size_t) g]);
        sharedBrightness[g].exchange (settings.brightness[(size_t) g]);
    }

    sharedRecall.exchange (settings.colourPresetRecall);
}

juce::String recallCapture()
{
    if (!sharedRecall.load())
        return {};

    GroupValues hues {}, factors {};

    for (int g = 0; g < numGroups; ++g)
    {
        hues[(size_t) g] = sharedHues[g].load();
        factors[(size_t) g] = sharedBrightness[g].load();
    }

    return paletteToString (hues, factors);
}

void recallApply (const juce::String& colourText)
{
    if (!sharedRecall.load())
        return;

    GroupValues hues {}, factors {};

    if (!paletteFromString (colourText, hues, factors))
        return;

    juce::MessageManager::callAsync (
        [hues, factors]
        {
            // The switch may have gone off since the text arrived; then the colours are dropped.
            const auto manager = Manager::getShared();

            if (manager->settings.colourPresetRecall)
                manager->setPalette (hues, factors);
        });
}
} // namespace QuenTheme
