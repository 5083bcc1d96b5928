#pragma once

#include <juce_core/juce_core.h>

namespace Quendral
{
// The About page's story: plain ASCII, an upper-case title line and six paragraphs, LF line ends.
juce::String aboutStoryText();
} // namespace Quendral
