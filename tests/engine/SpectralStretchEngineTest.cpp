/*
 * Plays notes through the spectral engine and measures the result: pitch, pace, levels, silence,
 * clicks, underruns, and whether the audio-side calls allocate or lock. A renderer thread fills a
 * ring ahead of time and process reads from it, so many checks depend on how fast blocks follow
 * each other. The Player controls that: it prepares the engine, delivers queued MIDI with the next
 * block and cuts the requested length into blocks. Tests set the parameters and the sample before
 * the note. The note-on block itself is silent, which is why expected positions are often shifted
 * by one block.
 */
#include "core/LayerParams.h"
#include "engine/SampleData.h"
#include "engine/SpectralStretchEngine.h"
#include "support/AllocationCounter.h"
#include "support/AudioMeasure.h"
#include "support/RealtimeGuard.h"
#include "support/SampleFixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#if JUCE_LINUX
#include <dirent.h>
#endif

using Quendral::LayerParams;
using Quendral::SampleData;
using Quendral::SpectralStretchEngine;
namespace qt = quendral::test;

namespace
{
constexpr double rate = 44100.0;

// Plain resynthesis at normal pace: no smear, the analysis phases kept, instant attack.
LayerParams plainParams()
{
    LayerParams p;
    p.engineMode = 1;
    p.attack = 0.0f;
    p.release = 0.01f;
    p.loop = true;
    p.sampleStart = 0.0f;
    p.sampleEnd = 1.0f;
    p.playbackLoop = true;
    p.reloop = 0.0f;
    p.spectralStretch = 1.0f;
    p.spectralSmear = 0.0f;
    p.spectralPhaseRandomness = 0.0f;
    p.spectralScanRate = 1.0f;
    // Selects the 4096-point window with a hop of 1024. The tests below rely on both numbers when
    // they skip the start of a note or compare one hop with the next.
    p.spectralWindowSize = 1;
    p.spectralFreeze = false;
    return p;
}

// A sample of constant levels, each held from its start frame on.
std::shared_ptr<const SampleData> staircase (int frames, std::initializer_list<std::pair<int, float>> steps)
{
    juce::AudioBuffer<float> audio (1, frames);
    // Each step fills everything from its start to the end and later steps overwrite it, so the
    // steps must be listed in rising order of their start frames.
    for (const auto& [from, value] : steps)
        for (int i = from; i < frames; ++i)
            audio.setSample (0, i, value);
    return qt::makeSampleData (audio, rate);
}

// Drives the engine block by block; queued MIDI reaches the next block.
//  offline:  the engine runs as in a non-real-time render and waits for its renderer itself;
//  paced:    before each block the player waits, bounded, until the renderer has topped the
//            ring up, as the time between two real-time callbacks would let it;
//  unpaced:  blocks follow each other at once, faster than any renderer.
class Player
{
public:
    enum class Pace
    {
        offline,
        paced,
        unpaced
    };

    // The engine is held by reference and must outlive the player. Preparing it here also starts
    // its renderer thread, and the fixed seed makes runs with random phases repeatable.
    Player (SpectralStretchEngine& e, double sampleRate = rate, int block = 512, Pace p = Pace::offline,
            int channels = 2)
        : engine (e), blockSize (block), numChannels (channels), pace (p), scratch (channels, block)
    {
        engine.prepare (sampleRate, blockSize, numChannels);
        engine.setNonRealtime (pace == Pace::offline);
        engine.seedRandom (11);
    }

    // All queued events land on sample 0 of the next block and keep their sending order, so the
    // last of several note-ons is the latest note.
    void send (const juce::MidiMessage& m) { pending.addEvent (m, 0); }
    void noteOn (int note) { send (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100)); }
    void noteOff (int note) { send (juce::MidiMessage::noteOff (1, note)); }

    juce::AudioBuffer<float> render (int numSamples)
    {
        juce::AudioBuffer<float> out (numChannels, numSamples);
        out.clear();
        for (int done = 0; done < numSamples;)
        {
            // The last block may be shorter: one second at 44100 Hz is 86 blocks of 512 and one of
            // 68.
            const int n = std::min (blockSize, numSamples - done);
            // A block that carries MIDI goes in without waiting. The block after it then waits for
            // the ring to fill for the new note.
            if (pace == Pace::paced && pending.isEmpty())
            {
                EXPECT_TRUE (waitUntilToppedUp()) << "the renderer did not fill the ring";
            }

            // The last argument keeps the allocated memory when the block shrinks. The old
            // contents are not kept in any useful form, hence the clear.
            scratch.setSize (numChannels, n, false, false, true);
            scratch.clear();
            engine.process (scratch, pending, params);
            // Without this the same note-on would be delivered again with the next block and
            // restart the note.
            pending.clear();
            for (int ch = 0; ch < numChannels; ++ch)
                out.copyFrom (ch, done, scratch, ch, 0, n);
            done += n;
        }
        return out;
    }

    juce::AudioBuffer<float> renderSeconds (double seconds)
    {
        // Converts with the 44100 Hz constant, whatever rate the engine was prepared with.
        return render ((int) std::lround (seconds * rate));
    }

