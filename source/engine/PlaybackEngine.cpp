/*
 * Sorts one raw MIDI event into note-on, note-off or release-all for the engines and leaves
 * everything else marked as ignored.
 */
#include "engine/PlaybackEngine.h"

namespace Quendral
{
EngineMidiEvent decodeEngineMidi (const juce::MidiMessageMetadata& event) noexcept
{
    EngineMidiEvent result;
    // Two-byte messages such as a program change have no data[2], so they must leave here before
    // it is read.
    if (event.data == nullptr || event.numBytes < 3)
        return result;

    const int status = event.data[0] & 0xf0;
    const int first = event.data[1] & 0x7f;
    const int second = event.data[2] & 0x7f;

    if (status == 0x90 && second > 0)
    {
        result.kind = EngineMidiEvent::Kind::noteOn;
        result.note = first;
        result.velocity = second;
    }
    else if (status == 0x90 || status == 0x80)
    {
        result.kind = EngineMidiEvent::Kind::noteOff;
        result.note = first;
    }
    else if (status == 0xb0 && (first == 120 || first == 123))
    {
        result.kind = EngineMidiEvent::Kind::releaseAll;
    }

    return result;
}
} // namespace Quendral
