#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace Quendral
{
// Cuts a host block into sub-blocks of at most maxSubBlock samples (the whole block when
// maxSubBlock <= 0) and calls render (subBlock, subBlockMidi, start) for each, in order. A block
// of 0 samples still gets one call, so MIDI passes and injected notes run. The sub-block
// buffer refers to the host's channels (no copy); its events are shifted to start at 0.
template <typename RenderFn>
void forEachSubBlock (juce::AudioBuffer<float>& block, const juce::MidiBuffer& blockMidi,
                      juce::MidiBuffer& scratch, int maxSubBlock, RenderFn&& render)
{
    const int n = block.getNumSamples();
    const int s = maxSubBlock > 0 ? maxSubBlock : n;
    const int step = juce::jmax (s, 1);

    for (int p = 0;; p += step)
    {
        const int length = juce::jmin (n - p, s);

        scratch.clear();
        for (const auto metadata : blockMidi)
            if (metadata.samplePosition >= p && metadata.samplePosition < p + length)
                scratch.addEvent (metadata.data, metadata.numBytes, metadata.samplePosition - p);

        juce::AudioBuffer<float> subBlock (block.getArrayOfWritePointers(), block.getNumChannels(), p,
                                           length);
        render (subBlock, scratch, p);

        if (p + step >= n)
            break;
    }
}
} // namespace Quendral