    // A bounded poll on the engine's own state: the ring holds its render-ahead (or the engine
    // has gone idle).
    bool waitUntilToppedUp()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
        // Polls every 200 microseconds and returns false after ten seconds, so a stuck renderer
        // fails the test rather than blocking it.
        while (engine.getBufferFill() < 1.0f)
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
        return true;
    }

    SpectralStretchEngine& engine;
    LayerParams params = plainParams();
    int blockSize, numChannels;
    Pace pace;
    juce::MidiBuffer pending;
    juce::AudioBuffer<float> scratch;
};

double pitchOf (const juce::AudioBuffer<float>& audio, double fromSeconds, double toSeconds)
{
    // The region takes a start and a length, not an end: 0.3 to 0.9 seconds becomes about 26460
    // frames starting near frame 13230.
    const int from = (int) (fromSeconds * rate);
    return qt::estimateFundamental (audio, rate, qt::Region::frames (from, (int) (toSeconds * rate) - from));
}

// The first frame at or after from where channel 0 falls below the threshold, or -1.
int firstBelow (const juce::AudioBuffer<float>& audio, float threshold, int from = 0)
{
    for (int i = from; i < audio.getNumSamples(); ++i)
        if (audio.getSample (0, i) < threshold)
            return i;
    return -1;
}

#if JUCE_LINUX
// Threads of this process that carry the renderer's name (cut to the 15 characters Linux keeps).
int countRendererThreads()
{
    int count = 0;
    if (DIR* dir = opendir ("/proc/self/task"))
    {
        // Linux lists one numbered directory per thread here, and its comm file holds the thread's
        // name followed by a newline, which the trim removes. If the directory cannot be opened
        // the count stays 0.
        while (const dirent* entry = readdir (dir))
        {
            if (entry->d_name[0] == '.')
                continue;
            const auto comm = juce::File ("/proc/self/task/" + juce::String (entry->d_name) + "/comm")
                                  .loadFileAsString()
                                  .trim();
            if (comm == "Quendral spectr")
                ++count;
        }
        closedir (dir);
    }
    return count;
}

// An exiting thread leaves the task list a moment after it has finished its work.
int rendererThreadsOnceSettled (int expected)
{
    // Waits for threads to appear as well as to vanish. After three seconds it returns the last
    // count, so the caller's comparison shows the real number.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (3);
    int count = countRendererThreads();
    while (count != expected && std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
        count = countRendererThreads();
    }
    return count;
}
#endif
} // namespace

//==============================================================================
TEST (SpectralStretchEngine, PitchFollowsTheNoteAndTuning)
{
    struct Case
    {
        int note;
        float coarse, fine;
        double sourceRate;
        double expectedHz;
    };
    // Note 60 plays the sample at its own pitch and each semitone multiplies by 2^(1/12). Note 72
    // with a coarse tune of -12 is back at 440 Hz, and 50 cents of fine tune give about 452.9 Hz.
    const Case cases[] = {
        { 60, 0.0f, 0.0f, 44100.0, 440.0 },
        { 72, 0.0f, 0.0f, 44100.0, 880.0 },
        { 48, 0.0f, 0.0f, 44100.0, 220.0 },
        { 67, 0.0f, 0.0f, 44100.0, 440.0 * std::pow (2.0, 7.0 / 12.0) },
        { 72, -12.0f, 0.0f, 44100.0, 440.0 },
        { 60, 0.0f, 50.0f, 44100.0, 440.0 * std::pow (2.0, 0.5 / 12.0) },
        { 60, 0.0f, 0.0f, 48000.0, 440.0 }, // the sample's own rate is honoured
        { 64, 0.0f, 0.0f, 22050.0, 440.0 * std::pow (2.0, 4.0 / 12.0) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "note " << c.note << " coarse " << c.coarse << " fine " << c.fine
                                         << " source " << c.sourceRate);
        const auto sample = qt::makeSineSample (440.0, c.sourceRate, 2.0);
        SpectralStretchEngine engine;
        Player player (engine);
        player.params.coarseTune = c.coarse;
        player.params.fineTune = c.fine;
        engine.setSample (sample);
        player.noteOn (c.note);
        const auto out = player.renderSeconds (1.0);

        // The tolerance of 0.3 % is about 5 cents, well below the 50 cents that the fine tune case
        // adds. The first 0.3 seconds are left out while the note builds up.
        EXPECT_NEAR (pitchOf (out, 0.3, 0.9), c.expectedHz, c.expectedHz * 0.003);
        EXPECT_EQ (qt::countNonFinite (out), 0);
    }
}

TEST (SpectralStretchEngine, PlainResynthesisGivesTheInputBackAtUnityGain)
{
    qt::SignalSpec spec;
    // Noise has energy across the spectrum and does not repeat, so a shift by even one sample
    // would show up in the comparison.
    spec.signal = qt::Signal::noise;
    spec.numChannels = 2;
    spec.numFrames = 88200;
    const auto input = qt::makeSignal (spec);
    const auto sample = qt::makeSampleData (input, rate);

    SpectralStretchEngine engine;
    Player player (engine);
    engine.setSample (sample);
    player.noteOn (60);
    const auto out = player.renderSeconds (1.5);

    // The note-on block is silent; the ring's first sample is the sample's first frame.
    EXPECT_TRUE (qt::isSilent (out, qt::Region::frames (0, 512), 0.0f));
    float worst = 0.0f;
    // The first 4096 frames are skipped because too few analysis frames overlap there to reach
    // full level. The 512 added to the output index is the silent note-on block.
    for (int i = 4096; i < 60000; ++i)
        for (int ch = 0; ch < 2; ++ch)
            worst = std::max (worst, std::abs (out.getSample (ch, 512 + i) - input.getSample (ch, i)));
    EXPECT_LT (worst, 4.0e-4f);
}

