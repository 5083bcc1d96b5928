/*
 * Drives the sample engine through a small player and compares its output with values computed by
 * hand. Each test gives an engine a synthetic sample, sets parameters, queues MIDI and renders.
 * Constant samples expose gain and envelope, ramps expose the read position, and sines expose
 * pitch and clicks. Parameters reach the engine with the next processed block, so a test changes
 * them between renders to model a live edit. Engines are not shared between tests.
 */
#include "core/LayerParams.h"
#include "engine/DirectSampleEngine.h"
#include "engine/SampleData.h"
#include "support/AllocationCounter.h"
#include "support/AudioMeasure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

using Quendral::DirectSampleEngine;
using Quendral::LayerParams;
using Quendral::SampleData;
namespace qt = quendral::test;

namespace
{
// The factor between a full-velocity voice reading a sample value of 1 and the output. It has to
// agree with the engine's own gain, since most expected levels here are built on it: velocity 64
// gives 0.72 * 64 / 127, about 0.363.
constexpr float voiceGain = 0.72f;

std::shared_ptr<const SampleData> makeSample (juce::AudioBuffer<float> audio, double sampleRate)
{
    auto sample = std::make_shared<SampleData>();
    sample->buffer = std::move (audio);
    sample->sampleRate = sampleRate;
    // Length and channel count are taken from the stored buffer, because audio has been moved from
    // by now.
    sample->lengthInSamples = sample->buffer.getNumSamples();
    sample->numChannels = sample->buffer.getNumChannels();
    sample->bitsPerSample = 32;
    return sample;
}

// With a flat sample the read position has no influence on the level, so what changes in the
// output comes from envelope, velocity and the number of voices.
juce::AudioBuffer<float> constant (int frames, float value, int channels = 1)
{
    juce::AudioBuffer<float> audio (channels, frames);
    for (int ch = 0; ch < channels; ++ch)
        juce::FloatVectorOperations::fill (audio.getWritePointer (ch), value, frames);
    return audio;
}

// Sample i holds i / frames, so the output tells where a voice reads.
juce::AudioBuffer<float> ramp (int frames)
{
    juce::AudioBuffer<float> audio (1, frames);
    // Dividing by frames and not frames - 1 keeps the top value just below 1. In a ramp of 44100
    // frames, source frame 4096 reads as 4096 / 44100, about 0.0929.
    for (int i = 0; i < frames; ++i)
        audio.setSample (0, i, (float) i / (float) frames);
    return audio;
}

// Instant attack, 10 ms release, the whole sample looping.
LayerParams plainParams()
{
    LayerParams p;
    p.attack = 0.0f;
    p.release = 0.01f;
    // The two loop switches differ: loop puts the start and end markers into effect, while
    // playbackLoop makes the voice repeat instead of stopping at the end.
    p.loop = true;
    p.sampleStart = 0.0f;
    p.sampleEnd = 1.0f;
    p.playbackLoop = true;
    p.reloop = 0.0f;
    return p;
}

// Drives an engine block by block; queued MIDI reaches the first block of the next render.
class Player
{
public:
    // Prepares the engine at once, which silences voices that are already sounding. The player
    // keeps a reference, so the engine must outlive it; the tests declare the engine first. A
    // sample may be set before or after this.
    Player (Quendral::PlaybackEngine& e, double rate, int block = 512, int channels = 2)
        : engine (e), blockSize (block), numChannels (channels)
    {
        engine.prepare (rate, blockSize, numChannels);
    }

    // Events are queued at offset 0 and keep the order in which they were sent, so a test can rely
    // on note order when voices are stolen.
    void send (const juce::MidiMessage& m) { pending.addEvent (m, 0); }
    void noteOn (int note, int velocity = 127, int channel = 1)
    {
        // The cast selects the overload that takes a velocity of 0 to 127 over the one that takes
        // a float from 0 to 1.
        send (juce::MidiMessage::noteOn (channel, note, (juce::uint8) velocity));
    }
    void noteOff (int note, int channel = 1) { send (juce::MidiMessage::noteOff (channel, note)); }

