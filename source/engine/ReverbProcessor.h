#pragma once

#include "core/LayerParams.h"
#include "engine/ImpulseEngine.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>
#include <vector>

namespace Quendral
{
// The layer's reverb, the last effect of the chain: the framework's algorithmic reverb with
// five room models, or a convolution with an impulse response.
//
// Impulse responses cross threads as requests. The message thread publishes an immutable
// ImpulseRequest through an atomic shared pointer; each request owns the engine that its
// response is loaded into. Engines are read and started on the message thread, built on the
// framework's convolution loader and finished on the message thread (see ImpulseEngine); the
// audio thread takes a request at the start of a block and swaps it in once its engine is
// ready: fade out, muted while loading, a short hold, fade in. Every published request stays in
// a list of the message thread until nothing else holds it, so the audio thread never drops the
// last reference to a request, a file or an engine. The reverb's own timer on the message
// thread finishes loads, rebuilds the engine when trim or CPU saver change, and frees the
// requests that are no longer used.
//
// "Ready" is the audio thread's alone: the message thread numbers each load request, and the
// audio thread reports the number of the last request it settled and whether that one failed.
class ReverbProcessor
{
public:
    struct ImpulseRequest
    {
        juce::File file;
        bool stereo = true;
        bool longTail = false;
        float gain = 1.0f;          // level matching, 0.001 .. 8
        double lengthSeconds = 0.0; // 0 when no valid length was given
        bool clear = false;
        juce::uint32 generation = 0;           // the load request this one answers
        bool reload = false;                   // the same response again, with new trim or CPU-saver settings
        std::shared_ptr<ImpulseEngine> engine; // none for a clear
    };

    static constexpr double longTailSeconds = 15.0;

    ReverbProcessor();
    ~ReverbProcessor();

    // Not while process runs.
    void prepare (double sampleRate, int maxBlockSize, int numChannels);
    void reset();

    // Message thread. A request that cannot be loaded (missing, unreadable, longer than
    // ImpulseEngine::maxFileSeconds) returns the reason; it still replaces the response in use,
    // which then fades out and leaves the convolution empty, and is reported as failed.
    juce::Result requestImpulse (const juce::File& file, bool stereo, double lengthSeconds, float gain);
    void requestClear();
    // Message thread: the convolution backend of the requests that follow (see ImpulseEngine).
    void setConvolutionBackend (ImpulseEngine::Backend backend, bool synchronous = false);

    // Audio thread, every block: offline renders wait for the convolution's workers.
    void setNonRealtime (bool isNonRealtime) noexcept { nonRealtime = isNonRealtime; }

    // Message thread: what the timer does (finish loads, rebuild for changed settings, free
    // unused requests); direct calls are for places without a message loop.
    void service();
    juce::String getImpulseResponseError() const; // why the latest request failed, or empty
    size_t getNumRetainedRequests() const;

    // Audio thread, in place.
    void process (juce::AudioBuffer<float>& buffer, const LayerParams& params) noexcept;
    // Audio thread, in place of process while the layer skips its effects.
    void processIdle (const LayerParams& params) noexcept;

    // Any thread.
    int getImpulseResponseLength() const noexcept { return irLengthReadout.load (std::memory_order_relaxed); }
    bool isImpulseResponseActive() const noexcept { return impulseActive.load (std::memory_order_relaxed); }
    bool isImpulseResponseReady() const noexcept;   // the latest request has loaded (or was a clear)
    bool hasImpulseResponseFailed() const noexcept; // the latest request could not be loaded
    int getConvolutionHeadSize() const noexcept { return headSizeReadout.load (std::memory_order_relaxed); }

private:
    using Smoother = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;
    using RequestPtr = std::shared_ptr<const ImpulseRequest>;

    struct ServiceTimer : juce::Timer
    {
        explicit ServiceTimer (ReverbProcessor& r) : owner (r) {}
        void timerCallback() override { owner.service(); }
        ReverbProcessor& owner;
    };