TEST (SpectralStretchEngine, StretchAndScanSetThePaceMeasuredFromTheEnvelope)
{
    // Steps of a constant level, a quarter of a second apart in the sample, come out spaced
    // by the stretch over the scan rate; a constant resynthesises without phase effects.
    struct Case
    {
        float stretch, scan;
        double factor;
    };
    // The factor is the stretch, counted as at least 1, divided by the size of the scan rate. So 4
    // over 0.5 gives 8, and 0.5 over 1 still gives 1.
    const Case cases[] = { { 1.0f, 1.0f, 1.0 }, { 0.5f, 1.0f, 1.0 }, { 2.0f, 1.0f, 2.0 }, { 8.0f, 1.0f, 8.0 },
                           { 4.0f, 2.0f, 2.0 }, { 4.0f, 0.5f, 8.0 }, { 6.0f, -1.0f, 6.0 } };

    const int step = 11025;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "stretch " << c.stretch << " scan " << c.scan);
        const bool backwards = c.scan < 0.0f;
        // The backwards sample is built in mirror image, with 0.6 at the end, so that both
        // directions are heard as the same falling steps of 0.6, 0.3 and 0.15.
        const auto sample =
            backwards
                ? staircase (44100, { { 0, 0.15f }, { 44100 - 2 * step, 0.3f }, { 44100 - step, 0.6f } })
                : staircase (44100, { { 0, 0.6f }, { step, 0.3f }, { 2 * step, 0.15f } });
        SpectralStretchEngine engine;
        Player player (engine);
        player.params.spectralStretch = c.stretch;
        player.params.spectralScanRate = c.scan; // a negative scan reads back from the end
        engine.setSample (sample);
        player.noteOn (60);
        // Long enough for both steps to pass plus a margin: a factor of 8 gives 4 seconds and 0.6
        // more.
        const auto out = player.renderSeconds (2.0 * step * c.factor / rate + 0.6);

        // Each threshold lies halfway between two levels. The search starts after the note-on
        // block and the first window, where the output is still low and would be mistaken for a
        // step. Measuring from one crossing to the other cancels any common delay.
        const int first = firstBelow (out, 0.45f, 4096 + 512);
        const int second = firstBelow (out, 0.225f, first);
        ASSERT_GT (first, 0);
        ASSERT_GT (second, 0);
        EXPECT_NEAR ((double) (second - first) / step, c.factor, c.factor * 0.03 + 0.02);
    }
}

TEST (SpectralStretchEngine, PlayPositionTracksTheRendererThroughTheSample)
{
    const auto sample = qt::makeSineSample (440.0, rate, 2.0);
    const double length = 88199.0;
    SpectralStretchEngine engine;
    Player player (engine);
    player.params.spectralStretch = 4.0f;
    engine.setSample (sample);
    EXPECT_EQ (engine.getPlayPosition(), -1.0f);

    player.noteOn (60);
    player.renderSeconds (2.0);

    // The renderer runs ahead of what was heard by at most its render-ahead and one hop.
    const double heard = 2.0 * rate - 512;
    // At a stretch of 4, the 87688 frames heard correspond to source frame 21922. With a
    // render-ahead of 4410 and a hop of 1024 the upper limit is about frame 23281.
    const double position = engine.getPlayPosition() * length;
    EXPECT_GE (position, heard / 4.0 - 1.0);
    EXPECT_LE (position, (heard + (double) engine.getRenderAhead() + 1024.0) / 4.0 + 1.0);
}

TEST (SpectralStretchEngine, FreezeHoldsASteadySpectrumAtTheStartMarker)
{
    // 300 Hz in the first second, 1200 Hz in the second.
    auto audio = qt::makeSine (1, 88200, rate, 300.0);
    const auto high = qt::makeSine (1, 44100, rate, 1200.0);
    // Replaces the second half, so the start markers 0.75 and 0.25 fall in the middle of the high
    // and the low tone.
    audio.copyFrom (0, 44100, high, 0, 0, 44100);
    const auto sample = qt::makeSampleData (audio, rate);

    SpectralStretchEngine engine;
    Player player (engine);
    player.params.spectralFreeze = true;
    player.params.sampleStart = 0.75f;
    engine.setSample (sample);
    player.noteOn (60);
    const auto frozen = player.renderSeconds (2.0);

    // A frozen frame repeats every hop, so a partial sounds at the nearest harmonic of the
    // hop rate (44100 / 1024 Hz).
    const double hopRate = rate / 1024.0;
    // 1200 Hz is 27.86 times the hop rate of 43.07 Hz, so the 28th harmonic, about 1205.9 Hz, is
    // expected. The tolerance of 1 Hz is tight enough to tell it from 1200 Hz.
    EXPECT_NEAR (pitchOf (frozen, 1.0, 1.9), std::round (1200.0 / hopRate) * hopRate, 1.0);
    EXPECT_NEAR (engine.getPlayPosition(), 0.75f, 1.0e-4f);

    // The same frame comes back every hop: the output repeats with the hop's period.
    float worst = 0.0f;
    for (int i = 20000; i < 80000; ++i)
        worst = std::max (worst, std::abs (frozen.getSample (0, i + 1024) - frozen.getSample (0, i)));
    EXPECT_LT (worst, 1.0e-5f);
    // Silence would repeat perfectly as well, so the level is checked too.
    EXPECT_GT (qt::rmsLevel (frozen, qt::Region::frames (20000, 60000)), 0.1f);

    // Moving the start marker carries the frozen read with it.
    player.params.sampleStart = 0.25f;
    const auto moved = player.renderSeconds (1.0);
    // Measuring starts half a second later, once the audio rendered before the move has been
    // played. The seventh harmonic, about 301.5 Hz, is the nearest to 300 Hz.
    EXPECT_NEAR (pitchOf (moved, 0.5, 0.9), std::round (300.0 / hopRate) * hopRate, 0.5);
    EXPECT_NEAR (engine.getPlayPosition(), 0.25f, 1.0e-4f);
}

