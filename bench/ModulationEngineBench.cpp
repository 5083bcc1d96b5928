/*
 * Times one ModulationEngine::process call per iteration with a heavily loaded set of modulation
 * parameters. busyModulation builds the parameters once; a first untimed call delivers a note and
 * a controller event, and the timed calls then pass empty MIDI to the same engine, so its state
 * runs on from block to block.
 */
#include "engine/ModulationEngine.h"

#include <benchmark/benchmark.h>

namespace
{
// Every source running and all 24 slots routed, LFO rate loops included.
Quendral::LayerParams busyModulation()
{
    Quendral::LayerParams params;
    auto& mod = params.modulation;

    for (int i = 0; i < 4; ++i)
    {
        auto& lfo = mod.lfos[(size_t) i];
        lfo.shape = 3 + i; // saw down, square, sample and hold, smooth random
        lfo.rate = 0.7f + (float) i;
        lfo.tempoSync = i % 2 == 1;
        lfo.fade = 0.5f;
        lfo.retrigger = true;
    }

    for (auto& wanderer : mod.wanderers)
        wanderer.rate = 3.0f;

    for (auto& sequencer : mod.sequencers)
    {
        sequencer.division = 0;
        sequencer.smooth = 0.2f;
        sequencer.autoPattern = true;
    }

    params.delayTempoSync = true;

    // Sources cycle through 1 to 13, and the step of 7 gives 24 different destinations within 1 to
    // 40. Slot index 5, for example, gets source 6, destination 36 and amount -0.3.
    for (int s = 0; s < 24; ++s)
        mod.slots[(size_t) s] = { true, 1 + s % 13, 1 + (s * 7) % 40, s % 2 == 0 ? 0.6f : -0.3f };

    // These two must follow the loop, which would otherwise overwrite them.
    mod.slots[0] = { true, 1, 29, 0.4f }; // LFO 1 and 2 drive each other's rate
    mod.slots[1] = { true, 2, 28, 0.4f };
    return params;
}

void modulationSubBlock (benchmark::State& state)
{
    constexpr double sampleRate = 48000.0;
    const int blockSize = (int) state.range (0);

    Quendral::ModulationEngine engine;
    engine.prepare (sampleRate);
    const auto params = busyModulation();
    Quendral::LayerParams modulated;

    juce::MidiBuffer held, none;
    held.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    held.addEvent (juce::MidiMessage::controllerEvent (1, 1, 80), 0);
    // No note-off is ever sent, so note 60 is still held throughout the timed loop.
    engine.process (modulated, params, held, 128.0, blockSize, true);

    for (auto _ : state)
    {
        engine.process (modulated, params, none, 128.0, blockSize, false);
        benchmark::DoNotOptimize (modulated);
        benchmark::ClobberMemory();
    }

    // Share of the block's real-time budget, in percent.
    const double budgetSeconds = blockSize / sampleRate;
    // The inverted rate is CPU time per iteration divided by one hundredth of the budget. At 512
    // samples the budget is about 10.67 ms, so a block taking 10.67 us reads 0.1.
    state.counters["budget%"] = benchmark::Counter (
        budgetSeconds / 100.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
} // namespace

BENCHMARK (modulationSubBlock)->Arg (32)->Arg (512);
