/*
 * Turns designed colours into the colours the current theme shows. publishRemap reduces the
 * settings to a hue offset and a brightness factor per group, an animation owner may add a second
 * set on top, and remapColour applies both when a colour is asked for. Component colours keep
 * their designed value or a source function in the component's properties, so that reapplyTheme
 * can compute them again after a change. The tables carry no lock, so they must stay on the
 * message thread.
 */
#include "theme/ThemedColours.h"

#include <cmath>

namespace QuenTheme
{
namespace
{
// Message thread only: written by publishRemap and the animation owner, read by every paint.
float remapHueOffset[numGroups] {};
float remapFactor[numGroups] { 1.0f, 1.0f, 1.0f, 1.0f, 1.0f };
bool remapActive = false;

float animationHueOffset[numGroups] {};
float animationFactor[numGroups] { 1.0f, 1.0f, 1.0f, 1.0f, 1.0f };
bool animationActive = false;
// Only compared, never dereferenced; it serves as the identity of whoever holds the animation.
const void* animationOwner = nullptr;

// A property name is one of these prefixes plus the colour ID in hex. The prefix tells
// reapplyTheme how to read the value, and each setter removes the other kind, so an ID has one
// entry at most.
const juce::String rawPrefix ("qdraw_");
const juce::String sourcePrefix ("qdsrc_");

float wrapTurns (float x) noexcept
{
    // Brings any offset into one turn: -0.25 becomes 0.75 and 1.25 becomes 0.25.
    return x - std::floor (x);
}

juce::Identifier propertyKey (const juce::String& prefix, int colourId)
{
    return juce::Identifier (prefix + juce::String::toHexString (colourId));
}

// A property value cannot hold a function directly, so this reference-counted wrapper carries it
// and lives as long as some property or copy refers to it.
class ColourSource : public juce::ReferenceCountedObject
{
public:
    explicit ColourSource (std::function<juce::Colour()> f) : function (std::move (f)) {}
    ~ColourSource() override = default;