TEST (SpectralStretchEngine, LastNotePriorityAndHighestHeldNoteOnRelease)
{
    const auto sample = qt::makeSineSample (440.0, rate, 2.0);
    const auto hz = [] (int note) { return 440.0 * std::pow (2.0, (note - 60) / 12.0); };

    SpectralStretchEngine engine;
    Player player (engine);
    engine.setSample (sample);

    // Both notes arrive in the same block; the later one must win.
    player.noteOn (60);
    player.noteOn (64);
    EXPECT_NEAR (pitchOf (player.renderSeconds (0.5), 0.2, 0.45), hz (64), 2.0);

    player.noteOn (67);
    EXPECT_NEAR (pitchOf (player.renderSeconds (0.5), 0.2, 0.45), hz (67), 2.0);
    const float before = engine.getPlayPosition();

    // Releasing the sounding note returns to the highest one held, without a restart.
    player.noteOff (67);
    EXPECT_NEAR (pitchOf (player.renderSeconds (0.5), 0.2, 0.45), hz (64), 2.0);
    // Leaving the render-ahead aside, note 67 has read about 0.37 of the sample by the time it is
    // released. Going on at note 64 reaches about 0.69, while a restart would only have reached
    // 0.31 and fail here.
    EXPECT_GT (engine.getPlayPosition(), before);

    // Releasing a note that is not sounding changes nothing.
    player.noteOff (60);
    const auto still = player.renderSeconds (0.5);
    // The pitch is measured from the very first frame, because no transition is expected.
    EXPECT_NEAR (pitchOf (still, 0.0, 0.45), hz (64), 2.0);
    EXPECT_GT (qt::rmsLevel (still, qt::Region::frames (20000, 2000)), 0.1f);
}

TEST (SpectralStretchEngine, NoteOnBlockIsSilentAndNoUnderrun)
{
    const auto sample = qt::makeSineSample (440.0, rate, 2.0);
    for (auto pace : { Player::Pace::offline, Player::Pace::paced })
    {
        SpectralStretchEngine engine;
        Player player (engine, rate, 512, pace);
        engine.setSample (sample);
        player.noteOn (60);

        // Exactly one block is rendered, and the tolerance of zero means not even a quiet start is
        // accepted.
        EXPECT_TRUE (qt::isSilent (player.render (512), {}, 0.0f));
        const auto after = player.renderSeconds (0.5);
        EXPECT_GT (qt::peakLevel (after, qt::Region::frames (4096, 4096)), 0.3f);
        EXPECT_FALSE (engine.takeUnderrun()) << (pace == Player::Pace::offline ? "offline" : "paced");
    }
}

TEST (SpectralStretchEngine, NotesMarkerMovesAndFreezeTogglesDoNotClick)
{
    // A sine's own largest step is 2 pi f / rate x amplitude; a click is far above it.
    const auto sample = qt::makeSineSample (440.0, rate, 2.0);
    SpectralStretchEngine engine;
    Player player (engine);
    player.params.attack = 0.005f;
    player.params.release = 0.05f;
    player.params.spectralStretch = 2.0f;
    engine.setSample (sample);

    juce::AudioBuffer<float> all (2, 0);
    const auto append = [&all] (const juce::AudioBuffer<float>& part)
    {
        const int at = all.getNumSamples();
        // Keeps what is already there. Joining the parts lets the jump search also see the borders
        // between them, where the notes and settings change.
        all.setSize (2, at + part.getNumSamples(), true);
        for (int ch = 0; ch < 2; ++ch)
            all.copyFrom (ch, at, part, ch, 0, part.getNumSamples());
    };

    player.noteOn (60);
    append (player.renderSeconds (0.4));
    player.noteOn (67); // cuts the sounding note: it fades from its last sample
    append (player.renderSeconds (0.4));
    player.params.sampleStart = 0.5f;
    append (player.renderSeconds (0.3));
    player.params.spectralFreeze = true;
    append (player.renderSeconds (0.3));
    player.params.spectralFreeze = false;
    append (player.renderSeconds (0.3));
    // Note 60 is still held from the start, so it has to be released as well; otherwise it would
    // take over and the end would not be silent.
    player.noteOff (67);
    player.noteOff (60);
    append (player.renderSeconds (0.3));

    // Uses the highest pitch played, note 67 at about 659.3 Hz, and an amplitude of 0.5. That
    // gives about 0.047 per frame and a limit of about 0.061 with the margin.
    const float ownSlope = (float) (6.283185307 * 659.3 / rate * 0.5);
    const auto jump = qt::largestJump (all);
    EXPECT_LT (jump.size, ownSlope * 1.3f) << "at frame " << jump.frame;
    EXPECT_EQ (qt::countNonFinite (all), 0);
    EXPECT_TRUE (qt::isSilent (all, qt::Region::frames (all.getNumSamples() - 4000, 4000)));
}

