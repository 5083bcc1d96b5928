/*
 * Drives the processor the way a host does and checks what comes back, from fixed answers and
 * latency to rendered audio, editor size and saved state. No test loads a sample, so rendered
 * audio is expected to be exact silence. The rendering tests also count heap use around
 * processBlock, because an audio thread must not wait for the allocator. Each test builds its own
 * processors, and helpers such as the play head have to be detached before they go out of scope.
 */
#include "core/QuendralAudioProcessor.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

namespace
{
// An empty position stands for a host that reports none. The member holds a copy, so a test
// assigns it again after changing its own PositionInfo.
struct FakePlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> position;
    juce::Optional<PositionInfo> getPosition() const override { return position; }
};

struct ChangeCounter : juce::ChangeListener
{
    int count = 0;
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
};

// A NaN would lose the comparison and go unnoticed in a plain maximum, so a non-finite sample
// counts as infinity, which no later sample lowers.
float largestMagnitude (const juce::AudioBuffer<float>& b)
{
    float largest = 0.0f;
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
            largest = std::isfinite (b.getSample (ch, i))
                          ? juce::jmax (largest, std::abs (b.getSample (ch, i)))
                          : std::numeric_limits<float>::infinity();
    return largest;
}

TEST (QuendralAudioProcessor, IdentityAndFixedAnswers)
{
    QuendralAudioProcessor p;
    EXPECT_EQ (p.getName(), "Quendral");
    EXPECT_DOUBLE_EQ (p.getTailLengthSeconds(), 30.0);
    EXPECT_TRUE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "Init");
    EXPECT_EQ (p.getParameters().size(), 281);
    EXPECT_EQ (p.getCurrentPresetName(), "Init");
    EXPECT_EQ (p.getImpulseResponseDisplayName(), "No IR loaded");
    EXPECT_EQ (p.editorWidth, 1120);
    EXPECT_EQ (p.editorHeight, 850);
    EXPECT_DOUBLE_EQ (p.bpm.load(), 120.0);
    EXPECT_FALSE (p.undo());
    EXPECT_FALSE (p.redo());
}

TEST (QuendralAudioProcessor, BusLayouts)
{
    QuendralAudioProcessor p;
    EXPECT_EQ (p.getTotalNumInputChannels(), 0);
    EXPECT_EQ (p.getTotalNumOutputChannels(), 2);

    juce::AudioProcessor::BusesLayout layout;
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    EXPECT_TRUE (p.isBusesLayoutSupported (layout));

    // A stereo output without any input is the one layout of the three that is accepted.
    auto mono = layout;
    mono.outputBuses.getReference (0) = juce::AudioChannelSet::mono();
    EXPECT_FALSE (p.isBusesLayoutSupported (mono));

    auto withInput = layout;
    withInput.inputBuses.add (juce::AudioChannelSet::stereo());
    EXPECT_FALSE (p.isBusesLayoutSupported (withInput));
}

TEST (QuendralAudioProcessor, LatencyIsTheLimiterLookahead)
{
    // All three are 1.5 ms in whole samples: 44100 x 0.0015 = 66.15 gives 66, 48000 gives 72 and
    // 96000 gives 144.
    const std::pair<double, int> cases[] = { { 44100.0, 66 }, { 48000.0, 72 }, { 96000.0, 144 } };
    for (const auto& [rate, latency] : cases)
    {
        QuendralAudioProcessor p;
        p.prepareToPlay (rate, 512);
        EXPECT_EQ (p.getLatencySamples(), latency) << rate;
    }
}

TEST (QuendralAudioProcessor, ProcessingRendersSilenceEmptiesHostMidiAndDoesNotAllocate)
{
    QuendralAudioProcessor p;
    FakePlayHead head;
    juce::AudioPlayHead::PositionInfo position;
    position.setIsPlaying (true);
    position.setBpm (133.0);
    head.position = position;
    p.setPlayHead (&head);
    p.prepareToPlay (48000.0, 256);
    p.discoMode = true;
    p.previewNoteRequested = true;

    // The blocks are longer than the 256 samples announced in prepareToPlay, so processing must
    // cope with more than it was told to expect.
    juce::AudioBuffer<float> buffer (2, 1000);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);

    for (int block = 0; block < 20; ++block)
    {
        // Old content of 0.7 would show up in the magnitude check if the processor left any of it
        // in the output.
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 0.7f,
                                               buffer.getNumSamples()); // host input
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 10);
        midi.addEvent (juce::MidiMessage::allNotesOff (1), 600);

        position.setTimeInSamples ((juce::int64) block * 1000);
        head.position = position;

        long allocations = 0;
        {
            // The counter covers processBlock alone. Its result is copied out and checked after
            // the scope, as the test macros may allocate themselves.
            const quendral::test::ScopedAllocationCounter counter;
            p.processBlock (buffer, midi);
            allocations = counter.allocations() + counter.frees();
        }

        EXPECT_EQ (allocations, 0) << block;
        EXPECT_TRUE (midi.isEmpty());
        EXPECT_EQ (largestMagnitude (buffer), 0.0f);
    }

    EXPECT_DOUBLE_EQ (p.bpm.load(), 133.0);
    // The play head is destroyed before the processor, being declared later, so the pointer must
    // be removed first.
    p.setPlayHead (nullptr);
}

