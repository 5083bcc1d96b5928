// The whole restore: QuendralAudioProcessor::setStateInformation on a living processor, as a host
// calls it when it opens a project, followed by the save a host makes next.
#include "FuzzSupport.h"

#include "core/QuendralAudioProcessor.h"
#include "core/StateBlockReader.h"

namespace
{
QuendralAudioProcessor* processor = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    quendral::fuzz::initialise();
    processor = new QuendralAudioProcessor();
    processor->prepareToPlay (48000.0, 512);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    processor->setStateInformation (data, (int) size);

    // A refused block changes nothing, so the save and the render below would only repeat the last.
    if (!Quendral::readCheckedValueTree (data, size, processor->parameters.state.getType()).isValid())
        return 0;

    // What it saves after any restore, it must read back.
    juce::MemoryBlock saved;
    processor->getStateInformation (saved);
    QUENDRAL_FUZZ_EXPECT (Quendral::readCheckedValueTree (saved.getData(), saved.getSize(),
                                                          processor->parameters.state.getType())
                              .isValid());

    // A block still renders: restored values reach the audio path.
    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    processor->processBlock (buffer, midi);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            QUENDRAL_FUZZ_EXPECT (std::isfinite (buffer.getSample (ch, i)));

    processor->undoManager.clearUndoHistory();
    quendral::fuzz::dispatchPendingMessages();
    return 0;
}