TEST (SpectralStretchEngine, RetriggerFadeLastsTheDeclickLength)
{
    struct Case
    {
        double sampleRate;
        int declickLength;
    };
    // The lengths match 8 ms rounded to whole frames: 44100 x 0.008 is 352.8, so 353. At 2000 Hz
    // that would be 16, but 32 frames are expected as the shortest fade.
    const Case cases[] = { { 44100.0, 353 }, { 96000.0, 768 }, { 2000.0, 32 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.sampleRate);
        // With a constant sample the output during the fade is simply the fade's gain times the
        // level.
        const auto sample = staircase (44100, { { 0, 0.5f } });
        SpectralStretchEngine engine;
        Player player (engine, c.sampleRate, 1024);
        engine.setSample (sample);
        player.noteOn (60);
        player.render (16384);

        player.noteOn (62);
        // The new note is silent in its own block, so this block holds nothing but the old note's
        // fade. At 1024 frames it has room for the longest one, 768.
        const auto cut = player.render (1024);
        const float last = 0.5f * 0.9998f;
        EXPECT_NEAR (cut.getSample (0, 0), last, 1.0e-3f);
        EXPECT_NEAR (cut.getSample (0, c.declickLength / 2), last * 0.5f, 2.0e-3f);
        // The last frame of the fade is still above zero and the next is exactly zero, which pins
        // the length down to the frame.
        EXPECT_GT (cut.getSample (0, c.declickLength - 1), 0.0f);
        EXPECT_TRUE (qt::isSilent (cut, qt::Region::frames (c.declickLength, 1024 - c.declickLength), 0.0f));
    }
}

TEST (SpectralStretchEngine, EnvelopeRampsFollowAttackAndRelease)
{
    // A constant resynthesises to itself, so the output is the envelope times the level.
    const auto sample = staircase (88200, { { 0, 0.5f } });
    const float steady = 0.5f * 0.9998f;

    SpectralStretchEngine engine;
    Player player (engine);
    player.params.attack = 0.5f;
    player.params.release = 0.01f;
    engine.setSample (sample);
    player.noteOn (60);
    // The attack of half a second is 22050 frames. It already advances during the silent note-on
    // block, so the output index needs no shift of 512.
    const auto rise = player.renderSeconds (1.0);

    // The level climbs from the note-on block on, one step per sample, 22050 steps in all.
    for (int i : { 11025, 16537, 22048 })
        EXPECT_NEAR (rise.getSample (0, i), steady * (float) (i + 1) / 22050.0f, 2.0e-3f) << i;
    EXPECT_NEAR (rise.getSample (0, 30000), steady, 2.0e-3f);

    player.noteOff (60);
    // The release of 0.01 seconds is 441 frames and starts on the first frame of this block. Frame
    // 439 is still at 1/441 of the level, and frame 441 is exactly zero.
    const auto fall = player.render (1024);
    for (int i : { 0, 100, 300, 439 })
        EXPECT_NEAR (fall.getSample (0, i), steady * (1.0f - (float) (i + 1) / 441.0f), 2.0e-3f) << i;
    EXPECT_TRUE (qt::isSilent (fall, qt::Region::frames (441, 1024 - 441), 0.0f));

    // Once the release has brought the level down, the engine no longer reports a position,
    // and from the next block on the renderer idles.
    EXPECT_EQ (engine.getPlayPosition(), -1.0f);
    player.render (512);
    // An idle engine reports a full ring, which also keeps a paced player from waiting for audio
    // that will not come.
    EXPECT_EQ (engine.getBufferFill(), 1.0f);
}

TEST (SpectralStretchEngine, AllNotesOffStartsTheRelease)
{
    const auto sample = qt::makeSineSample (440.0, rate, 2.0);
    // In MIDI, controller 120 is all sound off and 123 is all notes off. Both are expected to run
    // the normal release rather than cut the sound at once.
    for (int controller : { 120, 123 })
    {
        SpectralStretchEngine engine;
        Player player (engine);
        engine.setSample (sample);
        player.noteOn (60);
        // With two notes held, dropping only the sounding one would let note 60 take over instead
        // of ending in silence.
        player.noteOn (64);
        player.renderSeconds (0.3);
        // Sent on channel 5 while the notes came in on channel 1: it must stop them all the same.
        player.send (juce::MidiMessage::controllerEvent (5, controller, 0));
        const auto out = player.renderSeconds (0.1);
        EXPECT_GT (qt::peakLevel (out, qt::Region::frames (0, 100)), 0.1f);
        EXPECT_TRUE (qt::isSilent (out, qt::Region::frames (441, 2000), 0.0f)) << controller;
    }
}

