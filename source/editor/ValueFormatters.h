#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace Quendral
{
// Texts of the filter knobs in their notch and comb modes, and the conversions back from typed text.
// Pure functions; message thread (they build strings).

// Comb resonance 0.2..10 as the feedback percentage 25%..97%.
juce::String formatCombFeedbackPercent (double value);

// "850 Hz", "1.50 kHz".
juce::String formatHertz (double frequency);

// "440 Hz A4", "1.50k F#6"; the plain hertz text for frequencies of 0 and below.
juce::String formatHertzWithNote (double frequency);

// Hertz from a note name ("A4", "Bb3", "F♯3"), a kilohertz text ("2.5 kHz", "1.60k") or, failing
// those, the fallback conversion (or the leading number without one). Always finite.
double parseFrequencyText (const juce::String& text,
                           const std::function<double (const juce::String&)>& fallback);

// The comb resonance a typed feedback percentage stands for: the inverse of formatCombFeedbackPercent,
// clamped to 0.2..10. A text without a number goes to the fallback (or reads as 0.2 without one).
double parseCombFeedbackPercent (const juce::String& text,
                                 const std::function<double (const juce::String&)>& fallback);
} // namespace Quendral
