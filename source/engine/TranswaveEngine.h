#pragma once

#include "engine/PlaybackEngine.h"

#include <juce_core/juce_core.h>

namespace Quendral
{
// Plays the sample cut into single cycles of a chosen length as a wavetable at the note's
// pitch: a position picks the cycle, a scan rate travels through the cycles, a seam smooths
// the jump from a cycle's end back to its start. The morph decides how a voice passes from
// cycle to cycle: "Step" reads one cycle at a time, "Linear" blends neighbouring cycles and
// glides from period to period, "Spectral" plays band-limited tables that each voice
// resynthesises by FFT (TranswaveTables). Eight voices, all on the audio thread.
class TranswaveEngine final : public PlaybackEngine
{
public:
    static constexpr int numVoices = 8;

    // The cycles a voice reads: the current one and the neighbour it blends towards.
    struct CyclePair
    {
        double start = 0.0; // first source sample of the current cycle
        double length = 512.0;
        double nextStart = 0.0;
        double nextLength = 512.0; // always equal to length
        float blend = 0.0f;        // share of the neighbour, 0 .. 1

        bool operator== (const CyclePair& o) const noexcept
        {
            return start == o.start && length == o.length && nextStart == o.nextStart &&
                   nextLength == o.nextLength && blend == o.blend;
        }
        bool operator!= (const CyclePair& o) const noexcept { return !(*this == o); }

        bool hasDistinctNeighbour() const noexcept
        {
            return blend > 0.0f && (nextStart != start || nextLength != length);
        }
    };

    struct CycleSpectrum; // the analysis of one cycle, TranswaveTables.h

    TranswaveEngine();
    ~TranswaveEngine() override;

    void prepare (double sampleRate, int maximumBlockSize, int numChannels) override;
    void reset() override;
    void setSample (std::shared_ptr<const SampleData> sample) noexcept override;
    void process (juce::AudioBuffer<float>& output, const juce::MidiBuffer& midi,
                  const LayerParams& params) noexcept override;
    void processMidiOnly (const juce::MidiBuffer& midi, const LayerParams& params) noexcept override;
    float getPlayPosition() const noexcept override;

    // The cycles for a region [regionStart, regionEnd) at a voice's scan distance. Without the
    // playback loop the scan stops at the first or last cycle, and the distance that would
    // have run past it is taken back from scanOffset, so a turn of direction acts at once.
    static CyclePair selectCycles (double regionStart, double regionEnd, double& scanOffset,
                                   const LayerParams& params) noexcept;

    // One channel of the cycle (start, length) at phase t, linearly interpolated and clamped
    // to the frames 0 .. last. Inside the seam (the last `seam` of the period) the read fades
    // towards the material one cycle earlier, so that t = 1 lands on the cycle's first sample.
    static float readCycleSample (const float* data, double start, double length, double t, double seam,
                                  juce::int64 last) noexcept;

private:
    struct Voice;
    struct Impl;

    std::unique_ptr<Impl> impl;

    JUCE_DECLARE_NON_COPYABLE (TranswaveEngine)
};

//==============================================================================
inline float TranswaveEngine::readCycleSample (const float* data, double start, double length, double t,
                                               double seam, juce::int64 last) noexcept
{
    const auto lastIndex = (double) last;
    const auto at = [data, last, lastIndex] (double p) noexcept
    {
        p = p > 0.0 ? (p < lastIndex ? p : lastIndex) : 0.0; // NaN reads the first frame
        const auto i = (juce::int64) p;
        const auto a = data[i];
        return a + (data[i < last ? i + 1 : last] - a) * (float) (p - (double) i);
    };

    const double p = start + length * t;
    float value = at (p);

    if (seam > 0.0 && t > 1.0 - seam)
    {
        const double x = (t - (1.0 - seam)) / seam;
        const auto u = (float) (x < 1.0 ? x : 1.0);
        value += (at (p - length) - value) * (u * u * (3.0f - 2.0f * u));
    }

    return value;
}
} // namespace Quendral
