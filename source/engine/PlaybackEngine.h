#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <iterator>
#include <memory>

namespace Quendral
{
struct LayerParams;
struct SampleData;

// The common face of the playback engines. The sound layer owns one of each and lets the
// selected one render; the others still hear every MIDI event through processMidiOnly so that
// they know the held notes when they become audible.
//
// prepare and reset run while no processing runs. setSample, process, processMidiOnly and
// getPlayPosition run on the audio thread: they take no lock, allocate nothing and never drop
// the last reference to a sample (the sound layer keeps every sample alive elsewhere).
class PlaybackEngine
{
public:
    virtual ~PlaybackEngine() = default;

    // Stores the output rate and switches every voice off.
    virtual void prepare (double sampleRate, int maximumBlockSize, int numChannels) = 0;

    // Every voice off; the play position becomes -1.
    virtual void reset() = 0;

    // Replaces the sample (empty: none) and stops every voice.
    virtual void setSample (std::shared_ptr<const SampleData> sample) noexcept = 0;

    // Applies the sub-block's MIDI, all at its start, then adds the engine's left and right
    // output into channels 0 and 1 (both into channel 0 of a one-channel buffer).
    virtual void process (juce::AudioBuffer<float>& output, const juce::MidiBuffer& midi,
                          const LayerParams& params) noexcept = 0;

    // Applies the MIDI exactly as process does, then falls silent while keeping held notes.
    virtual void processMidiOnly (const juce::MidiBuffer& midi, const LayerParams& params) noexcept = 0;

    // The newest sounding voice's position as a fraction 0 .. 1 of the sample, or -1.
    virtual float getPlayPosition() const noexcept = 0;
};

// What an engine makes of one MIDI event; the channel is ignored.
struct EngineMidiEvent
{
    enum class Kind
    {
        ignored,
        noteOn,     // velocity above 0
        noteOff,    // also a note-on with velocity 0
        releaseAll, // controller 120 (all sound off) or 123 (all notes off)
    };

    Kind kind = Kind::ignored;
    int note = 0;
    int velocity = 0; // 1 .. 127 for a note-on
};

// Reads the raw bytes, so that no message object (which may allocate for long system
// exclusive data) is built on the audio thread.
EngineMidiEvent decodeEngineMidi (const juce::MidiMessageMetadata& event) noexcept;

// The voice that a new note takes: the first free one; else the releasing voice with the
// lowest envelope (the first of equals); else the oldest. Voices need active, releasing,
// envelope and age (the note count at their note-on).
template <typename Voices> int chooseVoiceForNote (const Voices& voices) noexcept
{
    const int count = (int) std::size (voices);
    for (int i = 0; i < count; ++i)
        if (!voices[(size_t) i].active)
            return i;

    int quietest = -1;
    for (int i = 0; i < count; ++i)
        if (voices[(size_t) i].releasing &&
            (quietest < 0 || voices[(size_t) i].envelope < voices[(size_t) quietest].envelope))
            quietest = i;

    if (quietest >= 0)
        return quietest;

    int oldest = 0;
    for (int i = 1; i < count; ++i)
        if (voices[(size_t) i].age < voices[(size_t) oldest].age)
            oldest = i;

    return oldest;
}

// The engines' steal tail: a stolen voice's last output, decaying per sample.
struct StealTail
{
    float& left;
    float& right;
    float decay;

    // Adds a chunk's voice sums and the tail into output samples [start, start + count);
    // a null right channel takes both sides.
    void addChunk (float* outLeft, float* outRight, int start, int count, const float* sumLeft,
                   const float* sumRight) const noexcept
    {
        if (left == 0.0f && right == 0.0f)
        {
            // A tail at zero stays there (so does its sign): the same additions, no decay chain.
            const float l = left, r = right;
            if (outRight != nullptr)
            {
                for (int j = 0; j < count; ++j)
                {
                    outLeft[start + j] += l + sumLeft[j];
                    outRight[start + j] += r + sumRight[j];
                }
            }
            else
            {
                for (int j = 0; j < count; ++j)
                    outLeft[start + j] += (l + sumLeft[j]) + (r + sumRight[j]);
            }
            return;
        }

        for (int j = 0; j < count; ++j)
        {
            const auto k = (size_t) (start + j);
            if (outRight != nullptr)
            {
                outLeft[k] += left + sumLeft[j];
                outRight[k] += right + sumRight[j];
            }
            else
            {
                outLeft[k] += (left + sumLeft[j]) + (right + sumRight[j]);
            }

            left *= decay;
            right *= decay;
        }
    }
};
} // namespace Quendral