    juce::AudioBuffer<float> render (int frames)
    {
        // Buffer memory starts uninitialised, so it is cleared before the engine gets it.
        juce::AudioBuffer<float> out (numChannels, frames);
        out.clear();
        for (int start = 0; start < frames; start += blockSize)
        {
            // The last block may be shorter than the prepared size: 4410 frames in blocks of 512
            // end with one of 314.
            const int n = std::min (blockSize, frames - start);
            // The view points into out at the given start and copies nothing, so the engine writes
            // straight into the result.
            juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), numChannels, start, n);
            engine.process (view, pending, params);
            // Clearing inside the loop gives the events to the first block alone. Otherwise every
            // later block would start the same notes again.
            pending.clear();
        }
        return out;
    }

    // Passes queued events and parameters on without an output buffer, as for a layer that is not
    // being heard. The events go to the first block here too.
    void renderMidiOnly (int blocks)
    {
        for (int i = 0; i < blocks; ++i)
        {
            engine.processMidiOnly (pending, params);
            pending.clear();
        }
    }

    Quendral::PlaybackEngine& engine;
    LayerParams params = plainParams();
    int blockSize;
    int numChannels;
    juce::MidiBuffer pending;
};

// Reads the level once attacks, releases and crossfades have had the whole render to settle.
float last (const juce::AudioBuffer<float>& b, int channel = 0)
{
    return b.getSample (channel, b.getNumSamples() - 1);
}
} // namespace

//==============================================================================
TEST (DirectSampleEngine, PitchFollowsNoteTuningAndSampleRate)
{
    // Note 60 plays the sample at its own pitch; coarse counts semitones and fine counts cents.
    // Note 48 with coarse 7 is therefore 5 semitones down, and note 67 gives 441 * 2^(7/12), about
    // 660.7 Hz, whatever the output rate.
    const struct
    {
        double sampleRate, outputRate, sineHz;
        int note;
        float coarse, fine;
        double expectedHz;
    } cases[] = {
        { 44100.0, 44100.0, 441.0, 60, 0.0f, 0.0f, 441.0 },
        { 44100.0, 44100.0, 441.0, 72, 0.0f, 0.0f, 882.0 },
        { 44100.0, 44100.0, 441.0, 72, -12.0f, 0.0f, 441.0 },
        { 44100.0, 44100.0, 441.0, 48, 7.0f, 0.0f, 441.0 * std::pow (2.0, -5.0 / 12.0) },
        { 44100.0, 44100.0, 441.0, 60, 0.0f, 50.0f, 441.0 * std::pow (2.0, 0.5 / 12.0) },
        { 44100.0, 44100.0, 441.0, 60, 0.0f, -100.0f, 441.0 * std::pow (2.0, -1.0 / 12.0) },
        { 48000.0, 44100.0, 480.0, 60, 0.0f, 0.0f, 480.0 }, // the sample's own rate is honoured
        { 44100.0, 96000.0, 441.0, 67, 0.0f, 0.0f, 441.0 * std::pow (2.0, 7.0 / 12.0) },
    };

    for (const auto& c : cases)
    {
        DirectSampleEngine engine;
        // Two seconds of source outlast the render. The fastest case, an octave up for 0.6 s, uses
        // 1.2 s, so no loop seam gets into the pitch measurement.
        engine.setSample (
            makeSample (qt::makeSine (1, (int) (2 * c.sampleRate), c.sampleRate, c.sineHz), c.sampleRate));
        Player player (engine, c.outputRate);
        player.params.coarseTune = c.coarse;
        player.params.fineTune = c.fine;
        player.noteOn (c.note);

        const auto out = player.render ((int) (0.6 * c.outputRate));
        // Measures half a second and leaves out the first 50 ms, where the note starts.
        const auto measured = qt::estimateFundamental (
            out, c.outputRate,
            qt::Region::frames ((int) (0.05 * c.outputRate), (int) (0.5 * c.outputRate), 0));
        EXPECT_NEAR (measured, c.expectedHz, c.expectedHz * 0.001)
            << "note " << c.note << " coarse " << c.coarse << " fine " << c.fine << " rate " << c.sampleRate;
        EXPECT_EQ (qt::countNonFinite (out), 0);
    }
}

