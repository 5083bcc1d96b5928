/*
 * Plays a sine through a sample slot in 256-frame blocks and measures the audio that comes back. A
 * sample handed to the slot is taken over by its next process call, so the tests render at least
 * one block before they look for it. The slot keeps its held note and its current sample from one
 * render to the next, which lets a test start a note once and then change settings under it. Level
 * checks skip the start of a render, where envelopes and ramps are still moving.
 */
#include "engine/SampleSlot.h"
#include "support/AllocationCounter.h"
#include "support/AudioMeasure.h"
#include "support/SampleFixtures.h"

#include <gtest/gtest.h>

namespace
{
using namespace quendral::test;
using Quendral::LayerParams;
using Quendral::SampleSlot;

constexpr double rate = 48000.0;
constexpr int blockSize = 256;

// Direct playback of the plain sample, effects out of the way, so levels are easy to predict.
LayerParams directParams()
{
    LayerParams p;
    p.bypassEngine = true;
    p.attack = 0.001f;
    p.release = 0.01f;
    p.filterEnabled = false;
    p.delayEnabled = false;
    p.reverbEnabled = false;
    return p;
}

struct Render
{
    SampleSlot& slot;
    double bpm = 120.0;

    // The MIDI goes into the first block only, and the blocks are laid end to end, so block 3
    // fills frames 768 to 1023. A later call continues the note that an earlier one started.
    juce::AudioBuffer<float> blocks (const LayerParams& params, int numBlocks, juce::MidiBuffer first = {})
    {
        juce::AudioBuffer<float> out (2, numBlocks * blockSize);
        out.clear();
        juce::AudioBuffer<float> block (2, blockSize);
        for (int b = 0; b < numBlocks; ++b)
        {
            // The same block is reused, so the previous output is wiped before the slot sees it.
            block.clear();
            slot.process (block, b == 0 ? first : juce::MidiBuffer {}, params, bpm, false);
            for (int ch = 0; ch < 2; ++ch)
                out.copyFrom (ch, b * blockSize, block, ch, 0, blockSize);
        }
        return out;
    }
};

juce::MidiBuffer noteOn (int note = 60)
{
    juce::MidiBuffer m;
    m.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 127), 0);
    return m;
}

class SampleSlotTest : public testing::Test
{
protected:
    SampleSlot slot;
    Render render { slot };

    void SetUp() override { slot.prepare (rate, blockSize, 2); }
};

TEST_F (SampleSlotTest, HandsTheSampleOverAtTheNextBlockAndReleasesReplacedOnesOnTheMessageThread)
{
    auto first = makeSineSample (440.0, rate);
    // A weak pointer shows when the sample is freed without keeping it alive itself.
    std::weak_ptr<const Quendral::SampleData> firstWeak = first;

    slot.setSample (first);
    EXPECT_EQ (slot.getCurrentSample(), nullptr); // not before the audio thread picks it up
    render.blocks (directParams(), 1);
    EXPECT_EQ (slot.getCurrentSample(), first);

    auto second = makeSineSample (220.0, rate);
    slot.setSample (second);
    // Drops the test's own reference, so that from here the sample lives only as long as something
    // on the slot's side holds it.
    first.reset();
    render.blocks (directParams(), 1);
    EXPECT_EQ (slot.getCurrentSample(), second);

    // Once the engines (and the spectral renderer, on its own thread) let go of the old sample,
    // the message thread frees it; until then the retire list keeps it alive.
    EXPECT_FALSE (firstWeak.expired());
    // Stops as soon as the sample is gone. Otherwise it gives up after 2500 rounds, about five
    // seconds of sleeping, so a leaked reference fails the test instead of hanging it.
    for (int i = 0; i < 2500 && !firstWeak.expired(); ++i)
    {
        render.blocks (directParams(), 1);
        slot.releaseRetiredSamples();
        if (!firstWeak.expired())
            juce::Thread::sleep (2);
    }
    EXPECT_TRUE (firstWeak.expired());
    // The first sample has gone, so the entry still counted cannot be it: one entry is expected
    // while the second sample is current.
    EXPECT_EQ (slot.getNumRetiredSamples(), 1u);
}

