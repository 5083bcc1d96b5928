#pragma once

#include <vector>

namespace Quendral
{
// A real FFT of one power-of-two size in the frame layout of juce::dsp::FFT's real-only
// transforms: forward turns N real samples into N/2 + 1 interleaved complex bins, inverse turns
// those bins back into N real samples scaled by 1 / N. Both work in place on a frame of at least
// N + 2 floats. Built on KissFFT's real transform, which runs an N/2-point complex FFT where
// the framework's portable fallback runs an N-point one. Construction allocates; the transforms
// do not.
class RealFft
{
public:
    explicit RealFft (int order);
    ~RealFft();

    int getSize() const noexcept { return size; }

    void forward (float* frame) noexcept;
    void inverse (float* frame) noexcept;

private:
    int size;
    void* forwardConfig = nullptr;
    void* inverseConfig = nullptr;
    std::vector<float> scratch;

    RealFft (const RealFft&) = delete;
    RealFft& operator= (const RealFft&) = delete;
};
} // namespace Quendral
