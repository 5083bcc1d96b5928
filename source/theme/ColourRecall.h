#pragma once

#include "theme/ThemeSettings.h"

namespace QuenTheme
{
// The colour text to store with a state block or preset while PRESET RECALL is on; empty otherwise.
// Any thread: it reads only the values the Manager publishes.
juce::String recallCapture();

// Applies a stored colour text on the message thread after the caller returns, if PRESET RECALL is on
// both now and when the message arrives. Any thread; empty or malformed texts are ignored.
void recallApply (const juce::String& colourText);

// Called by the Manager after every change so that other threads see its colours and recall switch.
void publishSharedValues (const Settings& settings) noexcept;
} // namespace QuenTheme