TEST (QuendralAudioProcessor, BlocksBeforePrepareEmptyOrOversizeAreSafe)
{
    QuendralAudioProcessor p;
    juce::MidiBuffer midi;

    // 8192 is far above the 64 samples prepared below; 0 is an empty block, which must still use
    // up its MIDI event.
    const int lengths[] = { 0, 1, 512, 8192 };
    for (int length : lengths)
    {
        juce::AudioBuffer<float> buffer (2, length);
        buffer.clear();
        midi.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 80), 0);
        {
            const quendral::test::ScopedAllocationCounter counter;
            p.processBlock (buffer, midi);
            EXPECT_EQ (counter.allocations(), 0) << "before prepare, " << length;
        }
        EXPECT_TRUE (midi.isEmpty());
        EXPECT_EQ (largestMagnitude (buffer), 0.0f);
    }

    p.prepareToPlay (44100.0, 64);
    for (int length : lengths)
    {
        juce::AudioBuffer<float> buffer (2, length);
        buffer.clear();
        p.processBlock (buffer, midi);
        EXPECT_EQ (largestMagnitude (buffer), 0.0f) << length;
    }
}

TEST (QuendralAudioProcessor, StatusTextIsStoredAndBroadcast)
{
    QuendralAudioProcessor p;
    ChangeCounter listener;
    p.addChangeListener (&listener);

    p.setStatusText ("Loading convolution IR: Hall");
    // With nothing pending the reverb reports ready, so the text reads as loaded.
    EXPECT_EQ (p.getStatusText(), "Loaded convolution IR: Hall");
    p.setStatusText ("Sample loaded");
    EXPECT_EQ (p.getStatusText(), "Sample loaded");

    for (int i = 0; i < 50 && listener.count == 0; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    // Change messages arrive later through the message loop and can be merged, so two texts may
    // give one callback.
    EXPECT_GE (listener.count, 1);
    p.removeChangeListener (&listener);
}

TEST (QuendralAudioProcessor, EditorSizeIsClamped)
{
    QuendralAudioProcessor p;
    const struct
    {
        // Width is held to 980..3200 and height to 750..2160, each on its own.
        int w, h, expectedW, expectedH;
    } cases[] = { { 1400, 900, 1400, 900 }, { 100, 100, 980, 750 }, { 9000, 9000, 3200, 2160 } };

    for (const auto& c : cases)
    {
        p.setEditorSize (c.w, c.h);
        EXPECT_EQ (p.editorWidth, c.expectedW);
        EXPECT_EQ (p.editorHeight, c.expectedH);
    }
}

TEST (QuendralAudioProcessor, EditorSizeFileWinsOverTheStoredSizeWhenUsable)
{
    const auto file = Quendral::ContentLibrary::editorSizeFile ("Quendral");
    file.getParentDirectory().createDirectory();

    QuendralAudioProcessor p;
    p.setEditorSize (1300, 800);
    p.saveEditorSize();
    EXPECT_EQ (file.loadFileAsString(), "1300,800\r\n");

    // The file is written with a comma, but an x between the numbers is read too.
    file.replaceWithText ("1400x900");
    p.restoreEditorSize();
    EXPECT_EQ (p.editorWidth, 1400);
    EXPECT_EQ (p.editorHeight, 900);

    file.replaceWithText ("garbage");
    // A size unlike the one in the earlier file shows that unreadable text leaves the current size
    // alone.
    p.setEditorSize (1200, 1000);
    p.restoreEditorSize();
    EXPECT_EQ (p.editorWidth, 1200);
    EXPECT_EQ (p.editorHeight, 1000);

    file.deleteFile();
}

TEST (QuendralAudioProcessor, ProcessorsShareOneThemeManagerWhileAnyShareIsHeld)
{
    // A weak pointer watches the manager without keeping it alive; a shared one here would hold it
    // past the two processors.
    std::weak_ptr<QuenTheme::Manager> first;
    {
        QuendralAudioProcessor a, b;
        EXPECT_EQ (a.theme, b.theme);
        ASSERT_NE (a.theme, nullptr);
        first = a.theme;
    }
    EXPECT_TRUE (first.expired());

    QuendralAudioProcessor c;
    EXPECT_NE (c.theme, nullptr);
    EXPECT_TRUE (first.expired());
}

TEST (QuendralAudioProcessor, StateRoundTripsParametersAndRefusesGarbage)
{
    QuendralAudioProcessor source;
    auto* gain = source.parameters.getParameter ("global.outputGain");
    ASSERT_NE (gain, nullptr);
    gain->setValueNotifyingHost (0.25f);

    juce::MemoryBlock block;
    source.getStateInformation (block);

    QuendralAudioProcessor target;
    // Called on the message thread, the restore takes effect before the call returns, so nothing
    // is pumped here.
    target.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_NEAR (target.parameters.getParameter ("global.outputGain")->getValue(), 0.25f, 1e-4f);

    // Random bytes and truncated blocks change nothing.
    const float before = target.parameters.getParameter ("global.outputGain")->getValue();
    juce::Random random (5);
    juce::MemoryBlock garbage (4096);
    random.fillBitsRandomly (garbage.getData(), garbage.getSize());
    target.setStateInformation (garbage.getData(), (int) garbage.getSize());
    target.setStateInformation (block.getData(), (int) block.getSize() / 2);
    EXPECT_EQ (target.parameters.getParameter ("global.outputGain")->getValue(), before);
}

TEST (QuendralAudioProcessor, CreatesAnEditor)
{
    QuendralAudioProcessor p;
    // createEditor passes ownership to the caller; declared after the processor, the editor is
    // destroyed before it.
    std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());
    EXPECT_NE (editor, nullptr);
}
} // namespace
