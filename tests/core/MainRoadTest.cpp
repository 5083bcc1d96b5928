// A loaded sample sounds from MIDI notes through the whole processor: sound layer, master gain
// and limiter, at the pitch the note asks for.

#include "core/QuendralAudioProcessor.h"
#include "support/AllocationCounter.h"
#include "support/AudioMeasure.h"
#include "support/SampleFixtures.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

namespace
{
using namespace quendral::test;

// Takes the value in the parameter's own units and normalises it for the host call. An unknown id
// fails the test but returns only from this helper.
void setParameter (QuendralAudioProcessor& p, const char* id, float plainValue)
{
    auto* parameter = p.parameters.getParameter (id);
    ASSERT_NE (parameter, nullptr) << id;
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

// Event positions count from the start of the whole render and are turned into offsets within
// their block. The last block may be shorter: 44100 frames in blocks of 512 end with one of 68.
// Events at or beyond numSamples are never sent.
juce::AudioBuffer<float> render (QuendralAudioProcessor& p, int numSamples, int blockSize,
                                 std::vector<std::pair<int, juce::MidiMessage>> events = {})
{
    juce::AudioBuffer<float> out (2, numSamples);
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;

    for (int start = 0; start < numSamples; start += blockSize)
    {
        const int length = juce::jmin (blockSize, numSamples - start);
        // The last argument keeps the existing memory when the block shrinks. The contents are not
        // preserved, hence the clear that follows, which also stops the previous output from being
        // fed back in as input.
        block.setSize (2, length, false, false, true);
        block.clear();
        midi.clear();
        for (const auto& [at, message] : events)
            if (at >= start && at < start + length)
                midi.addEvent (message, at - start);

        p.processBlock (block, midi);
        for (int ch = 0; ch < 2; ++ch)
            out.copyFrom (ch, start, block, ch, 0, length);
    }
    return out;
}

// Turns the asynchronous load into a blocking call. On failure the returned pointer is null and
// error carries the loader's message.
std::shared_ptr<const Quendral::SampleData>
loadThroughTheService (QuendralAudioProcessor& p, const juce::File& file, juce::String& error)
{
    std::shared_ptr<const Quendral::SampleData> result;
    bool done = false;
    p.sampleLoader.loadAsync (file,
                              [&] (std::shared_ptr<const Quendral::SampleData> sample, juce::String message)
                              {
                                  result = std::move (sample);
                                  error = message;
                                  done = true;
                              });

    // Runs the message loop in slices of 10 ms, at most 500 of them, or about five seconds, and
    // stops as soon as the callback has set done.
    for (int i = 0; i < 500 && !done; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

    EXPECT_TRUE (done);
    return result;
}

class MainRoad : public testing::Test
{
protected:
    juce::File folder = TempHome::processHome().getChildFile ("main-road");
    void SetUp() override { folder.createDirectory(); }
    void TearDown() override { folder.deleteRecursively(); }
};

// Note 60 plays the sample at its recorded pitch, coarse counts semitones and fine counts cents.
// Note 57 is three semitones down, about 370 Hz, and 50 cents up is about 452.9 Hz. Differing
// sample and output rates must not change the pitch.
TEST_F (MainRoad, DirectNotesSoundAtThePitchTheyAskFor)
{
    struct Case
    {
        double sampleRate, outputRate;
        int note;
        float coarse, fine;
        double expectedHz;
    };
    const Case cases[] = {
        { 44100.0, 44100.0, 60, 0.0f, 0.0f, 440.0 },
        { 44100.0, 44100.0, 72, 0.0f, 0.0f, 880.0 },
        { 44100.0, 48000.0, 57, 0.0f, 0.0f, 440.0 * std::pow (2.0, -3.0 / 12.0) },
        { 48000.0, 44100.0, 60, 0.0f, 0.0f, 440.0 }, // a 48 kHz sample on a 44.1 kHz output
        { 44100.0, 44100.0, 60, 7.0f, 0.0f, 440.0 * std::pow (2.0, 7.0 / 12.0) },
        { 44100.0, 96000.0, 60, 0.0f, 50.0f, 440.0 * std::pow (2.0, 0.5 / 12.0) },
    };

    for (const auto& c : cases)
    {
        const auto file = folder.getChildFile ("sine.wav");
        FixtureSpec spec;
        // Two seconds suffice for the fastest case: note 72 reads at double speed and has used 1.6
        // seconds when the measured stretch ends at 0.8.
        spec.numFrames = (int) (c.sampleRate * 2.0);
        spec.sampleRate = c.sampleRate;
        spec.frequency = 440.0;
        spec.bitDepth = 24;
        ASSERT_TRUE (writeAudioFile (file, spec).wasOk());

        QuendralAudioProcessor p;
        // Plays the sample directly, and the lines below switch off reverb and delay, which are on
        // by default, so the measurement sees the note alone.
        setParameter (p, "layer1.sample.bypassEngine", 1.0f);
        setParameter (p, "layer1.pitch.coarse", c.coarse);
        setParameter (p, "layer1.pitch.fine", c.fine);
        setParameter (p, "layer1.reverb.enabled", 0.0f);
        setParameter (p, "layer1.delay.enabled", 0.0f);
        p.prepareToPlay (c.outputRate, 512);

        juce::String error;
        const auto sample = loadThroughTheService (p, file, error);
        ASSERT_NE (sample, nullptr) << error;
        p.sampleSlot.setSample (sample);

        const auto out = render (p, (int) c.outputRate, 512,
                                 { { 0, juce::MidiMessage::noteOn (1, c.note, (juce::uint8) 110) } });
        const auto steady = Region::frames ((int) (0.4 * c.outputRate), (int) (0.4 * c.outputRate), 0);
        // The tolerance of 0.2 percent is about 3.5 cents, far less than the error of roughly 9
        // percent from mixing up 44.1 and 48 kHz.
        EXPECT_NEAR (estimateFundamental (out, c.outputRate, steady), c.expectedHz, c.expectedHz * 0.002)
            << c.sampleRate << " -> " << c.outputRate << " note " << c.note;
        // A pitch estimated from near silence would mean nothing, so the level is checked too.
        EXPECT_GT (rmsLevel (out, steady), 0.02f);
        EXPECT_EQ (countNonFinite (out), 0);
        file.deleteFile();
    }
}

TEST_F (MainRoad, TheGranularDefaultSoundsAndTheLimiterHoldsTheCeiling)
{
    QuendralAudioProcessor p;
    setParameter (p, "global.outputGain", 6.0f);
    setParameter (p, "layer1.output.gain", 12.0f);
    p.prepareToPlay (48000.0, 256);

    // A loud sample, driven further by +18 dB of gain: the limiter must hold it.
    p.sampleSlot.setSample (makeSineSample (220.0, 48000.0, 3.0, 2, 0.99f));

    std::vector<std::pair<int, juce::MidiMessage>> chord;
    // Five notes at full velocity start on the same frame, so their peaks add up before the
    // limiter.
    for (int note : { 48, 55, 60, 64, 67 })
        chord.push_back ({ 0, juce::MidiMessage::noteOn (1, note, (juce::uint8) 127) });

    const auto out = render (p, 48000 * 2, 256, chord);
    // Shows that the ceiling below is not met merely by silence.
    EXPECT_GT (rmsLevel (out, Region::frames (24000, 48000)), 0.05f);
    // Covers the whole render including the onset, where a limiter that reacts late would
    // overshoot.
    EXPECT_LE (peakLevel (out), 0.9440609f);
    EXPECT_EQ (countNonFinite (out), 0);
}

TEST_F (MainRoad, RenderingDoesNotAllocateWhileNotesPlayEnginesSwitchAndASampleArrives)
{
    QuendralAudioProcessor p;
    p.prepareToPlay (48000.0, 128);
    p.sampleSlot.setSample (makeSineSample (330.0, 48000.0, 2.0));

    juce::AudioBuffer<float> block (2, 128);
    juce::MidiBuffer midi;
    long allocations = 0;
    // Looked up before the loop, so the rounds only set values.
    auto* bypass = p.parameters.getParameter ("layer1.sample.bypassEngine");
    auto* mode = p.parameters.getParameter ("layer1.engine.mode");

    for (int round = 0; round < 400; ++round)
    {
        if (round == 200)
            p.sampleSlot.setSample (makeSineSample (550.0, 48000.0, 1.0)); // the message thread's hand-over

        // Bypass changes with period 2 and mode with period 3, each held for 50 rounds, so all six
        // combinations have been rendered after 300 of the 400 rounds.
        bypass->setValueNotifyingHost ((round / 50) % 2 == 0 ? 0.0f : 1.0f);
        mode->setValueNotifyingHost (0.5f * (float) ((round / 50) % 3)); // granular, spectral, transwave

        midi.clear();
        if (round % 16 == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 40 + round % 30, (juce::uint8) 100), 5);
        // Ends the note begun nine rounds earlier by recomputing its number: round 32 starts note
        // 42, and round 41 gives 40 + 32 % 30, again 42.
        if (round % 16 == 9)
            midi.addEvent (juce::MidiMessage::noteOff (1, 40 + (round - 9) % 30), 0);

        block.clear();
        // Created after the MIDI and parameter work, so that only processBlock is measured. Frees
        // count as well, so releasing the replaced sample's memory inside the render would also
        // fail the test.
        const ScopedAllocationCounter counter;
        p.processBlock (block, midi);
        allocations += counter.allocations() + counter.frees();
    }

    EXPECT_EQ (allocations, 0);
}
} // namespace