TEST (DirectSampleEngine, PlayPositionAdvancesAtTheSampleRatio)
{
    // A 48 kHz sample on a 44.1 kHz output advances 1.0884354 source samples per output sample.
    DirectSampleEngine engine;
    engine.setSample (makeSample (constant (96000, 0.5f), 48000.0));
    Player player (engine, 44100.0);
    player.noteOn (60);
    player.render (44100);

    // The position is scaled by the last frame index, 95999. One second of output has passed 48000
    // source frames, so the result lies just above 0.5.
    EXPECT_NEAR (engine.getPlayPosition(), 44100.0 * 48000.0 / 44100.0 / 95999.0, 1.0e-5);
}

TEST (DirectSampleEngine, EnvelopeAndVelocityShapeTheLevel)
{
    DirectSampleEngine engine;
    engine.setSample (makeSample (constant (88200, 1.0f), 44100.0));
    Player player (engine, 44100.0);
    player.params.attack = 0.1f;   // 4410 samples
    player.params.release = 0.05f; // 2205 samples

    player.noteOn (60, 64);
    const auto attack = player.render (8820);
    const float top = voiceGain * 64.0f / 127.0f;

    // The envelope advances before it is applied, so sample k carries (k + 1) / 4410 of the top
    // level and the first sample is already above zero.
    for (int k : { 0, 1, 1000, 2204, 4000, 4408 })
        EXPECT_NEAR (attack.getSample (0, k), top * (float) (k + 1) / 4410.0f, 2.0e-5f) << k;
    EXPECT_NEAR (attack.getSample (0, 4409), top, 5.0e-5f); // float steps just short of 1
    EXPECT_NEAR (last (attack), top, 1.0e-6f);
    // A mono sample reaches both output channels at the same level.
    EXPECT_EQ (attack.getSample (0, 5000), attack.getSample (1, 5000));

    player.noteOff (60);
    const auto release = player.render (4410);
    for (int k : { 0, 1000, 2000, 2203 })
        EXPECT_NEAR (release.getSample (0, k), top * (1.0f - (float) (k + 1) / 2205.0f), 2.0e-5f) << k;

    // The release reaches zero after 2205 samples. From there on the output must be exactly zero,
    // and the voice must be gone and not merely inaudible, which the position of -1 shows.
    EXPECT_TRUE (qt::isSilent (release, qt::Region::frames (2205, 2205), 0.0f));
    EXPECT_EQ (engine.getPlayPosition(), -1.0f);
}

TEST (DirectSampleEngine, OneShotFadesOutBeforeTheEndAndStops)
{
    constexpr int length = 4410;
    constexpr float fadeSamples = 220.5f; // 5 ms at 44.1 kHz

    for (bool reverse : { false, true })
    {
        DirectSampleEngine engine;
        engine.setSample (makeSample (ramp (length), 44100.0));
        Player player (engine, 44100.0);
        player.params.playbackLoop = false;
        player.params.reverse = reverse;
        player.noteOn (60);

        // Twice the sample's length is rendered so that the second half can prove that the voice
        // stopped and did not loop.
        const auto out = player.render (2 * length);
        for (int k : { 1, 100, 2000, 4000, 4200, 4300, 4400 })
        {
            // Reversed playback starts at the last frame, and ahead is the distance left in the
            // direction of travel. Going forward at k = 4300, 109 frames remain, so the fade
            // stands at 109 / 220.5, about 0.494. Further than 220.5 frames from the end the
            // factor is held at 1.
            const float position = reverse ? (float) (length - 1 - k) : (float) k;
            const float ahead = reverse ? position : (float) (length - 1) - position;
            const float expected =
                voiceGain * position / (float) length * std::min (ahead / fadeSamples, 1.0f);
            EXPECT_NEAR (out.getSample (0, k), expected, 1.0e-5f) << (reverse ? "reverse " : "forward ") << k;
        }

        EXPECT_TRUE (qt::isSilent (out, qt::Region::frames (length, length), 0.0f));
        EXPECT_EQ (engine.getPlayPosition(), -1.0f);
    }
}

TEST (DirectSampleEngine, MarkersApplyOnlyWhileLoopIsOn)
{
    for (bool loop : { true, false })
    {
        DirectSampleEngine engine;
        engine.setSample (makeSample (ramp (44100), 44100.0));
        Player player (engine, 44100.0);
        player.params.loop = loop;
        player.params.sampleStart = 0.5f;
        player.params.sampleEnd = 0.75f;
        player.noteOn (60);

        const auto out = player.render (100);
        // A marker is scaled by the last frame index and rounded down: 44099 * 0.5 = 22049.5
        // becomes frame 22049. With loop off the markers are ignored and the voice starts at frame
        // 0.
        const float startValue = loop ? (float) (juce::int64) (44099.0f * 0.5f) / 44100.0f : 0.0f;
        EXPECT_NEAR (out.getSample (0, 10), voiceGain * (startValue + 10.0f / 44100.0f), 1.0e-5f) << loop;
    }
}