TEST (SpectralStretchEngine, RestartPlaysTheSameOutputFromTheRegionStart)
{
    const auto sample = qt::makeSineSample (440.0, rate, 2.0);
    SpectralStretchEngine engine;
    Player player (engine);
    // A start away from frame 0 shows that the restart goes to the region's start and not to the
    // sample's.
    player.params.sampleStart = 0.25f;
    player.params.spectralStretch = 3.0f;
    engine.setSample (sample);
    player.noteOn (60);
    const auto first = player.render (512 * 40);
    EXPECT_GT (engine.getPlayPosition(), 0.25f);

    player.noteOn (60);
    const auto second = player.render (512 * 40);

    // The retrigger's own block fades the old note out; from the next block on the output is
    // the first note's again, sample for sample.
    float worst = 0.0f;
    // The first block differs by design: silence for the first note, the old note's fade for the
    // second. That fade takes 353 frames and so ends within the 512 skipped.
    for (int i = 512; i < 512 * 40; ++i)
        worst = std::max (worst, std::abs (first.getSample (0, i) - second.getSample (0, i)));
    EXPECT_LT (worst, 1.0e-6f);
}

TEST (SpectralStretchEngine, OfflineRenderHasNoGapsAndMatchesPacedRealTime)
{
    const auto sample = qt::makeSineSample (440.0, rate, 2.0, 2);
    for (int block : { 32, 512, 8192 })
    {
        SCOPED_TRACE (block);
        // Offline output goes first, paced output second.
        juce::AudioBuffer<float> outputs[2];
        int index = 0;
        for (auto pace : { Player::Pace::offline, Player::Pace::paced })
        {
            SpectralStretchEngine engine;
            Player player (engine, rate, block, pace);
            player.params.spectralStretch = 5.0f;
            player.params.spectralWindowSize = 2;
            engine.setSample (sample);
            player.noteOn (60);
            // One block for the silent note-on and then a full second of sound.
            outputs[index++] = player.render (block + 44100);
            EXPECT_FALSE (engine.takeUnderrun());
        }

        float worst = 0.0f;
        for (int i = 0; i < outputs[0].getNumSamples(); ++i)
            worst = std::max (worst, std::abs (outputs[0].getSample (1, i) - outputs[1].getSample (1, i)));
        // The two must be equal bit for bit in value, because the timing of the renderer thread
        // may decide when a hop is made but not what is in it.
        EXPECT_EQ (worst, 0.0f);
    }
}

TEST (SpectralStretchEngine, NoUnderrunInSteadyStateAtAnyBlockSize)
{
    const auto sample = qt::makeSineSample (440.0, 48000.0, 2.0, 2);
    for (int window : { 1, 2 })
    {
        for (int block : { 32, 64, 256, 1024, 4096, 8192 })
        {
            SCOPED_TRACE (testing::Message() << "block " << block << " window " << window);
            SpectralStretchEngine engine;
            Player player (engine, 48000.0, block, Player::Pace::paced);
            player.params.spectralWindowSize = window;
            player.params.spectralPhaseRandomness = 1.0f;
            player.params.spectralSmear = 0.5f;
            engine.setSample (sample);
            player.noteOn (60);
            // After two blocks to get going, this runs for eight blocks or 14400 frames, 0.3
            // seconds, whichever is longer. Small blocks would otherwise end before the ring had
            // been refilled often enough to matter.
            const auto out = player.render (block * 2 + std::max (block * 8, 14400));

            // If less than a block were kept ready, a single callback could empty the ring even
            // with a punctual renderer.
            EXPECT_GE (engine.getRenderAhead(), (std::uint64_t) block);
            EXPECT_FALSE (engine.takeUnderrun());
            // Skips the note-on block and 8192 frames, the longest window. A few quiet
            // neighbouring samples are accepted, but a run of eight or more counts as a gap.
            EXPECT_LT (qt::longestSilentRun (
                           out, qt::Region::frames (block + 8192, out.getNumSamples() - block - 8192)),
                       8);
        }
    }
}

TEST (SpectralStretchEngine, UnderrunIsReportedAndTakenOnce)
{
    {
        // Without a sample a held note can only come up short.
        SpectralStretchEngine engine;
        Player player (engine, rate, 512, Player::Pace::unpaced);
        // Nothing is held yet, so the engine is idle and counts as full. With the note held and no
        // sample to render, the same reading drops to 0 below.
        EXPECT_EQ (engine.getBufferFill(), 1.0f);
        player.noteOn (60);
        const auto out = player.renderSeconds (0.5);
        EXPECT_TRUE (qt::isSilent (out, {}, 0.0f));
        EXPECT_EQ (engine.getBufferFill(), 0.0f);
        EXPECT_TRUE (engine.takeUnderrun());
        // Taking the report clears it, so the second call finds nothing.
        EXPECT_FALSE (engine.takeUnderrun());
    }
    {
        // A block longer than the whole ring cannot be served by any renderer.
        const auto sample = qt::makeSineSample (440.0, rate, 2.0);
        SpectralStretchEngine engine;
        // The ring holds 65536 frames, so a block of 70000 asks for more than it can ever contain.
        Player player (engine, rate, 70000, Player::Pace::unpaced);
        engine.setSample (sample);
        player.noteOn (60);
        player.render (70000);
        EXPECT_FALSE (engine.takeUnderrun()); // the note-on block
        // This player does not wait by itself, so the test fills the ring first. The shortfall
        // that follows then comes from the block size and not from a slow renderer.
        EXPECT_TRUE (player.waitUntilToppedUp());
        EXPECT_NEAR (engine.getBufferFill(), 1.0f, 1.0e-6f);
        const auto out = player.render (70000);
        EXPECT_TRUE (engine.takeUnderrun());
        // What the ring had is played at the front of the block; the part beyond its capacity must
        // be exact silence.
        EXPECT_TRUE (qt::isSilent (out, qt::Region::frames (65536, 70000 - 65536), 0.0f));
    }
}

