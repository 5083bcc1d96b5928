#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Quendral
{
// The one face every text of the interface is set in, so text metrics are the same on every machine.
inline constexpr const char* pinnedTypefaceName = "DejaVu Sans";

// True when the pinned face is installed; looked up once per process.
bool isPinnedTypefaceAvailable();

// Makes the pinned face the default sans-serif face of the look-and-feel and of the process's default
// look-and-feel (through which JUCE resolves every plain Font). Without the face both keep the system's
// own default. Message thread.
void pinDefaultTypeface (juce::LookAndFeel& lookAndFeel);
} // namespace Quendral
