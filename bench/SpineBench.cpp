/*
 * Times the whole processor's processBlock at 48 kHz with no MIDI events, reusing one buffer so
 * that each block's output is the next one's input.
 */
#include "core/QuendralAudioProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

namespace
{
// One sub-block of the processor's spine: parameter snapshot, gain ramp, declick and limiter.
void renderSubBlock (benchmark::State& state)
{
    // Must outlive the processor, hence declared first.
    const juce::ScopedJuceInitialiser_GUI juce;
    const int blockSize = (int) state.range (0);

    QuendralAudioProcessor processor;
    processor.prepareToPlay (48000.0, blockSize);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    // Items are frames, so the reported rate compares directly with 48000.
    state.SetItemsProcessed (state.iterations() * blockSize);
}
} // namespace

BENCHMARK (renderSubBlock)->Arg (32)->Arg (512);
