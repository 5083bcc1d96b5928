// LOAD SAMPLE's chooser: what the dialog filters and which dialog a plug-in gets.

#include "editor/SampleChooser.h"

#include <gtest/gtest.h>

namespace
{
// A dialog that respects letter case would hide X.WAV behind a lone *.wav, so the list has to
// spell out both forms.
TEST (SampleChooser, EveryPatternInBothLetterCases)
{
    const auto patterns = juce::StringArray::fromTokens (Quendral::sampleFilePatterns(), ";", {});

    for (const auto* lower : { "*.wav", "*.wave", "*.aif", "*.aiff", "*.flac" })
    {
        // The false makes contains case-sensitive, so a lower-case pattern can't stand in for its
        // upper-case twin.
        EXPECT_TRUE (patterns.contains (lower, false)) << lower;
        EXPECT_TRUE (patterns.contains (juce::String (lower).toUpperCase(), false)) << lower;
    }

    // As a case-sensitive matcher (zenity's) reads them.
    const auto matches = [&] (const juce::String& name)
    {
        for (const auto& p : patterns)
            if (name.matchesWildcard (p, false))
                return true;
        return false;
    };

    EXPECT_TRUE (matches ("X.WAV"));
    EXPECT_TRUE (matches ("loop.flac"));
    EXPECT_TRUE (matches ("Take 2.AIFF"));
    EXPECT_FALSE (matches ("notes.txt"));
}

TEST (SampleChooser, OnlyTheStandaloneUsesTheNativeDialog)
{
    EXPECT_TRUE (Quendral::usesNativeSampleDialog (juce::AudioProcessor::wrapperType_Standalone));

    // Undefined is treated like a plug-in, so a wrapper that can't be identified does not get the
    // native dialog either.
    for (auto wrapper : { juce::AudioProcessor::wrapperType_VST3, juce::AudioProcessor::wrapperType_AudioUnit,
                          juce::AudioProcessor::wrapperType_Undefined })
        EXPECT_FALSE (Quendral::usesNativeSampleDialog (wrapper));
}
} // namespace
