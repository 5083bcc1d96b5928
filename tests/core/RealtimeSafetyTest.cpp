#include "core/QuendralAudioProcessor.h"
#include "editor/ParameterWidgets.h"
#include "support/AudioMeasure.h"
#include "support/RealtimeGuard.h"
#include "support/SampleFixtures.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
using quendral::test::RealtimeViolations;
using quendral::test::ScopedRealtimeGuard;

struct SteppedPlayHead : juce::AudioPlayHead
{
    PositionInfo position;
    juce::Optional<PositionInfo> getPosition() const override { return position; }
};

// The guard must see what it claims to see, or every test below passes for nothing.
TEST (RealtimeGuardSelfTest, CountsWhatRealtimeCodeMustNotDoAndExemptsTheSharedPointerPool)
{
    if (!ScopedRealtimeGuard::isAvailable())
        GTEST_SKIP() << "the guard is left out of ThreadSanitizer builds";

    static std::mutex mutex;
    static std::shared_mutex sharedMutex;
    static juce::CriticalSection section;
    static auto shared = std::make_shared<int> (1);
    static int futexWord = 0;
    [[maybe_unused]] static char* volatile sink = nullptr;

    const struct
    {
        const char* name;
        std::function<void()> action;
        bool allocates, frees, locks;
    } cases[] = {
        { "nothing", [] {}, false, false, false },
        { "malloc and free",
          []
          {
              void* volatile p = std::malloc (16);
              std::free (p);
          },
          true, true, false },
        { "new and delete",
          []
          {
              int* volatile p = new int (3);
              delete p;
          },
          true, true, false },
        // JUCE's own blocks come from malloc, not operator new.
        { "a JUCE heap block",
          []
          {
              juce::HeapBlock<char> block (64);
              sink = block.get();
          },
          true, true, false },
        { "std::mutex", [] { const std::lock_guard<std::mutex> lock (mutex); }, false, false, true },
        { "shared_mutex", [] { const std::shared_lock<std::shared_mutex> lock (sharedMutex); }, false, false,
          true },
        { "CriticalSection", [] { const juce::ScopedLock lock (section); }, false, false, true },
        { "yield", [] { std::this_thread::yield(); }, false, false, true },
        { "futex", [] { syscall (SYS_futex, &futexWord, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0); }, false,
          false, true },
        { "atomic shared_ptr load", [] { (void) std::atomic_load (&shared); }, false, false, false },
    };

    for (const auto& c : cases)
    {
        RealtimeViolations found;
        {
            const ScopedRealtimeGuard guard;
            c.action();
            found = guard.violations();
        }
        EXPECT_EQ (found.allocations > 0, c.allocates) << c.name;
        EXPECT_EQ (found.frees > 0, c.frees) << c.name;
        EXPECT_EQ (found.locks > 0, c.locks) << c.name;
    }
}

TEST (RealtimeGuardSelfTest, AnExemptionCoversTheMutexesItsActionLockedAndEndsWithIt)
{
    if (!ScopedRealtimeGuard::isAvailable())
        GTEST_SKIP() << "the guard is left out of ThreadSanitizer builds";

    static juce::CriticalSection exempt, other;
    const auto locks = [] (juce::CriticalSection& section)
    {
        const ScopedRealtimeGuard guard;
        const juce::ScopedLock lock (section);
        return guard.violations().locks;
    };

    {
        const ScopedRealtimeGuard::MutexExemption exemption ([] { const juce::ScopedLock lock (exempt); });
        EXPECT_EQ (exemption.size(), 1);
        EXPECT_EQ (locks (exempt), 0);
        EXPECT_GT (locks (other), 0);
    }
    EXPECT_GT (locks (exempt), 0);
}

// Drives the real processor as a host does, one block at a time, with the guard open only around
// processBlock. What the editor and the host do between blocks (parameter moves, sample and
// impulse-response hand-over, learn) runs unguarded on this thread, which is the message thread.
class RealtimeSafety : public ::testing::Test
{
protected:
    static constexpr double sampleRate = 48000.0;
    static constexpr int maxBlockSize = 512;

