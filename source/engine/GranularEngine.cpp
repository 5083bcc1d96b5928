#include "engine/GranularEngine.h"

#include "core/LayerParams.h"
#include "engine/PlaybackRegion.h"
#include "engine/SampleData.h"
#include "engine/SineTable.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace Quendral
{
namespace
{
constexpr float voiceGain = 0.32f;
constexpr float quarterPi = 0.7853982f;
constexpr float tailFloor = 1.0e-12f; // an inaudible steal tail is dropped before it turns denormal

double usableRate (double sampleRate) noexcept
{
    return std::isfinite (sampleRate) && sampleRate > 0.0 ? sampleRate : 44100.0;
}
} // namespace

struct GranularEngine::Grain
{
    bool active = false;
    double position = 0.0;
    double increment = 1.0;
    int age = 0;
    int length = 8;
    float gainLeft = 0.0f, gainRight = 0.0f;
    PlaybackRegion region;
    float phaseStep = 0.125f;
};

struct GranularEngine::Voice
{
    std::array<Grain, grainsPerVoice> grains;
    juce::Random random;
    bool active = false;
    bool releasing = false;
    int note = 60;
    float velocity = 1.0f;
    float envelope = 0.0f;
    float lastLeft = 0.0f, lastRight = 0.0f;
    double basePosition = 0.0;
    double spacingOffset = 0.0;
    double spawnCountdown = 0.0;
    bool scanEnded = false;
    juce::uint64 age = 0;

    void stopGrains() noexcept
    {
        for (auto& g : grains)
            g.active = false;
    }

    bool hasActiveGrain() const noexcept
    {
        return std::any_of (grains.begin(), grains.end(), [] (const Grain& g) { return g.active; });
    }

    void switchOff() noexcept
    {
        active = releasing = scanEnded = false;
        envelope = 0.0f;
        spawnCountdown = spacingOffset = 0.0;
        lastLeft = lastRight = 0.0f;
        stopGrains();
    }
};

struct GranularEngine::Impl
{
    std::array<Voice, numVoices> voices;
    std::shared_ptr<const SampleData> sample;
    double sampleRate = 44100.0;
    float stealTailLeft = 0.0f, stealTailRight = 0.0f;
    float stealTailDecay = 0.994f;
    juce::uint64 noteCounter = 0;
    float playPosition = -1.0f;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> reloopSmoother { 0.0f };
    bool reloopPrimed = false;
    juce::int64 lastRegionStart = 0, lastRegionEnd = 0;
    bool hasLastRegion = false;

    // What a block's grains need besides the voice.
    struct BlockContext
    {
        RegionBounds bounds;
        const LayerParams* params = nullptr;
        double sourceRate = 44100.0;
        double rateRatio = 1.0; // source samples per output sample at the sample's own pitch
        float reloop = 0.0f;
    };

    void resetVoices() noexcept
    {
        for (auto& v : voices)
            v.switchOff();
        playPosition = -1.0f;
        reloopPrimed = false;
        hasLastRegion = false;
    }

    bool anyActive() const noexcept
    {
        return std::any_of (voices.begin(), voices.end(), [] (const Voice& v) { return v.active; });
    }

    RegionBounds regionBounds (const LayerParams& params) const noexcept
    {
        const auto length = readableLength (sample.get());
        return length < 1 ? RegionBounds {} : markerBounds (length, params);
    }

    // Folds a start or base position into the region by whole loop spans, as a loop would.
    static double foldIntoRegion (double position, const BlockContext& c) noexcept
    {
        if (position >= (double) c.bounds.start && position < (double) c.bounds.end)
            return position;

        return makePlaybackRegion (c.bounds.start, c.bounds.end, true, c.sourceRate, c.reloop)
            .wrap (position);
    }

    void handleMidi (const juce::MidiBuffer& midi, const LayerParams& params) noexcept;
    void spawnGrain (Voice& v, const BlockContext& c) const noexcept;
    void render (juce::AudioBuffer<float>& output, const LayerParams& params) noexcept;
    void renderStealTailOnly (juce::AudioBuffer<float>& output) noexcept;
};

void GranularEngine::Impl::handleMidi (const juce::MidiBuffer& midi, const LayerParams& params) noexcept
{
    if (sample == nullptr)
        return;

    const auto bounds = regionBounds (params);
    const double position = params.grainPosition > 0.0f ? std::min ((double) params.grainPosition, 1.0) : 0.0;
    const double base = (double) bounds.start + (double) (bounds.end - bounds.start) * position;

    for (const auto event : midi)
    {
        const auto e = decodeEngineMidi (event);
        switch (e.kind)
        {
            case EngineMidiEvent::Kind::noteOn:
            {
                auto& v = voices[(size_t) chooseVoiceForNote (voices)];
                if (v.active)
                {
                    stealTailLeft += v.lastLeft;
                    stealTailRight += v.lastRight;
                }

                ++noteCounter;
                v.lastLeft = v.lastRight = 0.0f;
                v.velocity = (float) e.velocity / 127.0f;
                v.note = e.note;
                v.releasing = false;
                v.envelope = 0.0f;
                v.spawnCountdown = 0.0;
                v.spacingOffset = 0.0;
                v.stopGrains();
                v.basePosition = base;
                v.active = true;
                v.scanEnded = false;
                v.age = noteCounter;
                break;
            }

            case EngineMidiEvent::Kind::noteOff:
                for (auto& v : voices)
                    if (v.active && v.note == e.note)
                        v.releasing = true;
                break;

            case EngineMidiEvent::Kind::releaseAll:
                for (auto& v : voices)
                    if (v.active)
                        v.releasing = true;
                break;

            case EngineMidiEvent::Kind::ignored:
                break;
        }
    }
}

// The random numbers are drawn in a fixed order per grain: start jitter, pitch jitter, the
// reverse draw (not in spacing mode), pan.
void GranularEngine::Impl::spawnGrain (Voice& v, const BlockContext& c) const noexcept
{
    const auto slot =
        std::find_if (v.grains.begin(), v.grains.end(), [] (const Grain& g) { return !g.active; });
    if (slot == v.grains.end())
        return;

    const auto& params = *c.params;
    const auto start = c.bounds.start;
    const auto end = c.bounds.end;
    const auto span = end - start;

    const float j1 = v.random.nextFloat();
    if (!params.grainSpacingMode)
        v.spacingOffset = 0.0;

    const double offset = params.grainSpacingMode ? v.spacingOffset : 0.0;
    const float jitter = (2.0f * j1 - 1.0f) * params.grainPositionJitter * (float) span * 0.5f;
    double p = v.basePosition + offset + (double) jitter;

    if (params.playbackLoop)
        p = foldIntoRegion (p, c);
    else
        p = std::clamp (p, (double) start, (double) (end - 1));

    const float j2 = v.random.nextFloat();
    const double semitones = (double) (v.note - 60) + (double) params.coarseTune +
                             (double) params.fineTune / 100.0 +
                             (double) ((2.0f * j2 - 1.0f) * params.grainPitchJitter);
    const double ratio = std::exp2 (semitones / 12.0) * c.rateRatio;

    bool reversed = false;
    if (!params.grainSpacingMode)
        reversed = v.random.nextFloat() < params.grainReverseProbability;

    const float j4 = v.random.nextFloat();
    const float angle = ((2.0f * j4 - 1.0f) * params.grainStereoSpread + 1.0f) * quarterPi;

    const float lengthInSamples = std::nearbyint ((float) sampleRate * (params.grainSize * 0.001f));

    auto& g = *slot;
    g.increment = reversed != params.reverse ? -ratio : ratio;
    g.gainLeft = std::cos (angle);
    g.gainRight = std::sin (angle);
    g.length = lengthInSamples >= 8.0f ? (int) std::min (lengthInSamples, 1.0e9f) : 8;
    g.phaseStep = 1.0f / (float) g.length;
    g.age = 0;
    g.position = p;
    g.region = makePlaybackRegion (start, end, params.playbackLoop, c.sourceRate, c.reloop);
    g.active = true;

    if (params.grainSpacingMode && params.grainSpacing > 0.0f)
    {
        const double step = (double) params.grainSpacing * 0.001 * c.sourceRate;
        v.spacingOffset += params.reverse ? -step : step;

        const auto range = (double) span;
        if (params.playbackLoop && span > 1)
            v.spacingOffset = std::fmod (v.spacingOffset, range);
        else
            v.spacingOffset = std::clamp (v.spacingOffset, -range, range);
    }
}

// A stolen voice can leave a tail behind after every voice has ended; it is played out
// rather than frozen, so that it cannot come back as a step at the next note.
void GranularEngine::Impl::renderStealTailOnly (juce::AudioBuffer<float>& output) noexcept
{
    if (stealTailLeft == 0.0f && stealTailRight == 0.0f)
        return;

    float* left = output.getWritePointer (0);
    float* right = output.getNumChannels() > 1 ? output.getWritePointer (1) : nullptr;

    for (int j = 0, n = output.getNumSamples(); j < n; ++j)
    {
        if (right != nullptr)
        {
            left[j] += stealTailLeft;
            right[j] += stealTailRight;
        }
        else
        {
            left[j] += stealTailLeft + stealTailRight;
        }

        stealTailLeft *= stealTailDecay;
        stealTailRight *= stealTailDecay;
    }

    if (std::abs (stealTailLeft) < tailFloor && std::abs (stealTailRight) < tailFloor)
        stealTailLeft = stealTailRight = 0.0f;
}

// Invariant: a grain keeps the region it started with, so marker, loop and reloop changes
// reach only grains started afterwards; base positions are folded with the ramped reloop.
void GranularEngine::Impl::render (juce::AudioBuffer<float>& output, const LayerParams& params) noexcept
{
    const auto length = readableLength (sample.get());
    if (sample == nullptr || output.getNumChannels() == 0 || length < 1)
        return;

    const auto bounds = regionBounds (params);
    if (hasLastRegion && bounds.start != lastRegionStart &&
        std::abs ((bounds.end - bounds.start) - (lastRegionEnd - lastRegionStart)) <= 1)
    {
        // The markers were shifted together: held notes travel with the region.
        const auto shift = (double) (bounds.start - lastRegionStart);
        for (auto& v : voices)
            if (v.active)
                v.basePosition += shift;
    }

    lastRegionStart = bounds.start;
    lastRegionEnd = bounds.end;
    hasLastRegion = true;

    if (!reloopPrimed)
    {
        reloopSmoother.setCurrentAndTargetValue (params.reloop);
        reloopPrimed = true;
    }
    else
    {
        reloopSmoother.setTargetValue (params.reloop);
    }

    const int n = output.getNumSamples();
    if (!anyActive())
    {
        reloopSmoother.skip (n);
        playPosition = -1.0f;
        renderStealTailOnly (output);
        return;
    }

    const auto attackStep = (float) (1.0 / std::max ((double) params.attack * sampleRate, 1.0));
    const auto releaseStep = (float) (1.0 / std::max ((double) params.release * sampleRate, 1.0));
    const double spawnInterval = sampleRate / std::max ((double) params.grainDensity, 0.5);
    const double rateRatio = sample->sampleRate / sampleRate;
    const double scanStep = (double) params.grainScanRate * rateRatio * (params.reverse ? -1.0 : 1.0);

    BlockContext context;
    context.bounds = bounds;
    context.params = &params;
    context.sourceRate = sample->sampleRate;
    context.rateRatio = rateRatio;

    const auto regionStart = (double) bounds.start;
    const auto regionEnd = (double) bounds.end;

    const float* sourceLeft = sample->buffer.getReadPointer (0);
    const float* sourceRight =
        sample->buffer.getNumChannels() > 1 ? sample->buffer.getReadPointer (1) : nullptr;

    float* outLeft = output.getWritePointer (0);
    float* outRight = output.getNumChannels() > 1 ? output.getWritePointer (1) : nullptr;

    for (int j = 0; j < n; ++j)
    {
        context.reloop = reloopSmoother.getNextValue();
        float totalLeft = 0.0f, totalRight = 0.0f;

        for (auto& v : voices)
        {
            if (!v.active)
                continue;

            if (v.releasing)
                v.envelope = std::max (v.envelope - releaseStep, 0.0f);
            else
                v.envelope = std::min (v.envelope + attackStep, 1.0f);

            v.spawnCountdown -= 1.0;
            if (v.spawnCountdown <= 0.0 && !v.releasing && !v.scanEnded)
            {
                spawnGrain (v, context);
                v.spawnCountdown += (0.9 + 0.2 * v.random.nextDouble()) * spawnInterval;
            }

            if (!v.scanEnded)
            {
                v.basePosition += scanStep;
                if (params.playbackLoop)
                {
                    v.basePosition = foldIntoRegion (v.basePosition, context);
                }
                else if (v.basePosition < regionStart || v.basePosition >= regionEnd)
                {
                    v.basePosition = v.basePosition < regionStart ? regionStart : regionEnd - 1.0;
                    v.scanEnded = v.releasing = true;
                }
            }

            float sumLeft = 0.0f, sumRight = 0.0f;
            bool anyGrain = false;

            for (auto& g : v.grains)
            {
                if (!g.active)
                    continue;

                if (g.age >= g.length)
                {
                    g.active = false;
                    continue;
                }

                const float window = 0.5f - 0.5f * readSineTable ((float) g.age * g.phaseStep + 0.25f);
                const auto value =
                    readRegionFrame (sourceLeft, sourceRight, g.position, g.region, g.increment);

                ++g.age;
                g.position += g.increment;
                sumLeft += window * value.left * g.gainLeft;
                sumRight += window * value.right * g.gainRight;

                if (g.region.looping)
                    g.position = g.region.wrap (g.position);
                else if (g.position < (double) g.region.start || g.position >= (double) (g.region.end - 1))
                    g.active = false;

                anyGrain = anyGrain || g.active;
            }

            const float gain = v.envelope * v.velocity * voiceGain;
            v.lastLeft = gain * sumLeft;
            v.lastRight = gain * sumRight;
            totalLeft += v.lastLeft;
            totalRight += v.lastRight;

            // A grain that has just played its last sample is switched off only at the next
            // one, so it still counts here.
            if (v.releasing && v.envelope <= 0.0f && !anyGrain)
                v.switchOff();
        }

        if (outRight != nullptr)
        {
            outLeft[j] += stealTailLeft + totalLeft;
            outRight[j] += stealTailRight + totalRight;
        }
        else
        {
            outLeft[j] += (stealTailLeft + totalLeft) + (stealTailRight + totalRight);
        }

        stealTailLeft *= stealTailDecay;
        stealTailRight *= stealTailDecay;
    }

    if (std::abs (stealTailLeft) < tailFloor && std::abs (stealTailRight) < tailFloor)
        stealTailLeft = stealTailRight = 0.0f;

    const Voice* newest = nullptr;
    for (const auto& v : voices)
        if (v.active && (newest == nullptr || v.age > newest->age))
            newest = &v;

    if (newest == nullptr || length < 2)
        playPosition = -1.0f;
    else
        playPosition = (float) std::clamp (newest->basePosition / (double) (length - 1), 0.0, 1.0);
}

//==============================================================================
GranularEngine::GranularEngine() : impl (std::make_unique<Impl>()) {}

GranularEngine::~GranularEngine() = default;

void GranularEngine::prepare (double sampleRate, int, int)
{
    impl->sampleRate = usableRate (sampleRate);
    impl->stealTailDecay = (float) std::exp (-1.0 / (std::max (impl->sampleRate, 1.0) * 0.004));
    impl->stealTailLeft = impl->stealTailRight = 0.0f;
    impl->reloopSmoother.reset ((int) std::floor (0.06 * impl->sampleRate));
    impl->reloopSmoother.setCurrentAndTargetValue (0.0f);
    impl->resetVoices();
}

void GranularEngine::reset()
{
    impl->resetVoices();
}

void GranularEngine::setSample (std::shared_ptr<const SampleData> sample) noexcept
{
    impl->sample = std::move (sample);
    impl->resetVoices();
}

void GranularEngine::process (juce::AudioBuffer<float>& output, const juce::MidiBuffer& midi,
                              const LayerParams& params) noexcept
{
    impl->handleMidi (midi, params);
    impl->render (output, params);
}

// Held voices keep their base position; when heard again they spawn at once and fade in with
// the attack. Nothing of the silenced output may linger: no last output, no steal tail.
void GranularEngine::processMidiOnly (const juce::MidiBuffer& midi, const LayerParams& params) noexcept
{
    impl->handleMidi (midi, params);

    for (auto& v : impl->voices)
    {
        if (!v.active)
            continue;

        if (v.releasing)
        {
            v.switchOff();
            continue;
        }

        v.envelope = 0.0f;
        v.spawnCountdown = 0.0;
        v.lastLeft = v.lastRight = 0.0f;
        v.stopGrains();
    }

    impl->stealTailLeft = impl->stealTailRight = 0.0f;
    impl->playPosition = -1.0f;
}

float GranularEngine::getPlayPosition() const noexcept
{
    return impl->playPosition;
}

void GranularEngine::seedRandom (juce::int64 seed)
{
    for (size_t i = 0; i < impl->voices.size(); ++i)
        impl->voices[i].random.setSeed (seed + (juce::int64) i);
}
} // namespace Quendral
