#include "core/PreviewNote.h"

namespace Quendral
{
namespace
{
constexpr int previewNoteNumber = 60;

// Reads the raw bytes: building a MidiMessage of a long SysEx event would allocate.
bool endsPreviewNote (const juce::uint8* data, int numBytes) noexcept
{
    if (numBytes < 3)
        return false;

    const int kind = data[0] & 0xf0;
    if (kind == 0xb0)
        return data[1] == 123 || data[1] == 120; // all notes off, all sound off

    const bool noteOff = kind == 0x80 || (kind == 0x90 && data[2] == 0);
    return noteOff && data[1] == previewNoteNumber;
}
} // namespace

void PreviewNote::process (juce::MidiBuffer& midi, bool requested) noexcept
{
    if (retriggerRequest)
    {
        retriggerPending = true;
        retriggerRequest = false;
    }

    // The note is sent again one sub-block later, after whatever ended it has been heard.
    if (active)
    {
        for (const auto metadata : midi)
        {
            if (endsPreviewNote (metadata.data, metadata.numBytes))
            {
                retriggerRequest = true;
                break;
            }
        }
    }

    if (requested != active || (requested && retriggerPending))
    {
        if (active)
            midi.addEvent (juce::MidiMessage::noteOff (1, previewNoteNumber, (juce::uint8) 0), 0);

        if (requested)
            midi.addEvent (juce::MidiMessage::noteOn (1, previewNoteNumber, (juce::uint8) 100), 0);

        active = requested;
        retriggerPending = false;
        sampleSeen = false;
    }
}

void PreviewNote::noteCurrentSample (const void* sampleIdentity) noexcept
{
    if (!active)
        return;

    if (sampleSeen && sampleIdentity != lastSample)
        retriggerPending = true;

    lastSample = sampleIdentity;
    sampleSeen = true;
}
} // namespace Quendral
