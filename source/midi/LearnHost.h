#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace QuendralMidi
{
class Manager;

// What a learn-enabled control needs of the window it sits in: the processor's mapping model and
// somewhere to send a learn click. The editor implements it; controls find it by walking up their
// parents. Message thread.
class LearnHost
{
public:
    virtual ~LearnHost() = default;

    // The processor's mapping model; never absent.
    virtual Manager& getMidiManager() = 0;

    // A right-press on a learn-enabled control.
    virtual void handleLearnClick (const juce::String& parameterId, juce::Component& control) = 0;
};
} // namespace QuendralMidi