// A region that holds no whole number of periods, looped for seconds: the seam crossfade
// must keep every sample-to-sample step within what the sine's own slope allows.
TEST (DirectSampleEngine, LoopSeamsDoNotClick)
{
    // The region is about 11907 frames long and a period is 99.93 frames, which makes some 119.15
    // periods. Each pass would therefore meet the seam about 0.15 of a cycle out of phase.
    const double sineHz = 441.3;
    // The factor 0.5 has to match the amplitude makeSine uses when none is given. The result is
    // about 0.0226 per sample, and the limit below allows half as much again for the crossfade.
    const float slope = (float) (voiceGain * 0.5 * juce::MathConstants<double>::twoPi * sineHz / 44100.0);

    for (float reloop : { 0.0f, 0.5f, 1.0f })
        for (bool reverse : { false, true })
        {
            DirectSampleEngine engine;
            engine.setSample (makeSample (qt::makeSine (1, 44100, 44100.0, sineHz), 44100.0));
            Player player (engine, 44100.0);
            // A short attack keeps the start of the note from being counted as a jump.
            player.params.attack = 0.01f;
            player.params.sampleStart = 0.1f;
            player.params.sampleEnd = 0.37f;
            player.params.reloop = reloop;
            player.params.reverse = reverse;
            player.noteOn (60);

            const auto out = player.render (3 * 44100);
            EXPECT_LT (qt::largestJump (out).size, 1.5f * slope)
                << "reloop " << reloop << " reverse " << reverse;
            // The last second must keep at least half of the sine's full RMS. Without this, a loop
            // that fell silent would pass the jump check.
            EXPECT_GT (qt::rmsLevel (out, qt::Region::frames (88200, 44100, 0)),
                       0.5f * voiceGain * 0.5f / std::sqrt (2.0f));
            EXPECT_EQ (qt::countNonFinite (out), 0);
        }
}

TEST (DirectSampleEngine, NinthNoteStealsTheOldestVoiceWithoutAClick)
{
    DirectSampleEngine engine;
    engine.setSample (makeSample (constant (88200, 1.0f), 44100.0));
    Player player (engine, 44100.0);
    player.params.attack = 0.01f;
    // The release is far longer than the render, so a stolen voice that merely entered its normal
    // release would still be clearly audible at the check on sample 2205.
    player.params.release = 2.0f;

    player.noteOn (60, 127); // the oldest, and the loudest
    for (int note = 61; note < 68; ++note)
        player.noteOn (note, 16);
    const auto before = player.render (4410);
    // All eight voices are past their 441-sample attack: 0.72 * (127 + 112) / 127 is about 1.355.
    EXPECT_NEAR (last (before), voiceGain * (127.0f + 7.0f * 16.0f) / 127.0f, 1.0e-4f);

    player.noteOn (70, 16);
    const auto after = player.render (4410);

    // The stolen voice decays over about 4 ms instead of stopping dead.
    EXPECT_LT (qt::largestJump (after).size, 0.01f);
    EXPECT_LT (std::abs (after.getSample (0, 0) - last (before)), 0.01f);
    // The seven quiet notes left over add up to about 0.635, so a first sample above 0.7 shows
    // that the stolen voice is still fading.
    EXPECT_GT (after.getSample (0, 0), 0.7f);
    // By now the fade is over and the new note is at full level, leaving eight voices at velocity
    // 16, about 0.726.
    EXPECT_NEAR (after.getSample (0, 2205), voiceGain * 8.0f * 16.0f / 127.0f, 1.0e-4f);
    EXPECT_NEAR (last (after), voiceGain * 8.0f * 16.0f / 127.0f, 1.0e-5f);
}

