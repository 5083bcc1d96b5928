#include "core/LayerParams.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

namespace
{
// Just enough of a processor to own the real parameter state.
class StateHost final : public juce::AudioProcessor
{
public:
    StateHost() : state (*this, nullptr, "QUENDRAL_STATE", Quendral::ParameterLayout::createLayout()) {}

    const juce::String getName() const override { return "StateHost"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    juce::AudioProcessorValueTreeState state;
};

// The audio thread's snapshot, once per sub-block, from the cached values.
void layerParamsFromCachedSource (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    StateHost host;
    const Quendral::LayerParamSource source (host.state);

    for (auto _ : state)
    {
        auto params = Quendral::makeLayerParams (source);
        benchmark::DoNotOptimize (params);
    }
}

// The same snapshot looking every id up in the state, for comparison.
void layerParamsWithIdLookups (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    StateHost host;

    for (auto _ : state)
    {
        auto params = Quendral::makeLayerParams (host.state);
        benchmark::DoNotOptimize (params);
    }
}
} // namespace

BENCHMARK (layerParamsFromCachedSource);
BENCHMARK (layerParamsWithIdLookups);
