#include "easter_egg/EasterEggOverlay.h"

namespace Quendral
{
// Moths come once the pointer has rested long enough; until they are built none is spawned.
void EasterEggOverlay::updateMoths (double, double, juce::Point<float>) {}
void EasterEggOverlay::spawnMoth (double, Scene) {}
void EasterEggOverlay::chooseTarget (Moth&, double, Scene) {}
bool EasterEggOverlay::findPerch (Moth&, Scene)
{
    return false;
}
bool EasterEggOverlay::perchNearMate (Moth&, float, float)
{
    return false;
}
bool EasterEggOverlay::perchBesideCaption (Moth&)
{
    return false;
}
juce::Point<float> EasterEggOverlay::wanderPoint (Moth& m)
{
    return m.position;
}
juce::Point<float> EasterEggOverlay::bannerPoint (juce::Point<float>, float)
{
    return logoPoint (0.5f, 0.5f);
}
juce::Point<float> EasterEggOverlay::logoPoint (float fx, float fy) const
{
    const auto b = logo().toFloat();
    return { b.getX() + b.getWidth() * fx, b.getY() + b.getHeight() * fy };
}
void EasterEggOverlay::steer (Moth&, juce::Point<float>, double, float, float) {}
void EasterEggOverlay::land (Moth&, double, Scene) {}
void EasterEggOverlay::takeOff (Moth&, double) {}
void EasterEggOverlay::flee (Moth&, juce::Point<float>) {}
void EasterEggOverlay::scareMoths (juce::Point<float>) {}
EasterEggOverlay::Moth* EasterEggOverlay::findMoth (int id)
{
    for (auto& m : moths)
        if (m.id == id && !m.dead)
            return &m;
    return nullptr;
}
void EasterEggOverlay::updatePerched (Moth&, double, double, Scene) {}
void EasterEggOverlay::collectMothAreas (std::vector<juce::Rectangle<int>>&) const {}
void EasterEggOverlay::paintMoth (juce::Graphics&, const Moth&) {}
} // namespace Quendral
