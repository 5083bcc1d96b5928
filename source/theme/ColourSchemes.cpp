/*
 * Converts palettes to and from the comma-separated text that colour profiles and preset recall
 * store, and supplies the fixed and random palettes. The text holds all hues first, then all
 * brightness factors, both in group order, so writer and reader must change together. Reading
 * checks everything before it touches the caller's values.
 */
#include "theme/ColourSchemes.h"

#include <cmath>

namespace QuenTheme
{
namespace
{
// A plain decimal: optional leading minus, digits with at most one point, at least one digit.
bool isPlainDecimal (const juce::String& token)
{
    int digits = 0, points = 0;
    auto p = token.getCharPointer();

    if (*p == '-')
        ++p;

    // Exponents, plus signs and words such as "nan" stop here; a lone "-" or "." gets through the
    // loop but has no digit.
    for (; !p.isEmpty(); ++p)
    {
        const auto c = *p;

        if (c >= '0' && c <= '9')
            ++digits;
        else if (c == '.' && points == 0)
            ++points;
        else
            return false;
    }

    return digits > 0;
}

float wrapDegrees (float x) noexcept
{
    // fmod keeps the sign of its input, so -390 gives -30 and then 330.
    x = std::fmod (x, 360.0f);
    return x < 0.0f ? x + 360.0f : x;
}
} // namespace

juce::String paletteToString (const GroupValues& hues, const GroupValues& factors)
{
    juce::StringArray parts;

    // Adding zero turns a negative zero into "0.00" rather than "-0.00".
    for (auto h : hues)
        parts.add (juce::String (h + 0.0f, 2));
    for (auto f : factors)
        parts.add (juce::String (f + 0.0f, 3));

    return parts.joinIntoString (",");
}

bool paletteFromString (const juce::String& text, GroupValues& hues, GroupValues& factors)
{
    juce::StringArray tokens;
    tokens.addTokens (text, ",", {});
    tokens.trim();
    // Empty pieces don't count, so a trailing comma is harmless, but a missing value still fails
    // the count below.
    tokens.removeEmptyStrings (true);

    if (tokens.size() != 2 * numGroups)
        return false;

    // Filled locally so that a text refused halfway leaves the caller's palette unchanged.
    GroupValues h {}, f {};

    for (int i = 0; i < tokens.size(); ++i)
    {
        if (!isPlainDecimal (tokens[i]))
            return false;

        const double value = tokens[i].getDoubleValue();

        // Digits alone can still overflow; such a text is damaged, not merely out of range.
        if (!std::isfinite (value) || std::abs (value) > absurdMagnitude)
            return false;

        // Hues are clamped here, not wrapped: 400 becomes 360, not 40.
        if (i < numGroups)
            h[(size_t) i] = juce::jlimit (0.0f, 360.0f, (float) value);
        else
        {
            const int g = i - numGroups;
            f[(size_t) g] = juce::jlimit (minBrightness (g), maxBrightness (g), (float) value);
        }
    }

    hues = h;
    factors = f;
    return true;
}

Palette factoryScheme() noexcept
{
    return { defaultHues(), neutralBrightness() };
}

Palette seededScheme (int slot) noexcept
{
    switch (slot)
    {
        case 1:
            return { { 230.0f, 228.31f, 229.5f, 312.5f, 230.0f }, { 1.0f, 1.0f, 1.0f, 1.0f, 0.0f } };
        case 2:
            return { { 116.03f, 189.42f, 10.37f, 93.37f, 277.36f }, neutralBrightness() };
        case 3:
            return { { 317.7f, 234.5f, 106.93f, 189.93f, 220.5f }, { 1.0f, 1.0f, 1.0f, 1.0f, 0.48f } };
        case 4:
            return { { 170.73f, 273.88f, 49.59f, 132.59f, 249.27f }, neutralBrightness() };
        default:
            return factoryScheme();
    }
}

// A group's flag picks what changes: its brightness when set, its hue when clear. The other value
// is carried over from `current`.
Palette randomHarmony (const Palette& current, const std::array<bool, numGroups>& brightnessMode,
                       bool keepBackground, juce::Random& random)
{
    auto next = current;
    auto& h = next.hues;
    auto& f = next.brightness;
    const auto& m = brightnessMode;

    // A first group in brightness mode keeps its hue, and the others are then spread around that
    // hue.
    const float base = m[0] ? h[0] : random.nextFloat() * 360.0f;
    // The sign mirrors the spread. With base 300, sign +1 and draws of 0.5, the next three hues
    // are 380, 470 and 560, wrapped to 20, 110 and 200.
    const float d = random.nextBool() ? 1.0f : -1.0f;

    if (!m[0])
        h[0] = base;

    // Each step draws its own number, in group order, so a seed always gives the same harmony.
    if (!m[1])
        h[1] = wrapDegrees (base + d * (50.0f + 60.0f * random.nextFloat()));
    if (!m[2])
        h[2] = wrapDegrees (base + d * (140.0f + 60.0f * random.nextFloat()));
    if (!m[3])
        h[3] = wrapDegrees (base + d * (230.0f + 60.0f * random.nextFloat()));

    if (!keepBackground && !m[4])
        h[4] = random.nextFloat() * 360.0f;

    for (size_t i = 0; i < 4; ++i)
        if (m[i])
            f[i] = random.nextFloat() + 0.5f;

    // The last group reaches from 0.5 up to 2.0, while the four before it stay between 0.5 and
    // 1.5.
    if (!keepBackground && m[4])
        f[4] = 1.5f * random.nextFloat() + 0.5f;

    return next;
}
} // namespace QuenTheme
