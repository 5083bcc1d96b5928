#pragma once

#include "engine/ZitaConvolutionEngine.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <memory>

namespace Quendral
{
// One convolution engine holding one impulse response. The message thread reads the file and
// starts the engine, the framework's convolution loader builds it, and the message thread
// finishes it; only then does the audio thread process with it. The zita backend is built
// whole on the message thread instead, and its wet signal lags by its head size (getLag). So the audio thread
// never installs, replaces or frees a framework engine, and the framework's engine hand-over (which destroys
// the old engine in place when its queue is full) never runs on the audio thread.
//
// Threads: construction, read, launch, poll, fail and destruction run on the message thread (or under
// the owner's lock); prepare runs while no process call runs; process and reset run on the
// audio thread and only once getState() has returned ready.
class ImpulseEngine
{
public:
    enum class State
    {
        waiting, // not started
        loading, // on the framework's loader
        ready,
        failed
    };

    enum class Backend
    {
        framework, // juce::dsp::Convolution, no lag
        zita       // zita-convolver, far cheaper, the wet signal lags by the head size
    };

    struct Source
    {
        juce::File file;
        bool stereo = true;
        bool longTail = false;    // head of 2048 samples instead of 256
        bool trim = true;         // leading and trailing samples below -80 dB removed
        bool cpuSaverCut = false; // only the first 8 s of the file
        Backend backend = Backend::zita;
        bool synchronous = false; // zita: wait for the workers (rendering faster than real time)
    };

    static constexpr int shortHeadSize = 256;
    static constexpr int longHeadSize = 2048;
    static constexpr double cpuSaverSeconds = 8.0;
    static constexpr double maxFileSeconds = 30.0;     // longer files are refused, never read
    static constexpr double loadTimeoutSeconds = 30.0; // a load still unfinished then has failed

    explicit ImpulseEngine (const Source& source);
    ~ImpulseEngine();

    // Opens the file's header: whether it could be loaded at all, without reading the audio.
    static juce::Result checkFile (const juce::File& file);

    // Message thread. read takes the file into memory (on failure the state is failed); launch
    // then hands it to the framework's loader. launch and poll write to the framework's queue.
    bool read (const juce::dsp::ProcessSpec& spec);
    void launch (juce::dsp::ConvolutionMessageQueue& queue);
    // Message thread, while loading: takes the loader's result, or fails after the time-out.
    void poll();
    void fail (const juce::String& reason);

    // Message thread: the zita backend's restart after a reset of the audio thread.
    void service();

    // While no process call runs: rebuilds the engine for a new rate or block size.
    void prepare (const juce::dsp::ProcessSpec& spec);

    State getState() const noexcept { return state.load (std::memory_order_acquire); }
    const Source& getSource() const noexcept { return source; }
    const juce::String& getError() const noexcept { return error; }
    int getHeadSize() const noexcept { return source.longTail ? longHeadSize : shortHeadSize; }

    // Audio thread, once ready. Processes up to the prepared block size and two channels. An
    // engine is handed over cleared; reset writes to the framework's queue.
    void process (juce::dsp::AudioBlock<float> block) noexcept;
    void setNonRealtime (bool isNonRealtime) noexcept;
    void reset() noexcept;
    int getSize() const noexcept { return irSize; }                              // at the prepared rate
    int getLag() const noexcept { return zita != nullptr ? zita->getLag() : 0; } // of the wet signal
    const ZitaConvolutionEngine* getZitaEngine() const noexcept { return zita.get(); }

private:
    void finish();
    bool buildZita();

    const Source source;
    std::unique_ptr<juce::dsp::Convolution> convolution;
    std::unique_ptr<ZitaConvolutionEngine> zita;
    juce::AudioBuffer<float> audio, probe; // audio: read, waiting for launch (zita: kept for prepare)
    juce::dsp::ProcessSpec spec { 44100.0, 512, 2 };
    double fileSampleRate = 0.0;
    int loadedFrames = 0;
    int expectedSize = 0;
    int irSize = 0;
    double loadStartMs = 0.0;
    juce::String error;
    std::atomic<State> state { State::waiting };

    JUCE_DECLARE_NON_COPYABLE (ImpulseEngine)
};
} // namespace Quendral
