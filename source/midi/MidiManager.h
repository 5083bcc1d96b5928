#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace QuendralMidi
{
// The MIDI mapping model of one processor. Controllers reach parameters through it on the
// audio thread; until assignments exist it leaves every event untouched.
class Manager
{
public:
    Manager (juce::AudioProcessor& processor, juce::UndoManager& undoManager, const juce::String& productName,
             const juce::String& displayName);
    ~Manager();

    // Audio thread: one pass over a sub-block's events, which stay in the buffer unchanged.
    void processMidi (const juce::MidiBuffer& buffer) noexcept;

private:
    juce::AudioProcessor& processor;
    juce::UndoManager& undoManager;
    juce::String productName, displayName;

    JUCE_DECLARE_NON_COPYABLE (Manager)
};
} // namespace QuendralMidi
