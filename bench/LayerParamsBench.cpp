#include "core/LayerParams.h"
#include "support/ParameterHost.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

namespace
{
// The audio thread's snapshot, once per sub-block, from the cached values.
void layerParamsFromCachedSource (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    quendral::test::ParameterHost host;
    const Quendral::LayerParamSource source (host.parameters);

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
    quendral::test::ParameterHost host;

    for (auto _ : state)
    {
        auto params = Quendral::makeLayerParams (host.parameters);
        benchmark::DoNotOptimize (params);
    }
}
} // namespace

BENCHMARK (layerParamsFromCachedSource);
BENCHMARK (layerParamsWithIdLookups);
