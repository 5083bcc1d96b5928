#include "theme/PinnedFont.h"

namespace Quendral
{
bool isPinnedTypefaceAvailable()
{
    static const bool available = juce::Font::findAllTypefaceNames().contains (pinnedTypefaceName);
    return available;
}

void pinDefaultTypeface (juce::LookAndFeel& lookAndFeel)
{
    if (!isPinnedTypefaceAvailable())
        return;

    // Setting the same name again is free: JUCE clears its typeface cache only on a change.
    lookAndFeel.setDefaultSansSerifTypefaceName (pinnedTypefaceName);
    juce::LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypefaceName (pinnedTypefaceName);
}
} // namespace Quendral