    std::function<juce::Colour()> function;
};
} // namespace

int classifyColour (float hue, float saturation, float brightness) noexcept
{
    // Darkness is tested before hue and saturation, so a dark saturated blue counts as background.
    // The designed background has a brightness of about 0.12.
    if (brightness < 0.36f)
        return background;

    if (saturation < 0.25f)
        return -1;

    const float degrees = hue * 360.0f;

    if (degrees >= 165.0f && degrees < 228.0f)
        return cyan;
    if (degrees >= 228.0f && degrees < 292.0f)
        return purple;
    if (degrees >= 292.0f && degrees < 345.0f)
        return magenta;

    // Amber is never returned: its designed hue near 36 degrees lies outside the three ranges, so
    // a caller must name that group explicitly.
    return -1;
}

juce::Colour remapColour (juce::Colour designed, int group) noexcept
{
    if (!remapActive && !animationActive)
        return designed;

    float h = 0.0f, s = 0.0f, b = 0.0f;
    designed.getHSB (h, s, b);

    // Classified on the designed colour, so a colour already moved into another hue range is not moved twice.
    if (group == -1)
        group = classifyColour (h, s, b);

    if (group < 0 || group >= numGroups)
        return designed;

    float offset = remapHueOffset[group];
    float factor = remapFactor[group];

    if (animationActive)
    {
        offset += animationHueOffset[group];
        factor *= animationFactor[group];
    }

    // Returning the original avoids a round trip through hue, saturation and brightness that could
    // shift it by rounding.
    if (offset == 0.0f && factor == 1.0f)
        return designed;

    return juce::Colour (wrapTurns (h + offset), s, juce::jlimit (0.0f, 1.0f, factor * b),
                         designed.getFloatAlpha());
}

void publishRemap (const Settings& settings) noexcept
{
    bool active = false;

    for (int g = 0; g < numGroups; ++g)
    {
        // Amber follows no setting; only an animation moves it.
        float offset = 0.0f, factor = 1.0f;

        if (g != amber)
        {
            // Degrees become turns: a default of 194 set to 284 gives 0.25, a quarter turn for
            // every colour of the group.
            offset = (settings.hue[(size_t) g] - defaultHue (g)) / 360.0f;
            factor = settings.brightness[(size_t) g];
        }

        remapHueOffset[g] = wrapTurns (offset);
        remapFactor[g] = factor;
        active = active || std::abs (remapHueOffset[g]) > 0.000001f || std::abs (factor - 1.0f) > 0.000001f;
    }

    // With every group neutral and no animation running, remapColour can return at once.
    remapActive = active;
}

void setThemedColour (juce::Component& component, int colourId, juce::Colour designed)
{
    auto& properties = component.getProperties();
    properties.remove (propertyKey (sourcePrefix, colourId));
    // The designed colour is stored, not the remapped one, so repeated theme changes never build
    // on each other. It is kept as a signed int and cast back in reapplyTheme.
    properties.set (propertyKey (rawPrefix, colourId), (int) designed.getARGB());
    component.setColour (colourId, remapColour (designed));
}

void setColourSource (juce::Component& component, int colourId, std::function<juce::Colour()> source)
{
    if (!source)
        return;

    auto& properties = component.getProperties();
    properties.remove (propertyKey (rawPrefix, colourId));
    // The source must be called before the next statement moves it away; afterwards it could be
    // empty.
    component.setColour (colourId, source());
    properties.set (propertyKey (sourcePrefix, colourId), juce::var (new ColourSource (std::move (source))));
}

// Works from the outside in: the component's own colours, then its themeChanged, then its children
// and hidden tab pages.
void reapplyTheme (juce::Component& component)
{
    // setColour adds properties of its own, so the themed entries are collected before any is applied.
    struct Entry
    {
        int colourId;
        juce::var value;
        bool fromSource;
    };

    // The entries copy the values, which keeps a source function alive even if applying a colour
    // replaces its property.
    juce::Array<Entry> entries;
    const auto& properties = component.getProperties();

    for (int i = 0; i < properties.size(); ++i)
    {
        const auto name = properties.getName (i).toString();
        const auto& value = *properties.getVarPointerAt (i);

        if (name.startsWith (sourcePrefix) && dynamic_cast<ColourSource*> (value.getObject()) != nullptr)
            entries.add ({ name.substring (sourcePrefix.length()).getHexValue32(), value, true });
        else if (name.startsWith (rawPrefix))
            entries.add ({ name.substring (rawPrefix.length()).getHexValue32(), value, false });
    }

    for (const auto& e : entries)
    {
        if (e.fromSource)
            component.setColour (e.colourId, static_cast<ColourSource*> (e.value.getObject())->function());
        else
            component.setColour (e.colourId, remapColour (juce::Colour ((juce::uint32) (int) e.value)));
    }

    // Runs after the colours are set, so prepared pictures are redrawn from the new ones.
    if (auto* themeable = dynamic_cast<Themeable*> (&component))
        themeable->themeChanged();

    // Colour callbacks may rebuild children, so the walk holds safe pointers.
    juce::Array<juce::Component::SafePointer<juce::Component>> children;
    for (auto* child : component.getChildren())
        children.add (child);

    for (auto& child : children)
        if (child != nullptr)
            reapplyTheme (*child);

    // Pages of tabs not in front are not children at the moment, yet must show the new colours when shown.
    if (auto* tabs = dynamic_cast<juce::TabbedComponent*> (&component))
    {
        // The parent check keeps the page in front, already visited as a child, from being done
        // twice.
        for (int i = 0; i < tabs->getNumTabs(); ++i)
            if (auto* page = tabs->getTabContentComponent (i))
                if (page->getParentComponent() != tabs)
                    reapplyTheme (*page);
    }
}

// The first claim wins. The holder may claim again and still gets true; a null owner gets false
// and leaves the place free.
bool claimColourAnimation (const void* owner) noexcept
{
    if (animationOwner == nullptr)
        animationOwner = owner;

    return owner != nullptr && animationOwner == owner;
}

void setColourAnimation (const void* owner, const GroupValues& hueOffsetsInTurns,
                         const GroupValues& brightnessFactors) noexcept
{
    if (owner == nullptr || owner != animationOwner)
        return;

    for (int g = 0; g < numGroups; ++g)
    {
        const float offset = hueOffsetsInTurns[(size_t) g], factor = brightnessFactors[(size_t) g];
        // Non-finite input falls back to neutral, since one bad value would spoil every colour of
        // the group. The factor is not limited here because remapColour clamps the final
        // brightness.
        animationHueOffset[g] = std::isfinite (offset) ? wrapTurns (offset) : 0.0f;
        animationFactor[g] = std::isfinite (factor) ? factor : 1.0f;
    }

    animationActive = true;
}

void releaseColourAnimation (const void* owner) noexcept
{
    if (owner == nullptr || owner != animationOwner)
        return;

    animationOwner = nullptr;
    animationActive = false;

    // Neutral values are restored so that the next owner starts from rest.
    for (int g = 0; g < numGroups; ++g)
    {
        animationHueOffset[g] = 0.0f;
        animationFactor[g] = 1.0f;
    }
}

bool isColourAnimationActive() noexcept
{
    return animationActive;
}

// Ignores the published remap and any animation, so a swatch shows the hue it is given whatever
// the theme is.
juce::Colour colourForHue (int group, float hueDegrees, float brightnessFactor) noexcept
{
    // The background's own colour is too dark to show its hue on a swatch.
    float s = 0.7f, b = 0.62f;

    if (group >= 0 && group < background)
    {
        float h = 0.0f;
        juce::Colour (designedColours[group]).getHSB (h, s, b);
    }

    const float turns = hueDegrees / 360.0f;
    return juce::Colour (turns - std::floor (turns), s, juce::jlimit (0.0f, 1.0f, b * brightnessFactor),
                         1.0f);
}
} // namespace QuenTheme
