/*
 * Transforms the caller's frame in place by copying the input to scratch first, so one object
 * cannot serve two threads at once.
 */
#include "engine/RealFft.h"

#include <kiss_fftr.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace Quendral
{
RealFft::RealFft (int order) : size (1 << std::clamp (order, 1, 20)), scratch ((size_t) size + 2, 0.0f)
{
    forwardConfig = kiss_fftr_alloc (size, 0, nullptr, nullptr);
    inverseConfig = kiss_fftr_alloc (size, 1, nullptr, nullptr);
    if (forwardConfig == nullptr || inverseConfig == nullptr)
    {
        // A throwing constructor gets no destructor call, so whichever configuration was allocated
        // is released here.
        kiss_fftr_free (forwardConfig);
        kiss_fftr_free (inverseConfig);
        throw std::bad_alloc();
    }
}

RealFft::~RealFft()
{
    kiss_fftr_free (forwardConfig);
    kiss_fftr_free (inverseConfig);
}

void RealFft::forward (float* frame) noexcept
{
    std::memcpy (scratch.data(), frame, (size_t) size * sizeof (float));
    kiss_fftr ((kiss_fftr_cfg) forwardConfig, scratch.data(), (kiss_fft_cpx*) frame);
}

void RealFft::inverse (float* frame) noexcept
{
    std::memcpy (scratch.data(), frame, ((size_t) size + 2) * sizeof (float));
    kiss_fftri ((kiss_fftr_cfg) inverseConfig, (const kiss_fft_cpx*) scratch.data(), frame);

    // KissFFT leaves its inverse unscaled, so without this a forward and inverse pair would return
    // the input multiplied by N.
    const float scale = 1.0f / (float) size;
    for (int i = 0; i < size; ++i)
        frame[i] *= scale;
}
} // namespace Quendral