    void SetUp() override
    {
        if (!ScopedRealtimeGuard::isAvailable())
            GTEST_SKIP() << "the guard is left out of ThreadSanitizer builds";

        head.position.setIsPlaying (true);
        head.position.setBpm (120.0);
        head.position.setTimeSignature (juce::AudioPlayHead::TimeSignature {});
        head.position.setTimeInSamples (0);
        processor.setPlayHead (&head);
        processor.prepareToPlay (sampleRate, maxBlockSize);

        midi.ensureSize (16384);
        audio.setSize (2, 3 * maxBlockSize);
        processor.sampleSlot.setSample (quendral::test::makeSineSample (220.0, sampleRate, 2.0, 2));
    }

    void TearDown() override { processor.setPlayHead (nullptr); }

    // One host block of numSamples frames carrying the events queued since the last one; what the
    // host does on its audio thread before the block (automation) runs under the same guard.
    void render (int numSamples, const char* stage, const std::function<void()>& beforeBlock = {})
    {
        juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), 2, numSamples);
        RealtimeViolations found;
        std::string first;
        {
            const ScopedRealtimeGuard guard;
            if (beforeBlock)
                beforeBlock();
            processor.processBlock (block, midi);
            found = guard.violations();
            // Describing runs addr2line; once per test is enough.
            if (found.total() > 0)
                first = failedBlocks == 0 ? guard.describeFirstViolation() : "as above";
        }

        if (found.total() > 0 && ++failedBlocks <= 3)
            ADD_FAILURE() << stage << ", block " << blockNumber << ": " << found.allocations
                          << " allocations, " << found.frees << " frees, " << found.locks
                          << " locks; the first was " << first;

        const int nonFinite = quendral::test::countNonFinite (block);
        if (nonFinite > 0 && ++nonFiniteBlocks <= 3)
            ADD_FAILURE() << stage << ", block " << blockNumber << ": " << nonFinite << " non-finite samples";

        ++blockNumber;
        samplePosition += numSamples;
        head.position.setTimeInSamples (samplePosition);
        head.position.setPpqPosition ((double) samplePosition / sampleRate * 2.0);
        midi.clear();
    }

    void note (int noteNumber, bool on, int offset = 0)
    {
        midi.addEvent (on ? juce::MidiMessage::noteOn (1, noteNumber, (juce::uint8) 100)
                          : juce::MidiMessage::noteOff (1, noteNumber),
                       offset);
    }

    void controller (int number, int value, int offset = 0)
    {
        midi.addEvent (juce::MidiMessage::controllerEvent (1, number, value), offset);
    }

    void setParameter (const juce::String& id, float normalisedValue)
    {
        auto* parameter = processor.parameters.getParameter (id);
        ASSERT_NE (parameter, nullptr) << id;
        parameter->setValueNotifyingHost (normalisedValue);
    }

    void setChoice (const juce::String& id, int index)
    {
        auto* parameter = processor.parameters.getParameter (id);
        ASSERT_NE (parameter, nullptr) << id;
        parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) index));
    }

    // What the editor and the host do between blocks: parameter changes as the host automates
    // them, then the message loop's timers (sample release, reverb service, undo coalescing).
    void moveParameters (int count)
    {
        const auto& all = processor.getParameters();
        for (int i = 0; i < count; ++i)
            if (auto* p = all[random.nextInt (all.size())])
                p->setValueNotifyingHost (random.nextFloat());
    }

    static void runMessageLoop() { juce::MessageManager::getInstance()->runDispatchLoopUntil (1); }

    // Held notes, chords past the voice count, controllers, pitch bend and the sustain pedal over
    // blocks of awkward lengths, including ones the processor splits.
    void playPhrase (const char* stage, int blocks, bool withControllers = true)
    {
        static constexpr int blockSizes[] = { 512, 1, 37, 256, 1024, 500, 64, 3 * maxBlockSize };
        for (int b = 0; b < blocks; ++b)
        {
            const int size = blockSizes[b % (int) std::size (blockSizes)];
            if (b % 4 == 0)
                for (int n = 0; n < 12; ++n)
                    note (48 + random.nextInt (36), true, random.nextInt (size));
            if (b % 4 == 2)
                for (int n = 36; n < 96; n += 5)
                    note (n, false, random.nextInt (size));
            if (withControllers)
            {
                controller (1, random.nextInt (128), size / 2);
                controller (64, b % 8 < 4 ? 127 : 0);
                midi.addEvent (juce::MidiMessage::pitchWheel (1, random.nextInt (16384)), size - 1);
            }
            render (size, stage);
        }
    }

    // Arms learn on the message thread, lets the audio thread catch the controller and takes the
    // assignment back on the message thread, as the learn banner does.
    void learn (const char* parameterId, int cc)
    {
        auto& manager = processor.midiManager;

        // Notes alone while armed: the first controller is the one learned.
        ASSERT_GE (manager.beginLearn (parameterId), 0) << parameterId;
        playPhrase ("learn armed", 2, false);
        controller (cc, 64);
        render (256, "learn capture");

        juce::String learnedId;
        int learnedController = -1, learnedChannel = -1;
        ASSERT_TRUE (manager.pollLearned (learnedId, learnedController, learnedChannel)) << parameterId;
        EXPECT_EQ (learnedId, parameterId);
        EXPECT_EQ (learnedController, cc);
    }

    juce::File writeImpulseResponse (const juce::String& name, int numChannels, double seconds)
    {
        const auto file = quendral::test::TempHome::processHome().getChildFile (name);
        auto audio = quendral::test::makeSignal ({ quendral::test::Signal::noise, numChannels,
                                                   (int) (seconds * sampleRate), sampleRate, 0.0, 0.5f, 7 });
        for (int i = 0; i < audio.getNumSamples(); ++i)
            for (int ch = 0; ch < numChannels; ++ch)
                audio.setSample (ch, i,
                                 audio.getSample (ch, i) * std::exp (-6.0f * (float) i / (float) sampleRate));
        EXPECT_TRUE (
            quendral::test::writeAudioFile (file, audio, sampleRate, quendral::test::FileFormat::wav, 24)
                .wasOk());
        return file;
    }

    QuendralAudioProcessor processor;
    SteppedPlayHead head;
    juce::AudioBuffer<float> audio;
    juce::MidiBuffer midi;
    juce::Random random { 20240611 };
    juce::int64 samplePosition = 0;
    int blockNumber = 0, failedBlocks = 0, nonFiniteBlocks = 0;
};

