#pragma once

#include "theme/ThemeSettings.h"

namespace QuenTheme
{
// User application data / "Talvenmirrowick Audio" / "Quendral" / "ui-settings.xml"; the folder is
// created whenever the path is asked for.
juce::File uiSettingsFile();

// The "QuendralUiSettings" element with every setting and each used scheme slot.
std::unique_ptr<juce::XmlElement> settingsToXml (const Settings& settings, bool factoryPalettesSeeded);

// Reads the element over the given settings: missing or unusable values keep what is there (brightness
// factors fall back to 1.0), out-of-range ones are clamped, non-finite or absurd ones are ignored.
// False, with nothing changed, when the element is not "QuendralUiSettings".
bool readSettingsXml (const juce::XmlElement& xml, Settings& settings, bool& factoryPalettesSeeded);
} // namespace QuenTheme