TEST (SpectralStretchEngine, MidiOnlyKeepsTheHeldNoteForWhenItIsHeardAgain)
{
    const auto sample = qt::makeSineSample (440.0, rate, 2.0);
    SpectralStretchEngine engine;
    Player player (engine);
    engine.setSample (sample);

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 72, (juce::uint8) 90), 0);
    engine.processMidiOnly (midi, player.params);
    // The second call carries no events, so the held note has to survive a block in which nothing
    // happens.
    engine.processMidiOnly ({}, player.params);
    EXPECT_EQ (engine.getPlayPosition(), -1.0f);

    // No new note-on is sent: the first processed block has to start note 72, an octave above 440
    // Hz, from the held state alone.
    const auto out = player.renderSeconds (0.6);
    EXPECT_NEAR (pitchOf (out, 0.2, 0.55), 880.0, 3.0);
    EXPECT_FALSE (engine.takeUnderrun());
}

TEST (SpectralStretchEngine, OneChannelBufferGetsBothChannels)
{
    juce::AudioBuffer<float> stereo (2, 44100);
    for (int i = 0; i < 44100; ++i)
    {
        // The unequal levels tell the outcomes apart: the sum is 0.3, an average would be 0.15,
        // and a single channel 0.2 or 0.1.
        stereo.setSample (0, i, 0.2f);
        stereo.setSample (1, i, 0.1f);
    }
    const auto sample = qt::makeSampleData (stereo, rate);

    SpectralStretchEngine engine;
    Player player (engine, rate, 512, Player::Pace::offline, 1);
    engine.setSample (sample);
    player.noteOn (60);
    const auto out = player.renderSeconds (0.5);
    EXPECT_NEAR (out.getSample (0, 10000), 0.3f * 0.9998f, 1.0e-3f);
}

TEST (SpectralStretchEngine, NewSampleStopsTheNoteAndPlaysNext)
{
    const auto first = qt::makeSineSample (440.0, rate, 2.0);
    const auto second = qt::makeSineSample (330.0, rate, 2.0);
    SpectralStretchEngine engine;
    Player player (engine);
    engine.setSample (first);
    player.noteOn (60);
    player.renderSeconds (0.3);

    engine.setSample (second);
    EXPECT_EQ (engine.getPlayPosition(), -1.0f);
    // No note-off was sent, yet the held note must not carry over to the new sample.
    EXPECT_TRUE (qt::isSilent (player.renderSeconds (0.2), {}, 0.0f));

    player.noteOn (60);
    EXPECT_NEAR (pitchOf (player.renderSeconds (0.5), 0.2, 0.45), 330.0, 1.5);

    engine.setSample (nullptr);
    // A note without a sample is accepted and stays silent.
    player.noteOn (60);
    EXPECT_TRUE (qt::isSilent (player.renderSeconds (0.2), {}, 0.0f));
}

TEST (SpectralStretchEngine, WindowAndRateChangesRebuildTheRenderer)
{
    const auto sample = qt::makeSineSample (440.0, rate, 2.0);
    SpectralStretchEngine engine;
    Player player (engine);
    engine.setSample (sample);
    player.noteOn (60);
    player.renderSeconds (0.3);

    // A new window size restarts the read with the new transform.
    player.params.spectralWindowSize = 0;
    EXPECT_NEAR (pitchOf (player.renderSeconds (0.6), 0.2, 0.55), 440.0, 1.5);

    // A second prepare while the renderer runs: it rebuilds for the new rate itself.
    engine.prepare (96000.0, 512, 2);
    // The rebuild happens on the renderer's thread, so the test polls for it. At 96000 Hz the
    // render-ahead becomes 9600 frames, a tenth of a second, up from 4410.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    while (engine.getRenderAhead() != 9600 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    EXPECT_EQ (engine.getRenderAhead(), 9600u);
}