TEST_F (RealtimeSafety, NotesParametersEnginesAndTransport)
{
    const int numModes = processor.parameters.getParameter ("layer1.engine.mode")->getNumSteps();
    processor.discoMode = true;

    for (int round = 0; round < 2; ++round)
        for (int mode = 0; mode < numModes; ++mode)
        {
            // The engine changes under held notes.
            setChoice ("layer1.engine.mode", mode);
            playPhrase ("engine switch", 8);

            for (int b = 0; b < 6; ++b)
            {
                moveParameters (40);
                processor.previewNoteRequested = b % 3 == 0;
                playPhrase ("parameter moves", 2);
                runMessageLoop();
            }

            // Stop, a jump back and a tempo change, as a host's transport makes them.
            head.position.setIsPlaying (false);
            playPhrase ("transport stopped", 3);
            head.position.setIsPlaying (true);
            head.position.setBpm (60.0 + random.nextInt (140));
            samplePosition = 0;
            playPhrase ("transport jump", 3);
        }

    EXPECT_EQ (failedBlocks, 0);
}

TEST_F (RealtimeSafety, SampleHandOverWhilePlaying)
{
    const int numModes = processor.parameters.getParameter ("layer1.engine.mode")->getNumSteps();
    const std::shared_ptr<const Quendral::SampleData> samples[] = {
        quendral::test::makeSineSample (330.0, 44100.0, 1.0, 1),
        quendral::test::makeSineSample (110.0, 96000.0, 3.0, 2),
        quendral::test::makeSineSample (440.0, 48000.0, 0.02, 1), // shorter than one block
        nullptr,
        quendral::test::makeSineSample (550.0, 22050.0, 0.5, 2),
    };

    for (int mode = 0; mode < numModes; ++mode)
    {
        setChoice ("layer1.engine.mode", mode);
        for (const auto& sample : samples)
        {
            processor.sampleSlot.setSample (sample);
            playPhrase ("sample hand-over", 6);
            runMessageLoop();
        }
    }
    processor.sampleSlot.releaseRetiredSamples();

    EXPECT_EQ (failedBlocks, 0);
}

