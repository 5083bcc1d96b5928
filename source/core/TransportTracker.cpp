/*
 * Detects starts, stops and jumps of the host transport by comparing each sub-block's position
 * with a remembered one. begin reads the position and reports the changes, and end stores it as
 * the next reference, so the two must alternate. Sample time is preferred for spotting jumps; the
 * quarter-note position serves when sample times cannot be compared.
 */
#include "core/TransportTracker.h"

#include <cmath>

namespace Quendral
{
void TransportTracker::prepare (int blockSize) noexcept
{
    reset();
    lastBlockLength = blockSize;
}

void TransportTracker::reset() noexcept
{
    wasPlaying = false;
    haveLastTime = haveLastPpq = false;
}

TransportTracker::Step
TransportTracker::begin (const juce::Optional<juce::AudioPlayHead::PositionInfo>& position,
                         int subBlockLength) noexcept
{
    Step step;
    length = subBlockLength;
    playing = false;
    time = {};
    ppq = {};

    if (position.hasValue())
    {
        // An unusable tempo leaves step.tempo empty.
        if (const auto tempo = position->getBpm(); tempo.hasValue() && std::isfinite (*tempo) && *tempo > 0.0)
            step.tempo = tempo;

        playing = position->getIsPlaying();
        time = position->getTimeInSamples();

        if (const auto quarters = position->getPpqPosition();
            quarters.hasValue() && std::isfinite (*quarters))
            ppq = quarters;
    }

    step.playing = playing;

    if (playing && !wasPlaying)
    {
        step.restart = true;
    }
    else if (playing && wasPlaying)
    {
        if (time.hasValue() && haveLastTime)
        {
            const auto expected = lastTimeInSamples + lastBlockLength;
            // The tolerance is 256 samples or four sub-blocks, whichever is larger: with length
            // 512, being 1488 samples off passes, 2049 is a jump.
            step.jump = std::abs (*time - expected) > (juce::int64) juce::jmax (256, 4 * length);
        }
        else if (ppq.hasValue() && haveLastPpq)
        {
            // Moved back by more than a twentieth of a quarter note, as at a loop point.
            step.jump = lastPpq - 0.05 > *ppq;
        }
    }
    else if (!playing && wasPlaying)
    {
        step.stopped = true;
    }

    wasPlaying = playing;
    return step;
}

void TransportTracker::end() noexcept
{
    if (time.hasValue())
    {
        lastTimeInSamples = *time;
        haveLastTime = true;
        lastBlockLength = length;
    }
    else if (!playing)
    {
        haveLastTime = false;
    }

    if (ppq.hasValue())
    {
        lastPpq = *ppq;
        haveLastPpq = true;
    }
    else if (!playing)
    {
        haveLastPpq = false;
    }
}

void TransportTracker::finishSplitHostBlock (int hostBlockLength) noexcept
{
    // Replaces the length of the last sub-block, since the stored time is that of the whole host
    // block.
    if (haveLastTime)
        lastBlockLength = hostBlockLength;
}
} // namespace Quendral