TEST (SpectralStretchEngine, ExtremeAndBrokenSettingsStayFinite)
{
    qt::SignalSpec spec;
    spec.signal = qt::Signal::noise;
    spec.numChannels = 2;
    spec.numFrames = 30000;
    const auto sample = qt::makeSampleData (qt::makeSignal (spec), rate);
    const float nan = std::numeric_limits<float>::quiet_NaN();

    LayerParams extreme = plainParams();
    extreme.spectralStretch = 200.0f;
    extreme.spectralScanRate = -4.0f;
    extreme.spectralSmear = 1.0f;
    extreme.spectralPhaseRandomness = 1.0f;
    extreme.spectralWindowSize = 2;
    extreme.coarseTune = 48.0f;
    extreme.reloop = 1.0f;
    // The start lies behind the end, so the engine also has to cope with a region given the wrong
    // way round.
    extreme.sampleStart = 0.9f;
    extreme.sampleEnd = 0.1f;

    LayerParams broken = plainParams();
    broken.spectralStretch = nan;
    broken.spectralScanRate = nan;
    broken.sampleStart = nan;
    broken.sampleEnd = nan;
    broken.coarseTune = nan;
    broken.attack = nan;
    broken.release = -1.0f;
    broken.spectralWindowSize = -3;

    for (const auto* params : { &extreme, &broken })
    {
        SpectralStretchEngine engine;
        Player player (engine);
        player.params = *params;
        engine.setSample (sample);
        // Note 127 is 67 semitones above note 60. With the coarse tune of 48 the extreme case asks
        // for 115 semitones up.
        player.noteOn (127);
        const auto out = player.renderSeconds (1.0);
        EXPECT_EQ (qt::countNonFinite (out), 0);
        // The -1 of a silent engine is finite too, so this holds whether or not the note is still
        // sounding.
        EXPECT_TRUE (std::isfinite (engine.getPlayPosition()));
    }
}

// Everything the audio thread calls, with notes, releases, a sample change and a reset.
class AudioThreadWork
{
public:
    // Everything that allocates or starts a thread is done here or in the member initialisers, so
    // that a counter or guard set up afterwards sees only what run does.
    AudioThreadWork()
    {
        engine.prepare (rate, 512, 2);
        on.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
        on.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100), 0);
        off.addEvent (juce::MidiMessage::noteOff (1, 64), 0);
        off.addEvent (juce::MidiMessage::controllerEvent (1, 123, 0), 0);
    }

    void run()
    {
        engine.setSample (first);
        // Notes start at blocks 0, 50, 100 and 150 and are released at 30, 80, 130 and 180. The
        // sample change after block 100 and the reset after block 120 therefore both hit while
        // notes are held.
        for (int i = 0; i < 200; ++i)
        {
            buffer.clear();
            params.sampleStart = i < 150 ? 0.0f : 0.3f; // arms the declick
            engine.process (buffer, i % 50 == 0 ? on : (i % 50 == 30 ? off : none), params);
            if (i == 100)
                engine.setSample (second);
            if (i == 120)
                engine.reset();
        }
        engine.processMidiOnly (on, params);
        engine.processMidiOnly (none, params);
        (void) engine.getPlayPosition();
        (void) engine.getBufferFill();
        (void) engine.takeUnderrun();
    }

private:
    // Both samples stay owned by this object for its whole life. When the engine lets go of one,
    // that is never the last reference, so no sample is freed during run.
    const std::shared_ptr<const SampleData> first = qt::makeSineSample (440.0, rate, 2.0);
    const std::shared_ptr<const SampleData> second = qt::makeSineSample (220.0, rate, 2.0);
    SpectralStretchEngine engine;
    LayerParams params = plainParams();
    juce::AudioBuffer<float> buffer { 2, 512 };
    juce::MidiBuffer on, off, none;
};

TEST (SpectralStretchEngine, AudioThreadCallsNeitherAllocateNorFree)
{
    AudioThreadWork work;
    // Starts only after the work object has been built, since its constructor allocates freely.
    const qt::ScopedAllocationCounter counter;
    work.run();
    EXPECT_EQ (counter.allocations(), 0);
    EXPECT_EQ (counter.frees(), 0);
}

TEST (SpectralStretchEngine, AudioThreadCallsTakeNoLockAndNeverWait)
{
    // Without the interposed lock functions the guard could not notice a lock, and a pass would
    // mean nothing.
    if (!qt::ScopedRealtimeGuard::isAvailable())
        GTEST_SKIP() << "no lock interposition in this build";

    AudioThreadWork work;
    const qt::ScopedRealtimeGuard guard;
    work.run();
    EXPECT_EQ (guard.violations().total(), 0) << guard.describeFirstViolation();
}

#if JUCE_LINUX
TEST (SpectralStretchEngine, RendererRunsFromFirstPrepareAndStopsPromptlyAtDestruction)
{
    const auto sample = qt::makeSineSample (440.0, rate, 2.0);
    // Engines from earlier tests may still be shutting down; the counts below mean something only
    // once their threads are gone.
    ASSERT_EQ (rendererThreadsOnceSettled (0), 0);

    auto engine = std::make_unique<SpectralStretchEngine>();
    EXPECT_EQ (countRendererThreads(), 0); // construction starts nothing

    {
        // The player's constructor calls prepare, which starts the thread. The inner scope ends
        // the player before the engine it refers to is destroyed.
        Player player (*engine);
        EXPECT_EQ (rendererThreadsOnceSettled (1), 1);
        engine->prepare (48000.0, 256, 2); // a second prepare keeps the one thread
        EXPECT_EQ (countRendererThreads(), 1);
        engine->setSample (sample);
        player.noteOn (60);
        player.renderSeconds (0.2); // the renderer is busy when the engine goes
    }

    const auto started = std::chrono::steady_clock::now();
    // This is the smart pointer's reset, which destroys the engine, and not the engine's own
    // reset. The time limit catches a destructor that waits for the renderer to finish a long job.
    engine.reset();
    EXPECT_LT (std::chrono::steady_clock::now() - started, std::chrono::milliseconds (3000));
    EXPECT_EQ (rendererThreadsOnceSettled (0), 0);
}
#endif