TEST (DirectSampleEngine, FullEngineStealsTheQuietestReleasingVoice)
{
    DirectSampleEngine engine;
    engine.setSample (makeSample (constant (88200, 1.0f), 44100.0));
    Player player (engine, 44100.0);
    // A long release keeps both released notes sounding when the engine has to choose between
    // them.
    player.params.release = 2.0f; // 88200 samples

    player.noteOn (60, 127);
    player.noteOn (61, 100);
    for (int note = 62; note < 68; ++note)
        player.noteOn (note, 16);
    player.render (4410);

    player.noteOff (60);
    player.render (22050);
    player.noteOff (61); // released later, so louder than note 60 when the next note comes
    player.render (8820);

    // Note 60 has been releasing for 30870 samples and stands at 0.65 * 127, about 82.6; note 61
    // stands at 0.9 * 100 = 90. The held notes at 16 are quieter than either, so this also checks
    // that releasing voices are taken before held ones.
    player.noteOn (70, 16);
    const auto out = player.render (4410);

    // By the last rendered sample note 61 has released for 13230 samples and is down to 0.85. The
    // expected sum is about 1.117. Had note 61 been stolen instead, it would be about 1.067, far
    // outside the tolerance.
    const float envelope61 = 1.0f - (8820.0f + 4410.0f) / 88200.0f;
    const float expected = voiceGain * (100.0f * envelope61 + 6.0f * 16.0f + 16.0f) / 127.0f;
    EXPECT_NEAR (last (out), expected, 2.0e-3f);
}

TEST (DirectSampleEngine, ReleaseEventsAndIgnoredEvents)
{
    // The notes below are started on channel 1, yet events on channels 3, 5 and 16 are expected to
    // release them: the engine does not tell channels apart. Controllers 123 and 120 are the
    // standard all notes off and all sound off messages.
    const struct
    {
        const char* name;
        std::vector<juce::MidiMessage> events;
        bool silentAfter;
    } cases[] = {
        { "note-off releases both voices of a doubled note", { juce::MidiMessage::noteOff (1, 60) }, true },
        { "note-on with velocity 0 is a note-off",
          { juce::MidiMessage::noteOn (3, 60, (juce::uint8) 0) },
          true },
        { "all notes off on any channel", { juce::MidiMessage::controllerEvent (5, 123, 0) }, true },
        { "all sound off on any channel", { juce::MidiMessage::controllerEvent (16, 120, 0) }, true },
        { "another note's note-off", { juce::MidiMessage::noteOff (1, 61) }, false },
        { "pitch bend", { juce::MidiMessage::pitchWheel (1, 16383) }, false },
        { "other controllers",
          { juce::MidiMessage::controllerEvent (1, 1, 127), juce::MidiMessage::controllerEvent (1, 64, 127) },
          false },
        { "aftertouch and program change",
          { juce::MidiMessage::aftertouchChange (1, 60, 100), juce::MidiMessage::programChange (1, 3) },
          false },
    };

    for (const auto& c : cases)
    {
        DirectSampleEngine engine;
        engine.setSample (makeSample (constant (88200, 1.0f), 44100.0));
        Player player (engine, 44100.0);
        // Playing the same note twice occupies two voices, and one note-off has to release both.
        player.noteOn (60);
        player.noteOn (60);
        const auto held = player.render (2048);

        for (const auto& e : c.events)
            player.send (e);
        const auto out = player.render (4410);

        // The 10 ms release lasts 441 samples, after which the output must be exactly zero. For
        // ignored events the level must match the held one exactly, because the sample is flat and
        // the envelope has settled.
        if (c.silentAfter)
            EXPECT_TRUE (qt::isSilent (out, qt::Region::frames (441, 4410 - 441), 0.0f)) << c.name;
        else
            EXPECT_EQ (last (out), last (held)) << c.name;
    }
}

TEST (DirectSampleEngine, WithoutASampleNotesAreIgnored)
{
    DirectSampleEngine engine;
    Player player (engine, 44100.0);
    player.noteOn (60);
    const auto nothing = player.render (1024);
    EXPECT_TRUE (qt::isSilent (nothing, {}, 0.0f));
    EXPECT_EQ (engine.getPlayPosition(), -1.0f);

    engine.setSample (makeSample (constant (44100, 1.0f), 44100.0));
    // Notes that arrive without a sample are dropped and not kept for later, so setting one
    // afterwards starts nothing.
    EXPECT_TRUE (qt::isSilent (player.render (1024), {}, 0.0f)); // the earlier note never started

    player.noteOn (60);
    EXPECT_GT (qt::peakLevel (player.render (1024)), 0.7f);

    // Taking the sample away ends the sounding note at once.
    engine.setSample (nullptr);
    EXPECT_EQ (engine.getPlayPosition(), -1.0f);
    EXPECT_TRUE (qt::isSilent (player.render (1024), {}, 0.0f));
}

