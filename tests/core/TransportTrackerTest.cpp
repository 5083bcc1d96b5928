/*
 * Checks what TransportTracker concludes from a sequence of host positions: restart, stop, jump
 * and tempo. Each begin compares a position with what the tracker remembers and is followed by end
 * before the next block. For a host block cut into pieces, continueHostBlock comes before each
 * further piece and finishSplitHostBlock after the last.
 */
#include "core/TransportTracker.h"

#include <gtest/gtest.h>

namespace
{
using Position = juce::AudioPlayHead::PositionInfo;

Position playingAt (juce::int64 samples, bool playing = true)
{
    Position p;
    p.setIsPlaying (playing);
    p.setTimeInSamples (samples);
    p.setBpm (120.0);
    return p;
}

// Leaves out the sample time and the tempo, so the tracker has only the quarter-note position to
// judge by.
Position playingAtPpq (double ppq)
{
    Position p;
    p.setIsPlaying (true);
    p.setPpqPosition (ppq);
    return p;
}

TEST (TransportTracker, StartRestartsOnceAndStopIsReportedOnce)
{
    Quendral::TransportTracker t;
    t.prepare (64);

    auto step = t.begin (playingAt (0, false), 64);
    EXPECT_FALSE (step.restart);
    t.end();

    // The change from stopped to playing counts as a restart and not also as a jump. The next
    // block at 64 is where playback should be after 64 samples, so it reports neither.
    step = t.begin (playingAt (0), 64);
    EXPECT_TRUE (step.restart);
    EXPECT_FALSE (step.jump);
    t.end();

    step = t.begin (playingAt (64), 64);
    EXPECT_FALSE (step.restart);
    EXPECT_FALSE (step.jump);
    t.end();

    step = t.begin (playingAt (128, false), 64);
    EXPECT_TRUE (step.stopped);
    t.end();

    // Still stopped at the same place: the stop was already reported by the block before.
    step = t.begin (playingAt (128, false), 64);
    EXPECT_FALSE (step.stopped);
}

TEST (TransportTracker, JumpThresholdFollowsTheSubBlockLength)
{
    struct Case
    {
        int blockLength;
        juce::int64 extra;
        bool jump;
    };
    // The allowance grows with the block: 256 for blocks of 64 and 512 for 128, four blocks in
    // both cases, and only more than that is a jump. It works in both directions.
    const Case cases[] = {
        { 64, 0, false },   // advanced by exactly the block
        { 64, 256, false }, // at the threshold
        { 64, 257, true },  // 257 more than expected with blocks of 64
        { 128, 512, false }, { 128, 513, true }, { 64, -257, true }, // backwards
    };

    for (const auto& c : cases)
    {
        Quendral::TransportTracker t;
        t.prepare (c.blockLength);
        t.begin (playingAt (10000), c.blockLength);
        t.end();

        // Playback is expected at 10000 plus one block. With 64 and an extra of 257 that is 10321
        // instead of 10064, one sample beyond the allowance.
        const auto step = t.begin (playingAt (10000 + c.blockLength + c.extra), c.blockLength);
        EXPECT_EQ (step.jump, c.jump) << c.blockLength << " + " << c.extra;
    }
}

TEST (TransportTracker, QuarterNoteLoopBackIsAJumpWithoutSampleTime)
{
    // Starting from 8.0, going back to 0.0 is a loop. A step back of 0.04 is tolerated as host
    // inaccuracy, and moving forward by half a quarter note is no jump either.
    const std::pair<double, bool> cases[] = { { 0.0, true }, { 7.96, false }, { 8.5, false } };

    for (const auto& [next, jump] : cases)
    {
        Quendral::TransportTracker t;
        t.prepare (64);
        t.begin (playingAtPpq (8.0), 64);
        t.end();
        EXPECT_EQ (t.begin (playingAtPpq (next), 64).jump, jump) << next;
    }
}

TEST (TransportTracker, SplitHostBlocksAreNotJumps)
{
    Quendral::TransportTracker t;
    t.prepare (256);

    // A host block of 1000 cut into four sub-blocks, all seeing the host time of the block.
    for (juce::int64 hostTime : { 0, 1000, 2000 })
    {
        // All four pieces are given the same host time, although 256 samples have passed between
        // them. continueHostBlock tells the tracker that the repeated time belongs to one block.
        // The lengths add up to the host's: 3 * 256 + 232 = 1000.
        for (int sub = 0; sub < 4; ++sub)
        {
            if (sub > 0)
                t.continueHostBlock();

            const auto step = t.begin (playingAt (hostTime), sub < 3 ? 256 : 232);
            EXPECT_FALSE (step.jump) << hostTime << " sub " << sub;
            t.end();
        }
        // Reports the length of the whole host block, which is also the distance to the next host
        // time.
        t.finishSplitHostBlock (1000);
    }
}

TEST (TransportTracker, TempoOnlyWhenPositiveAndFinite)
{
    Quendral::TransportTracker t;
    t.prepare (64);

    // NaN and infinity need naming beside zero and negative values: infinity is greater than zero,
    // so a test for positive alone would let it through.
    const double tempos[] = { 0.0, -10.0, std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity() };
    for (double tempo : tempos)
    {
        Position p;
        p.setBpm (tempo);
        EXPECT_FALSE (t.begin (p, 64).tempo.hasValue()) << tempo;
        t.end();
    }

    Position p;
    p.setBpm (98.5);
    const auto step = t.begin (p, 64);
    ASSERT_TRUE (step.tempo.hasValue());
    EXPECT_DOUBLE_EQ (*step.tempo, 98.5);

    // Without a play head the transport reads as stopped with no tempo.
    const auto none = t.begin ({}, 64);
    // The 98.5 from the step before is not carried over when the position has no tempo.
    EXPECT_FALSE (none.playing);
    EXPECT_FALSE (none.tempo.hasValue());
}
} // namespace