TEST_F (RealtimeSafety, ImpulseResponseHandOverWhilePlaying)
{
    setChoice ("layer1.reverb.engine", 1);
    setParameter ("layer1.reverb.mix", 0.5f);

    const juce::File responses[] = { writeImpulseResponse ("room.wav", 2, 0.4),
                                     writeImpulseResponse ("mono.wav", 1, 0.2) };

    for (const auto& file : responses)
    {
        ASSERT_TRUE (processor.loadImpulseResponseFile (file, {}));

        // The convolution engine is built off the audio thread; blocks go on meanwhile.
        for (int b = 0; b < 400 && !processor.sampleSlot.isImpulseResponseReady(); ++b)
        {
            playPhrase ("impulse response loading", 1);
            runMessageLoop();
        }
        EXPECT_TRUE (processor.sampleSlot.isImpulseResponseReady()) << file.getFileName();
        playPhrase ("impulse response in use", 8);

        // Trim and CPU saver make the message thread rebuild the engine while it plays.
        setParameter ("layer1.reverb.cpuSaver", 1.0f);
        for (int b = 0; b < 20; ++b)
        {
            playPhrase ("impulse response rebuilt", 1);
            runMessageLoop();
        }
        setParameter ("layer1.reverb.cpuSaver", 0.0f);
    }

    processor.clearImpulseResponse();
    for (int b = 0; b < 20; ++b)
    {
        playPhrase ("impulse response cleared", 1);
        runMessageLoop();
    }

    EXPECT_EQ (failedBlocks, 0);
}

TEST_F (RealtimeSafety, MidiLearnCapturesWhilePlaying)
{
    const char* targets[] = { "layer1.filter.cutoff", "layer1.reverb.mix", "layer1.engine.mode" };
    for (int i = 0; i < (int) std::size (targets); ++i)
        learn (targets[i], 20 + i);

    // Cancelled learns leave nothing armed for the audio thread to catch.
    ASSERT_GE (processor.midiManager.beginLearn ("layer1.filter.resonance"), 0);
    playPhrase ("learn armed", 1, false);
    processor.midiManager.cancelLearn();
    controller (40, 1);
    playPhrase ("learn cancelled", 2);

    EXPECT_EQ (failedBlocks, 0);
}