TEST (DirectSampleEngine, PlayPositionIsMinusOneWheneverNothingSounds)
{
    DirectSampleEngine engine;
    const auto sample = makeSample (constant (44100, 1.0f), 44100.0);
    engine.setSample (sample);
    Player player (engine, 44100.0);

    // Setting the very sample that is already loaded also stops the voices. The prepare call comes
    // last because it changes the output rate, which would spoil the position expected from any
    // case after it.
    const std::function<void()> silencers[] = {
        [&] { engine.reset(); },
        [&] { engine.setSample (sample); },
        [&] { player.renderMidiOnly (1); },
        [&] { engine.prepare (48000.0, 512, 2); },
    };

    for (const auto& silence : silencers)
    {
        player.noteOn (60);
        player.render (4410);
        // Makes sure that a voice was really sounding, since otherwise the -1 below would prove
        // nothing.
        ASSERT_NEAR (engine.getPlayPosition(), 4410.0f / 44099.0f, 1.0e-4f);
        silence();
        EXPECT_EQ (engine.getPlayPosition(), -1.0f);
        // Processing MIDI only keeps the note held, so it must be dropped here or it would still
        // be there in the next case.
        engine.reset();
    }

    // One frame is too short to have a position.
    engine.setSample (makeSample (constant (1, 1.0f), 44100.0));
    player.noteOn (60);
    player.render (512);
    EXPECT_EQ (engine.getPlayPosition(), -1.0f);
}

TEST (DirectSampleEngine, MidiOnlyKeepsHeldNotesWhereTheyAre)
{
    DirectSampleEngine engine;
    engine.setSample (makeSample (ramp (44100), 44100.0));
    Player player (engine, 44100.0);
    player.params.attack = 0.01f; // 441 samples

    player.noteOn (60);
    player.noteOn (64);
    player.render (4096);
    player.noteOff (64); // released while unheard: gone for good
    player.renderMidiOnly (4);

    const auto out = player.render (1024);
    const float firstStep = 1.0f / 441.0f;
    // The held note resumes at source frame 4096, where it stopped, so the four unheard blocks did
    // not move it. Its attack starts over, which is why the first sample is scaled by 1 / 441.
    EXPECT_NEAR (out.getSample (0, 0), voiceGain * firstStep * 4096.0f / 44100.0f, 1.0e-5f);
    // Sample 500 lies past the restarted attack, so the ramp value stands alone. A remaining note
    // 64 would add to it and fail the check.
    EXPECT_NEAR (out.getSample (0, 500), voiceGain * (4096.0f + 500.0f) / 44100.0f, 1.0e-5f);
}

// Marker moves: shifting both markers carries the voice along through a short crossfade,
// moving only the end leaves it where it was.
TEST (DirectSampleEngine, RegionChangesCrossfadeAndShiftHeldVoices)
{
    for (bool shiftBoth : { true, false })
    {
        DirectSampleEngine engine;
        engine.setSample (makeSample (ramp (44100), 44100.0));
        Player player (engine, 44100.0);
        player.params.sampleStart = 0.25f;
        player.params.sampleEnd = 0.75f;
        const auto start = (float) (juce::int64) (44099.0f * 0.25f);

        player.noteOn (60);
        player.render (4096);

        if (shiftBoth)
        {
            player.params.sampleStart = 0.3f;
            player.params.sampleEnd = 0.8f;
        }
        else
        {
            player.params.sampleEnd = 0.7f;
        }

        const auto out = player.render (1024);
        // The start marker moves from frame 11024 to 13229, a shift of 2205 frames. Moving the end
        // alone gives no shift, since the voice still lies inside the shortened region.
        const float shift = shiftBoth ? (float) (juce::int64) (44099.0f * 0.3f) - start : 0.0f;
        const auto valueAt = [&] (int k, float moved)
        { return voiceGain * (start + 4096.0f + (float) k + moved) / 44100.0f; };

        // The crossfade begins at the old position, so the first sample shows no shift yet. By
        // sample 265, about 6 ms, the voice reads entirely from the new place.
        EXPECT_NEAR (out.getSample (0, 0), valueAt (0, 0.0f), 1.0e-4f);
        EXPECT_NEAR (out.getSample (0, 265), valueAt (265, shift), 1.0e-5f); // 265 samples at 44.1 kHz
        // Jumping by 2205 frames at once would be a step of 0.036. Spread over the crossfade it
        // stays near 0.00014 per sample.
        EXPECT_LT (qt::largestJump (out).size, 0.001f);
        EXPECT_NEAR (engine.getPlayPosition(), (start + 4096.0f + 1024.0f + shift) / 44099.0f, 1.0e-4f);
    }
}

