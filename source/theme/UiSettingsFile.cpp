/*
 * Converts the interface settings to and from one XML element and names the file they belong in.
 * Writing puts out every setting plus the palette slots in use. Reading goes over an existing
 * Settings object, and each value is parsed strictly and clamped before it is stored, so a damaged
 * attribute cannot break the ranges the rest of the theme code relies on. Both directions must use
 * the same attribute names.
 */
#include "theme/UiSettingsFile.h"

#include "theme/ColourSchemes.h"

#include <cmath>
#include <optional>

namespace QuenTheme
{
namespace
{
constexpr const char* rootTag = "QuendralUiSettings";
// Indexed by group and part of the file format, giving names such as "hueCyan" and "brightCyan";
// changing an entry orphans values already saved.
constexpr const char* groupSuffix[numGroups] = { "Cyan", "Purple", "Magenta", "Amber", "Background" };

juce::String hueKey (int g)
{
    return juce::String ("hue") + groupSuffix[g];
}
juce::String brightKey (int g)
{
    return juce::String ("bright") + groupSuffix[g];
}
juce::String paletteKey (int slot)
{
    return "userPalette" + juce::String (slot);
}

// The whole attribute must be one finite number of sane size; "nan", "inf", "12abc" or 1e300 are refused.
std::optional<double> readNumber (const juce::XmlElement& xml, const juce::String& key)
{
    if (!xml.hasAttribute (key))
        return std::nullopt;

    // The text stays in a local because the character pointer below walks through its storage.
    const auto text = xml.getStringAttribute (key).trim();
    auto p = text.getCharPointer();
    const auto start = p;
    const double value = juce::CharacterFunctions::readDoubleValue (p);

    // Reading moves p past the number. If p has not moved there was no number, and if it is not at
    // the end something follows it.
    if (p == start || !p.isEmpty() || !std::isfinite (value) || std::abs (value) > absurdMagnitude)
        return std::nullopt;

    return value;
}

// Takes an optional sign and up to nine digits, which always fit an int. A missing attribute reads
// as empty text and is refused like "1.5".
std::optional<int> readInteger (const juce::XmlElement& xml, const juce::String& key)
{
    const auto text = xml.getStringAttribute (key).trim();
    const auto digits = text.startsWithChar ('-') || text.startsWithChar ('+') ? text.substring (1) : text;

    if (digits.isEmpty() || digits.length() > 9 || !digits.containsOnly ("0123456789"))
        return std::nullopt;

    return text.getIntValue();
}

void readFlag (const juce::XmlElement& xml, const char* key, bool& flag)
{
    if (xml.hasAttribute (key))
        flag = xml.getBoolAttribute (key);
}

void readChoice (const juce::XmlElement& xml, const char* key, int& value, int maxValue)
{
    // With a maximum of 2, "9" becomes 2 and "-1" becomes 0, while "abc" leaves the value as it
    // was.
    if (const auto read = readInteger (xml, key))
        value = juce::jlimit (0, maxValue, *read);
}
} // namespace

juce::File uiSettingsFile()
{
    auto folder = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                      .getChildFile ("Talvenmirrowick Audio")
                      .getChildFile ("Quendral");

    // The outcome of creating the folder is not checked here; the path is returned either way, and
    // a failure shows up when the file is used.
    if (!folder.isDirectory())
        folder.createDirectory();

    return folder.getChildFile ("ui-settings.xml");
}

std::unique_ptr<juce::XmlElement> settingsToXml (const Settings& s, bool factoryPalettesSeeded)
{
    auto xml = std::make_unique<juce::XmlElement> (rootTag);
    auto flag = [&] (const char* key, bool v) { xml->setAttribute (key, v ? 1 : 0); };

    flag ("hideLfoLiveOutput", s.hideLfoLiveOutput);
    flag ("hideWanderLiveOutput", s.hideWanderLiveOutput);
    flag ("relaxedSourceLayout", s.relaxedSourceLayout);
    flag ("staticLfoDisplays", s.staticLfoDisplays);
    xml->setAttribute ("scalingMode", s.scalingMode);
    xml->setAttribute ("mothDelay", s.mothDelay);
    flag ("smallLogo", s.smallLogo);
    xml->setAttribute ("randomiseAmount", s.randomiseAmount);
    flag ("collectSamples", s.collectSamples);
    flag ("colourPresetRecall", s.colourPresetRecall);
    flag ("factoryPalettesSeeded", factoryPalettesSeeded);

    for (int g = 0; g < numGroups; ++g)
    {
        xml->setAttribute (hueKey (g), (double) s.hue[(size_t) g]);
        xml->setAttribute (brightKey (g), (double) s.brightness[(size_t) g]);
    }

    for (int slot = 1; slot < numPaletteSlots; ++slot)
    {
        const auto& p = s.palettes[(size_t) slot];

        // An unused slot leaves no attribute, and the reader skips a missing one. A slot therefore
        // reads back as empty only if it was empty in the Settings passed in.
        if (p.used)
            xml->setAttribute (paletteKey (slot), paletteToString (p.palette.hues, p.palette.brightness));
    }

    return xml;
}

bool readSettingsXml (const juce::XmlElement& xml, Settings& s, bool& factoryPalettesSeeded)
{
    // Tested before anything is written, so a foreign element leaves the caller's values
    // untouched.
    if (!xml.hasTagName (rootTag))
        return false;

    readFlag (xml, "hideLfoLiveOutput", s.hideLfoLiveOutput);
    readFlag (xml, "hideWanderLiveOutput", s.hideWanderLiveOutput);
    readFlag (xml, "relaxedSourceLayout", s.relaxedSourceLayout);
    readFlag (xml, "staticLfoDisplays", s.staticLfoDisplays);
    readChoice (xml, "scalingMode", s.scalingMode, 2);
    readChoice (xml, "mothDelay", s.mothDelay, 4);
    readFlag (xml, "smallLogo", s.smallLogo);
    readChoice (xml, "randomiseAmount", s.randomiseAmount, 2);
    readFlag (xml, "collectSamples", s.collectSamples);
    readFlag (xml, "colourPresetRecall", s.colourPresetRecall);
    // Unlike the other flags, this one is always overwritten: a file without it counts as not
    // seeded.
    factoryPalettesSeeded = xml.getBoolAttribute ("factoryPalettesSeeded", false);

    for (int g = 0; g < numGroups; ++g)
    {
        // A hue of 500 becomes 360; a missing or unusable one keeps the current hue.
        if (const auto hue = readNumber (xml, hueKey (g)))
            s.hue[(size_t) g] = juce::jlimit (0.0f, 360.0f, (float) *hue);

        const auto factor = readNumber (xml, brightKey (g));
        s.brightness[(size_t) g] =
            juce::jlimit (minBrightness (g), maxBrightness (g), (float) factor.value_or (1.0));
    }

    for (int slot = 1; slot < numPaletteSlots; ++slot)
    {
        const auto key = paletteKey (slot);

        if (!xml.hasAttribute (key))
            continue;

        auto& p = s.palettes[(size_t) slot];
        // Text that cannot be parsed marks the slot unused, even if it was in use before.
        p.used = paletteFromString (xml.getStringAttribute (key), p.palette.hues, p.palette.brightness);
    }

    return true;
}
} // namespace QuenTheme