    // The framework's queue takes one writer at a time. The message thread writes only inside
    // a QueueWriter scope, which waits out an engine reset of the audio thread; the audio thread
    // never waits, and leaves its reset to the next block while the message thread writes.
    struct QueueWriter
    {
        explicit QueueWriter (ReverbProcessor& r);
        ~QueueWriter();
        ReverbProcessor& owner;
    };

    bool tryResetEngine (ImpulseEngine& engine) noexcept;

    // Message thread.
    void publish (const RequestPtr& request);
    void startNextEngine();
    void reloadForChangedSettings();
    void releaseRetiredRequests();
    void updateTimer();
    bool isLoading() const;

    // Audio thread.
    void noteLoadSettings (const LayerParams& params) noexcept;
    void pickUpRequest (const LayerParams& params) noexcept;
    void beginImpulseSwap (const LayerParams& params) noexcept;
    void takeReadyEngines() noexcept;
    void clearImpulse() noexcept;
    void settle (juce::uint32 generation, bool failed) noexcept;
    void processAlgorithmic (juce::AudioBuffer<float>& buffer, const LayerParams& params) noexcept;
    void processConvolution (juce::AudioBuffer<float>& buffer, const LayerParams& params) noexcept;
    void mixConvolution (juce::AudioBuffer<float>& buffer, int start, int length, bool engineMayRun) noexcept;
    void advanceSwap (int numSamples) noexcept;
    bool convolutionAudible (const LayerParams& params) const noexcept;

    // Declared first so that it outlives every engine that shares it.
    juce::dsp::ConvolutionMessageQueue messageQueue { 12 };

    juce::Reverb algorithmicReverb;
    Smoother algorithmicMixSmoother;
    bool algorithmicIdle = false;

    // Message thread (and prepare), under serviceLock.
    juce::CriticalSection serviceLock;
    RequestPtr lastRequest;
    std::vector<RequestPtr> retiredRequests;
    ImpulseEngine* loadingEngine = nullptr;
    juce::dsp::ProcessSpec engineSpec { 44100.0, 512, 2 };
    ImpulseEngine::Backend backend = ImpulseEngine::Backend::zita;
    bool nonRealtime = false; // audio thread
    bool synchronousBackend = false;
    juce::String lastError;

    // Crosses threads.
    RequestPtr publishedRequest; // only through atomic shared-pointer store and exchange
    std::atomic<juce::uint32> requestedGeneration { 0 }; // written by the message thread
    std::atomic<juce::uint32> settledWord { 0 };         // audio thread: generation << 1 | failed
    std::atomic<int> loadSettingsWord { 0 };             // audio thread: trim, CPU saver, seen
    std::atomic<int> irLengthReadout { 0 };
    std::atomic<int> headSizeReadout { 0 };
    std::atomic<bool> impulseActive { false };
    std::atomic<bool> messageWriting { false }, audioWriting { false };

    // Audio thread.
    RequestPtr activeRequest;   // in use; its engine is ready
    RequestPtr pendingRequest;  // waiting for its engine, swap in progress
    RequestPtr pendingReload;   // same response with new settings, waiting for its engine
    RequestPtr outgoingRequest; // the response a reload replaces, during the crossfade
    bool convolutionNeedsReset = true;
    double sampleRate = 44100.0;
    int maxBlockSize = 512;
    float irGain = 1.0f;
    juce::AudioBuffer<float> dryBuffer, outgoingBuffer;
    Smoother mixSmoother, irGainSmoother, levelSmoother, swapFade, reloadFade;
    int swapState = 0; // 0 idle, 1 fading out, 2 loading, 3 holding
    int swapCounter = 0;

    ServiceTimer timer { *this };

    JUCE_DECLARE_NON_COPYABLE (ReverbProcessor)
};
} // namespace Quendral