TEST (DirectSampleEngine, OneChannelBufferGetsBothSides)
{
    juce::AudioBuffer<float> stereo (2, 44100);
    juce::FloatVectorOperations::fill (stereo.getWritePointer (0), 0.25f, 44100);
    juce::FloatVectorOperations::fill (stereo.getWritePointer (1), 0.5f, 44100);

    DirectSampleEngine engine;
    engine.setSample (makeSample (std::move (stereo), 44100.0));
    Player player (engine, 44100.0, 512, 1);
    player.noteOn (60);
    // With a single output channel the two sides are added and not averaged: 0.72 * (0.25 + 0.5) =
    // 0.54.
    EXPECT_NEAR (last (player.render (1024)), voiceGain * 0.75f, 1.0e-6f);
}

TEST (DirectSampleEngine, OutputDoesNotDependOnBlockSize)
{
    const auto sample = makeSample (qt::makeSine (2, 30000, 48000.0, 317.0), 48000.0);

    const auto renderWith = [&] (int blockSize)
    {
        DirectSampleEngine engine;
        engine.setSample (sample);
        Player player (engine, 44100.0, blockSize);
        player.params.attack = 0.02f;
        player.params.release = 0.3f;
        player.params.sampleStart = 0.2f;
        player.params.sampleEnd = 0.6f;

        juce::AudioBuffer<float> all (2, 40 * 512);
        // Events and parameter changes fall on multiples of 512 frames for each block size tried,
        // because every render call starts a fresh block. A block size of 37 ends each chunk with
        // a block of 31.
        for (int chunk = 0; chunk < 40; ++chunk)
        {
            // Fourteen notes start in total, more than the eight voices can hold, so voice
            // stealing is compared as well.
            if (chunk % 3 == 0)
                player.noteOn (50 + chunk, 30 + 2 * chunk);
            // Chunks 4, 19 and 34 release a note that was started. The other note-offs name notes
            // that were not played.
            if (chunk % 5 == 4)
                player.noteOff (50 + chunk - 4);
            // Moves the region and turns the direction around while notes sound, so crossfades
            // under way have to carry over block borders unchanged.
            if (chunk == 20)
            {
                player.params.sampleStart = 0.25f;
                player.params.sampleEnd = 0.65f;
                player.params.reverse = true;
            }
            const auto out = player.render (512);
            for (int ch = 0; ch < 2; ++ch)
                all.copyFrom (ch, chunk * 512, out, ch, 0, 512);
        }
        return all;
    };

    const auto reference = renderWith (512);
    for (int blockSize : { 1, 37, 64 })
    {
        const auto other = renderWith (blockSize);
        float worst = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < reference.getNumSamples(); ++i)
                worst = std::max (worst, std::abs (reference.getSample (ch, i) - other.getSample (ch, i)));
        EXPECT_EQ (worst, 0.0f) << blockSize; // the same arithmetic in the same order
    }
}

