#include "services/UpdateVersion.h"

namespace QuenUpdate
{
juce::String versionTag()
{
    return "v" + juce::String (productVersion) + " rev" + juce::String (buildRevision);
}

Version parseVersion (const juce::String& text)
{
    // Keep empty pieces so that "0..2" and "0.2." fail instead of collapsing into a valid triple.
    juce::StringArray pieces;
    pieces.addTokens (text.trim(), ".", {});

    if (pieces.size() != 3)
        return {};

    int numbers[3]{};

    for (int i = 0; i < 3; ++i)
    {
        const auto& piece = pieces[i];

        // Digits only: this also refuses signs, suffixes such as "-beta" and inner spaces.
        if (piece.isEmpty() || !piece.containsOnly ("0123456789"))
            return {};

        // Leading zeros are fine; an absurd number is refused rather than overflowing.
        const auto significant = piece.trimCharactersAtStart ("0");

        if (significant.length() > 9)
            return {};

        numbers[i] = significant.getIntValue();
    }

    return {numbers[0], numbers[1], numbers[2], true};
}

bool isNewerVersion (const juce::String& candidate, const juce::String& reference)
{
    const auto c = parseVersion (candidate);
    const auto r = parseVersion (reference);

    if (!c.valid || !r.valid || c.major != r.major)
        return false;

    if (c.minor != r.minor)
        return c.minor > r.minor;

    return c.patch > r.patch;
}
} // namespace QuenUpdate
