#pragma once

#include <juce_core/juce_core.h>

namespace Quendral
{
// The help sentence of a parameter widget's tooltip: the caption, ". " and the sentence for the
// parameter id (case-sensitive; exact ids first, then the LFO and wandering-source suffixes, then
// the fallback). Pure. The widgets append their own gesture hint.
juce::String parameterHelpText (const juce::String& parameterId, const juce::String& caption);

inline constexpr const char* fallbackHelpSentence =
    "Adjusts this Quendral parameter. The tooltip is shown only while the [?] Help mode is enabled.";

// The hints the widgets append after the help text.
inline constexpr const char* knobHelpSuffix = " Drag to adjust; double-click returns to default.";
inline constexpr const char* comboHelpSuffix = " Choose a value from the list.";
inline constexpr const char* toggleHelpSuffix = " Click to toggle.";
} // namespace Quendral