TEST (DirectSampleEngine, AwkwardRegionsAndTuningsStayFinite)
{
    // The tunings are extreme on purpose. Note 127 with coarse 36 is 103 semitones up, about 384
    // source frames per output sample, so a 1000-frame region is crossed in under three steps.
    // Note 0 with coarse -36 is 96 semitones down, 1/256 of a frame per sample.
    const struct
    {
        const char* name;
        int frames;
        float start, end, reloop, coarse;
        bool reverse, playbackLoop;
        int note;
    } cases[] = {
        { "one frame", 1, 0.0f, 1.0f, 0.0f, 0.0f, false, true, 60 },
        { "two frames looping", 2, 0.0f, 1.0f, 1.0f, 0.0f, false, true, 60 },
        { "five frames reversed", 5, 0.0f, 1.0f, 1.0f, 0.0f, true, true, 60 },
        { "markers crossed", 1000, 0.9f, 0.1f, 1.0f, 0.0f, false, true, 60 },
        { "far up", 1000, 0.0f, 1.0f, 1.0f, 36.0f, false, true, 127 },
        { "far down", 1000, 0.0f, 1.0f, 0.0f, -36.0f, true, true, 0 },
        { "far up one-shot reversed", 1000, 0.0f, 1.0f, 0.0f, 36.0f, true, false, 127 },
    };

    for (const auto& c : cases)
    {
        DirectSampleEngine engine;
        engine.setSample (
            makeSample (qt::makeSignal ({ qt::Signal::noise, 2, c.frames, 44100.0, 0.0, 1.0f, 7 }), 44100.0));
        Player player (engine, 44100.0);
        player.params.sampleStart = c.start;
        player.params.sampleEnd = c.end;
        player.params.reloop = c.reloop;
        player.params.coarseTune = c.coarse;
        player.params.reverse = c.reverse;
        player.params.playbackLoop = c.playbackLoop;
        // Nine notes for eight voices, so a voice is stolen even on these short samples.
        for (int i = 0; i < 9; ++i)
            player.noteOn (c.note);

        const auto out = player.render (8192);
        EXPECT_EQ (qt::countNonFinite (out), 0) << c.name;
        // Eight full-velocity voices on full-scale noise, with a factor of two to spare.
        EXPECT_LE (qt::peakLevel (out), 8.0f * voiceGain * 2.0f) << c.name;
        const auto position = engine.getPlayPosition();
        // Some cases may have ended by now, so -1 is accepted next to a position within the
        // sample.
        EXPECT_TRUE (position == -1.0f || (position >= 0.0f && position <= 1.0f)) << c.name;
    }
}

TEST (DirectSampleEngine, AudioThreadCallsDoNotAllocate)
{
    const auto sample = makeSample (qt::makeSine (2, 44100, 44100.0, 220.0), 44100.0);
    // Differs from the first sample in channel count, length and rate, so the swap below changes
    // all three while notes are in use.
    const auto other = makeSample (qt::makeSine (1, 22050, 22050.0, 330.0), 22050.0);

    DirectSampleEngine engine;
    engine.prepare (44100.0, 256, 2);
    engine.setSample (sample);

    LayerParams params = plainParams();
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer notes, offs, empty;
    for (int note = 40; note < 52; ++note)
        notes.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 90), 0);
    for (int note = 40; note < 52; note += 2)
        offs.addEvent (juce::MidiMessage::noteOff (1, note), 0);
    // A MidiMessage stores data of this length on the heap, so an engine that turned this event
    // into one would be caught by the counter.
    std::vector<juce::uint8> sysex (300, 0x11);
    offs.addEvent (juce::MidiMessage::createSysExMessage (sysex.data(), (int) sysex.size()), 5);

    // Counting starts here, after prepare, the buffers and the MIDI lists have done their
    // allocations.
    qt::ScopedAllocationCounter counter;
    for (int block = 0; block < 200; ++block)
    {
        buffer.clear();
        // Twelve notes start at blocks 0, 50, 100 and 150, which forces stealing. The note-offs at
        // 25, 75, 125 and 175 release half of them, and the blocks in between carry no events.
        const auto& midi = block % 50 == 0 ? notes : (block % 50 == 25 ? offs : empty);
        params.sampleStart = block < 100 ? 0.1f : 0.2f;
        params.reverse = block >= 150;
        if (block % 40 == 39)
            engine.processMidiOnly (midi, params);
        else
            engine.process (buffer, midi, params);
        // The test keeps its own references to both samples, so when the engine lets go of one it
        // is not the last owner and nothing is freed inside the counted stretch.
        if (block == 120)
            engine.setSample (other);
    }
    engine.setSample (sample);
    (void) engine.getPlayPosition();

    EXPECT_EQ (counter.allocations(), 0);
    EXPECT_EQ (counter.frees(), 0);
}