TEST_F (SampleSlotTest, AnEmptySampleSilencesTheLayer)
{
    slot.setSample (makeSineSample (440.0, rate));
    const auto playing = render.blocks (directParams(), 20, noteOn());
    EXPECT_GT (peakLevel (playing, Region::frames (10 * blockSize, 10 * blockSize)), 0.05f);

    slot.setSample (nullptr);
    // The first of these four blocks may still carry the end of the old sound, so silence is
    // required from frame 256 on.
    const auto after = render.blocks (directParams(), 4);
    EXPECT_EQ (slot.getCurrentSample(), nullptr);
    EXPECT_TRUE (isSilent (after, Region::frames (blockSize, 3 * blockSize), 1.0e-6f));
}

TEST_F (SampleSlotTest, GainPanAndWidthTable)
{
    slot.setSample (makeSineSample (440.0, rate, 2.0, 2));
    struct Case
    {
        // The gains follow from 10^(dB/20): -6.0206 dB gives 0.5 and -60 dB gives 0.001. Full pan
        // puts the square root of 2 on one side and nothing on the other, relative to the centre.
        float gainDb, pan, width;
        float leftOverMono, rightOverMono; // output level relative to the centred unity output
    };
    const Case cases[] = {
        { 0.0f, 0.0f, 1.0f, 1.0f, 1.0f },       { -6.0206f, 0.0f, 1.0f, 0.5f, 0.5f },
        { 0.0f, -1.0f, 1.0f, 1.41421f, 0.0f },  { 0.0f, 1.0f, 1.0f, 0.0f, 1.41421f },
        { -60.0f, 0.0f, 1.0f, 0.001f, 0.001f }, // the bottom of the parameter's range
    };

    auto params = directParams();
    // One note serves the reference and all five cases. Together they take 241 blocks, 61696
    // frames, which is less than the 96000 frames of the two-second sample.
    slot.process (*std::make_unique<juce::AudioBuffer<float>> (2, blockSize), noteOn(), params, 120.0, false);
    const auto reference = render.blocks (params, 40);
    const float referenceLevel = rmsLevel (reference, Region::frames (20 * blockSize, 20 * blockSize, 0));
    ASSERT_GT (referenceLevel, 0.05f);

    for (const auto& c : cases)
    {
        params.layerGain = c.gainDb;
        params.layerPan = c.pan;
        params.layerWidth = c.width;
        // The tail starts 5120 frames in, while a 25 ms ramp takes 1200 frames at 48 kHz.
        const auto out = render.blocks (params, 40); // 25 ms ramps settle well within this
        const auto tail = [&] (int ch)
        { return rmsLevel (out, Region::frames (20 * blockSize, 20 * blockSize, ch)); };
        // The tolerance is 2 % of the expected ratio, but at least 0.0002. Without that floor an
        // expected ratio of 0 would demand an exact zero.
        EXPECT_NEAR (tail (0) / referenceLevel, c.leftOverMono, 0.02f * juce::jmax (c.leftOverMono, 0.01f))
            << c.gainDb << " " << c.pan;
        EXPECT_NEAR (tail (1) / referenceLevel, c.rightOverMono, 0.02f * juce::jmax (c.rightOverMono, 0.01f))
            << c.gainDb << " " << c.pan;
    }
}

