#include "easter_egg/EasterEggOverlay.h"

namespace Quendral
{
EasterEggOverlay::TrackedLabel& EasterEggOverlay::trackLabel (juce::Label& caption)
{
    for (auto& record : trackedLabels)
        if (record.label.get() == &caption)
            return record;
    trackedLabels.push_back ({});
    trackedLabels.back().label = &caption;
    return trackedLabels.back();
}
void EasterEggOverlay::eatGlyph (juce::Label&, int, float, float) {}
void EasterEggOverlay::chewHole (juce::Component&, juce::Point<float>, float, float) {}
void EasterEggOverlay::layEgg (juce::Point<float> position, double hatchTime)
{
    if ((int) eggs.size() < maxEggs)
        eggs.push_back ({ position, hatchTime, -1.0, 1.0f });
}
bool EasterEggOverlay::hasDamage() const
{
    return !trackedLabels.empty() || !holes.empty() || !eggs.empty() || !larvae.empty();
}
void EasterEggOverlay::updateEggsAndLarvae (double, double) {}
void EasterEggOverlay::chooseLarvaTarget (Larva&, bool) {}
void EasterEggOverlay::updateDamageAndHealing (double) {}
void EasterEggOverlay::scheduleLogoFlicker (double) {}
bool EasterEggOverlay::damageIsAnimating() const
{
    return false;
}
void EasterEggOverlay::collectDamageAreas (std::vector<juce::Rectangle<int>>&) const {}
void EasterEggOverlay::restoreTrackedLabels() {}
void EasterEggOverlay::paintLogoFlicker (juce::Graphics&) {}
void EasterEggOverlay::paintHoles (juce::Graphics&) {}
void EasterEggOverlay::paintTrackedLabels (juce::Graphics&) {}
void EasterEggOverlay::paintEggsAndLarvae (juce::Graphics&) {}
} // namespace Quendral
