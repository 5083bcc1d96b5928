#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace Quendral
{
// The preset browser's preview: holds note 60 while requested, and plays it again after
// anything ends it (a note-off, a panic) or a new sample becomes current.
class PreviewNote
{
public:
    // At the start of a sub-block: watches the incoming events and injects note-on or note-off.
    void process (juce::MidiBuffer& midi, bool requested) noexcept;

    // After the sound layer ran: the identity of its current sample (nullptr for none).
    void noteCurrentSample (const void* sampleIdentity) noexcept;

    bool isActive() const noexcept { return active; }

private:
    bool active = false;
    bool retriggerPending = false;
    bool retriggerRequest = false;
    const void* lastSample = nullptr;
    bool sampleSeen = false;
};
} // namespace Quendral
