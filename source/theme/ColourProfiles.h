#pragma once

#include "theme/ThemeSettings.h"

namespace QuenTheme
{
// Documents / "Talvenmirrowick Audio" / "Quendral" / "Colour Presets" / "Vanta", created when missing.
juce::File colourPresetsFolder();

// Names of the profiles in that folder, natural order, case-insensitive.
juce::StringArray listColourProfiles();

// The name trimmed, reduced to letters, digits and " -_().", cut to 80 characters and trimmed again.
juce::String sanitiseProfileName (const juce::String& name);

// The file a profile name loads from: a listed profile of exactly that name, else the sanitised name's file.
// Invalid when the name sanitises to nothing and no listed profile carries it.
juce::File colourProfileFile (const juce::String& name);

// The file a profile name saves to (the sanitised name); invalid when the name sanitises to nothing.
juce::File colourProfileSaveFile (const juce::String& name);

// True when saving under this name would replace a profile that is already there.
bool colourProfileExists (const juce::String& name);

juce::Result writeColourProfile (const juce::File& file, const Palette& palette);
juce::Result readColourProfile (const juce::File& file, Palette& palette);
} // namespace QuenTheme
