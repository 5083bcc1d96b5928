#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace Quendral
{
// Follows the host's transport from sub-block to sub-block: start, stop and position jumps
// (a loop point, a click on the timeline) that the output must declick.
class TransportTracker
{
public:
    struct Step
    {
        bool playing = false;
        bool restart = false; // playback started with this sub-block
        bool jump = false;    // the host moved somewhere it was not expected to be
        bool stopped = false; // playback stopped with this sub-block
        juce::Optional<double> tempo;
    };

    void prepare (int blockSize) noexcept;
    void reset() noexcept;

    // Reads a sub-block's position (none without a play head) and compares it with the last one.
    Step begin (const juce::Optional<juce::AudioPlayHead::PositionInfo>& position, int length) noexcept;

    // Remembers this sub-block's position as the reference for the next one.
    void end() noexcept;

    // Every sub-block of one host block sees the same host time; none of the later ones is a jump.
    void continueHostBlock() noexcept { lastBlockLength = 0; }

    // After a split block the next host block is expected this many samples later.
    void finishSplitHostBlock (int hostBlockLength) noexcept;

private:
    bool wasPlaying = false;
    bool haveLastTime = false;
    juce::int64 lastTimeInSamples = 0;
    int lastBlockLength = 0;
    bool haveLastPpq = false;
    double lastPpq = 0.0;

    // The current sub-block, between begin and end.
    bool playing = false;
    int length = 0;
    juce::Optional<juce::int64> time;
    juce::Optional<double> ppq;
};
} // namespace Quendral