// A learned controller reaches the host as automation through setValueNotifyingHost, as the
// host wrapper's own automation does on this thread. JUCE locks two listener lists in there, the
// parameter's and its value-tree adapter's; those alone are allowed, learned by notifying every
// parameter once. Whatever the listeners do is still checked.
TEST_F (RealtimeSafety, LearnedControllersMoveParametersWhilePlaying)
{
    const auto& all = processor.getParameters();
    const ScopedRealtimeGuard::MutexExemption listenerLocks (
        [&all]
        {
            for (auto* p : all)
                p->sendValueChangedMessageToListeners (p->getValue());
        });
    if (ScopedRealtimeGuard::isAvailable())
    {
        ASSERT_GE (listenerLocks.size(), all.size());
        ASSERT_LE (listenerLocks.size(), 2 * all.size())
            << "at most the two listener locks of each parameter";
    }

    const char* targets[] = { "layer1.filter.cutoff", "layer1.reverb.mix", "layer1.engine.mode" };
    for (int i = 0; i < (int) std::size (targets); ++i)
    {
        const int cc = 20 + i;
        learn (targets[i], cc);
        for (int b = 0; b < 16; ++b)
        {
            controller (cc, (b * 17) % 128);
            controller (cc, (b * 29) % 128, 100);
            playPhrase ("learned controller", 1);
        }
        runMessageLoop();
    }

    // A narrowed control range makes the controller relative.
    processor.midiManager.setControlRange ("layer1.filter.cutoff", 0.4f, 0.45f);
    for (int b = 0; b < 8; ++b)
    {
        controller (20, (b * 13) % 128);
        playPhrase ("relative controller", 1);
    }

    EXPECT_EQ (failedBlocks, 0);
}
// The editor open: about 190 widgets bound to parameters while the host automates parameters on
// its audio thread and a learned controller moves one. The blocks run on a thread of their own, as
// a host's are, so a binding that listened to parameters would post messages from there and be
// counted. The widgets still follow every move, from the message thread.
TEST_F (RealtimeSafety, BoundWidgetsStayOffTheAudioThread)
{
    const auto& all = processor.getParameters();
    // Learned before any widget exists, so the exemption covers the parameters' own listener locks
    // only. Each value moves away and back: the value-tree adapter calls its listeners only on a change.
    const ScopedRealtimeGuard::MutexExemption listenerLocks (
        [&all]
        {
            for (auto* p : all)
            {
                const float kept = p->getValue();
                for (const float v : { kept < 0.5f ? 1.0f : 0.0f, kept })
                {
                    p->setValue (v);
                    p->sendValueChangedMessageToListeners (v);
                }
            }
        });

    juce::Component editor;
    std::vector<std::unique_ptr<juce::Component>> widgets;
    std::vector<Quendral::LabeledSlider*> knobs;
    for (auto* p : all)
    {
        if ((int) widgets.size() == 190)
            break;
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        if (ranged == nullptr)
            continue;
        const auto id = ranged->getParameterID();
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (ranged))
            widgets.push_back (
                std::make_unique<Quendral::LabeledCombo> (processor.parameters, id, "C", choice->choices));
        else if (dynamic_cast<juce::AudioParameterBool*> (ranged) != nullptr)
            widgets.push_back (std::make_unique<Quendral::ParameterToggle> (processor.parameters, id, "T"));
        else
        {
            auto knob = std::make_unique<Quendral::LabeledSlider> (processor.parameters, id, "K");
            knob->setModulationDestination (&processor, (int) knobs.size() % 41);
            knobs.push_back (knob.get());
            widgets.push_back (std::move (knob));
        }
        editor.addAndMakeVisible (*widgets.back());
    }
    ASSERT_EQ (widgets.size(), 190u);
    ASSERT_GT (knobs.size(), 60u);

    learn ("layer1.filter.cutoff", 21);
    setParameter ("mod.slot1.enabled", 1.0f);
    setChoice ("mod.slot1.source", 1);
    setChoice ("mod.slot1.destination", 13);

    // Every bound parameter is automated in turn, eight per block.
    int nextAutomated = 0;
    const auto automate = [this, &all, &nextAutomated]
    {
        for (int i = 0; i < 8; ++i, nextAutomated = (nextAutomated + 1) % 190)
            all[nextAutomated]->setValueNotifyingHost (random.nextFloat());
    };

    for (int b = 0; b < 48; ++b)
    {
        controller (21, (b * 23) % 128);
        if (b % 4 == 0)
            note (48 + b % 24, true);
        std::thread audioThread ([this, &automate] { render (256, "bound widgets", automate); });
        audioThread.join();

        // The editor's side: the bindings' poll, the rings' ticks, the message loop.
        Quendral::ParameterBinding::pollAllBindings();
        for (auto* knob : knobs)
            knob->timerCallback();
        runMessageLoop();
    }

    // Every knob shows its parameter's current value.
    for (auto* knob : knobs)
    {
        auto* p = processor.parameters.getParameter (knob->getParameterId());
        EXPECT_NEAR (knob->slider.valueToProportionOfLength (knob->slider.getValue()), p->getValue(), 1.0e-3)
            << knob->getParameterId();
    }
    EXPECT_EQ (failedBlocks, 0);
}
} // namespace
