#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <memory>

class Convproc;

namespace Quendral
{
// A non-uniformly partitioned convolution on zita-convolver. The first partition (the head)
// runs on the calling thread; the larger ones run on the library's own worker threads.
//
// The library works in a fixed quantum, here the head size. The host's blocks of any length
// are gathered into it, so the wet signal lags the input by exactly one quantum:
// y[t] = (x * h)[t - getLag()]. The dry path is not touched.
//
// Threads: build, stop, restartIfWanted and destruction off the audio thread (they start and
// join the workers); process and clear on the audio thread, only after a successful build.
class ZitaConvolutionEngine
{
public:
    ZitaConvolutionEngine();
    ~ZitaConvolutionEngine();

    // The response is at the processing rate; mono responses feed every channel. Synchronous
    // engines wait for their workers in every cycle, for rendering faster than real time.
    juce::Result build (const juce::AudioBuffer<float>& response, int numChannels, int headSize,
                        bool synchronous);
    void stop();

    // Audio thread. Up to two channels, blocks of any length; no allocation, no lock.
    // Audio thread, before process: while the host renders faster than real time, each cycle
    // waits for the workers instead of playing their unfinished partitions.
    void setNonRealtime (bool isNonRealtime) noexcept { nonRealtime = isNonRealtime; }
    void process (juce::dsp::AudioBlock<float> block) noexcept;
    // The library cannot clear its partitions while its workers run, so a clear after any
    // processing asks for a restart and the wet signal is silent until restartIfWanted has run.
    void clear() noexcept;
    // Off the audio thread: performs a restart that clear asked for; true when it did.
    bool restartIfWanted();

    bool isRunning() const noexcept { return running; }
    int getLag() const noexcept { return quantum; }
    juce::uint64 getLateCycles() const noexcept { return lateCycles.load (std::memory_order_relaxed); }

    // How the workers run: SCHED_FIFO when the system grants it, else SCHED_OTHER.
    static bool workersRunRealtime();
    static constexpr int workerPriority = 40; // below the usual audio-thread priorities

private:
    std::unique_ptr<Convproc> convproc;
    juce::AudioBuffer<float> inputQuantum, outputQuantum;
    int quantum = 0;
    int fill = 0;
    int channels = 0;
    bool synchronous = false;
    bool nonRealtime = false; // audio thread
    bool running = false;
    bool dirty = false; // audio thread: processed since the last clear
    enum Phase
    {
        processing,
        restartWanted // the audio thread has let go until the message thread restarts
    };
    std::atomic<int> phase { processing };
    std::atomic<juce::uint64> lateCycles { 0 };

    JUCE_DECLARE_NON_COPYABLE (ZitaConvolutionEngine)
};
} // namespace Quendral