TEST_F (SampleSlotTest, WidthZeroFoldsToMono)
{
    // Different signals left and right, so there is a side signal to fold away.
    juce::AudioBuffer<float> stereo (2, (int) rate * 2);
    const auto left = makeSine (1, stereo.getNumSamples(), rate, 440.0);
    const auto right = makeSine (1, stereo.getNumSamples(), rate, 660.0);
    stereo.copyFrom (0, 0, left, 0, 0, stereo.getNumSamples());
    stereo.copyFrom (1, 0, right, 0, 0, stereo.getNumSamples());
    slot.setSample (makeSampleData (stereo, rate));

    auto params = directParams();
    params.layerWidth = 0.0f;
    const auto out = render.blocks (params, 40, noteOn());
    float largestDifference = 0.0f;
    for (int i = 20 * blockSize; i < out.getNumSamples(); ++i)
        largestDifference =
            juce::jmax (largestDifference, std::abs (out.getSample (0, i) - out.getSample (1, i)));
    EXPECT_LT (largestDifference, 1.0e-6f);
    // Two silent channels would be identical too, so the output must also be audible.
    EXPECT_GT (peakLevel (out, Region::frames (20 * blockSize, 20 * blockSize)), 0.05f);
}

TEST_F (SampleSlotTest, BypassCrossfadeKeepsTheLevelWithoutAJump)
{
    slot.setSample (makeSineSample (440.0, rate));
    auto params = directParams();
    params.bypassEngine = true;
    const auto before = render.blocks (params, 40, noteOn());

    params.bypassEngine = false; // to the granular engine, which has followed the note all along
    // No note is sent here, so the level at the end depends on the engine already playing the held
    // one.
    const auto during = render.blocks (params, 20);

    const auto jump = largestJump (during, Region::ofChannel (0));
    // The steepest step of a sine is 2 pi f / rate times its peak. A peak of 0.5 gives 0.0288 per
    // frame and so a limit of about 0.165 below.
    const float sineSlope = (float) (2.0 * juce::MathConstants<double>::pi * 440.0 / rate) *
                            peakLevel (before, Region::frames (20 * blockSize, 20 * blockSize, 0));
    EXPECT_LT (jump.size, 4.0f * sineSlope + 0.05f) << "at frame " << jump.frame;
    EXPECT_EQ (countNonFinite (during), 0);
    EXPECT_GT (rmsLevel (during, Region::frames (15 * blockSize, 5 * blockSize)), 0.01f);
}

TEST_F (SampleSlotTest, ProcessNeverAllocatesWhileNotesPlayEnginesSwitchAndSamplesArrive)
{
    auto params = directParams();
    juce::AudioBuffer<float> block (2, blockSize);
    long allocations = 0;

    for (int round = 0; round < 60; ++round)
    {
        // New samples arrive at rounds 0, 20 and 40, at 220, 440 and 660 Hz. They are built before
        // the counter starts, since building them allocates.
        if (round % 20 == 0)
            slot.setSample (makeSineSample (220.0 * (1 + round / 20), rate)); // message thread

        // The periods of 7 and 11 rounds drift against each other, so that each of the three modes
        // gets rounds with the bypass off.
        params.bypassEngine = (round / 7) % 2 == 0;
        params.engineMode = (round / 11) % 3;
        juce::MidiBuffer midi;
        if (round % 5 == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 48 + round % 24, (juce::uint8) 100),
                           round % blockSize);
        if (round % 5 == 3)
            midi.addEvent (juce::MidiMessage::allNotesOff (1), 0);

        block.clear();
        // Counts the process call alone. Frees are added as well, because releasing memory on the
        // audio thread is as unwelcome as allocating it.
        const ScopedAllocationCounter counter;
        slot.process (block, midi, params, 120.0, round == 0);
        allocations += counter.allocations() + counter.frees();
    }

    EXPECT_EQ (allocations, 0);
}

TEST_F (SampleSlotTest, ModeOutsideItsRangePlaysTheNearestEngine)
{
    slot.setSample (makeSineSample (440.0, rate));
    auto params = directParams();
    // With the bypass on, the plain sample would sound whatever the mode, and the test would prove
    // nothing.
    params.bypassEngine = false;
    params.engineMode = -3; // granular
    const auto out = render.blocks (params, 60, noteOn());
    EXPECT_GT (rmsLevel (out, Region::frames (30 * blockSize, 30 * blockSize)), 0.01f);
}
} // namespace
