/*
 * Reverberates a buffer in place with either an algorithmic reverb or a convolution engine, and
 * exchanges impulse responses while audio runs. Under serviceLock, a request gets its own engine,
 * is handed over through publishedRequest, and is then loaded by startNextEngine and polled by
 * service. On the audio side, process and processIdle pick the request up, takeReadyEngines puts
 * its engine to use, and swapState steers the muting around the change. The retiredRequests list
 * holds a reference to each request until the audio side has let go, so that engines are freed
 * under the lock.
 */
#include "engine/ReverbProcessor.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace Quendral
{
namespace
{
// How a model bends the user's settings: size is scaled and then offset, damping is only offset,
// and processAlgorithmic clamps both results to 0 .. 1.
struct RoomModel
{
    float sizeScale, sizeOffset, dampingOffset;
};

RoomModel roomModel (int model) noexcept
{
    switch (model)
    {
        case 0:
            return { 0.45f, 0.0f, 0.15f }; // Room
        case 1:
            return { 0.78f, 0.0f, 0.05f }; // Hall
        case 2:
            return { 0.62f, 0.0f, -0.12f }; // Plate
        case 3:
            return { 0.95f, 0.18f, 0.08f }; // Cavern
        case 4:
            return { 1.0f, 0.18f, -0.18f }; // Void
        default:
            // Numbers above 4 keep the size offset of 0.18 but leave damping alone; negative
            // numbers change neither setting.
            return model > 4 ? RoomModel { 1.0f, 0.18f, 0.0f } : RoomModel { 1.0f, 0.0f, 0.0f };
    }
}

constexpr int voidModel = 4;
constexpr float freezeSize = 0.97f;
constexpr int convolutionEngine = 1;
// Generations have 31 bits because settle shifts them left by one to make room for the failure
// flag in bit 0.
constexpr juce::uint32 generationMask = 0x7fffffffu;

// loadSettingsWord bits
constexpr int trimBit = 1, cpuSaverBit = 2, seenBit = 4;

int rampSamples (double seconds, double rate)
{
    return (int) std::floor (seconds * rate);
}
} // namespace

ReverbProcessor::ReverbProcessor() = default;

ReverbProcessor::~ReverbProcessor()
{
    // Stopped before the members are destroyed, so that no further timer callback starts on them.
    timer.stopTimer();
}

//==============================================================================
void ReverbProcessor::prepare (double newSampleRate, int newMaxBlockSize, int numChannels)
{
    sampleRate = juce::jmax (1.0, newSampleRate);
    // At least 1, because processConvolution advances by this amount and a step of 0 would loop
    // forever.
    maxBlockSize = juce::jmax (1, newMaxBlockSize);
    numChannels = juce::jmax (1, numChannels);

    algorithmicReverb.setSampleRate (sampleRate);
    algorithmicMixSmoother.reset (rampSamples (0.05, sampleRate));
    algorithmicMixSmoother.setCurrentAndTargetValue (0.0f);
    algorithmicIdle = false;

    {
        const juce::ScopedLock lock (serviceLock);
        // Written under the lock because startNextEngine hands the same spec to engines that are
        // read later.
        engineSpec = { sampleRate, (juce::uint32) maxBlockSize, (juce::uint32) juce::jmin (numChannels, 2) };

        // Every engine the audio thread may use is in the list.
        for (auto& request : retiredRequests)
            if (request->engine != nullptr)
                request->engine->prepare (engineSpec);
    }

    dryBuffer.setSize (numChannels, maxBlockSize);
    outgoingBuffer.setSize (2, maxBlockSize);
    dryBuffer.clear();
    outgoingBuffer.clear();

    mixSmoother.reset (rampSamples (0.05, sampleRate));
    // The mix restarts at 0, which is fully dry, and the next block's target lets the wet signal
    // rise over 50 ms.
    mixSmoother.setCurrentAndTargetValue (0.0f);
    irGainSmoother.reset (rampSamples (0.08, sampleRate));
    irGainSmoother.setCurrentAndTargetValue (1.0f);
    levelSmoother.reset (rampSamples (0.05, sampleRate));
    levelSmoother.setCurrentAndTargetValue (1.0f);
    swapFade.reset (rampSamples (0.03, sampleRate));
    reloadFade.reset (rampSamples (0.05, sampleRate));
    reloadFade.setCurrentAndTargetValue (0.0f);
    outgoingRequest = nullptr;
    convolutionNeedsReset = true;

    // A swap under way stays muted until its engine is ready and then holds before fading in.
    swapCounter = 0;
    if (pendingRequest != nullptr)
    {
        // This also covers a swap caught during its fade-out: the old engine is dropped at once
        // and the new gain is remembered, as beginImpulseSwap would have done.
        activeRequest = nullptr;
        irGain = pendingRequest->gain;
        swapState = 2;
    }
    else if (swapState != 0 && activeRequest != nullptr)
        swapState = 3;
    else
        swapState = 0;
    // State 0 plays at full level at once; in the other states advanceSwap raises the fade when
    // the hold is over.
    swapFade.setCurrentAndTargetValue (swapState == 0 ? 1.0f : 0.0f);
}

void ReverbProcessor::reset()
{
    // The engine itself is cleared at the start of the next convolution block.
    algorithmicReverb.reset();
    outgoingRequest = nullptr;
    dryBuffer.clear();
    // Stays 0 only until the next process call, which stores the active engine's size again.
    irLengthReadout.store (0, std::memory_order_relaxed);
    convolutionNeedsReset = true;
}

//==============================================================================
juce::Result ReverbProcessor::requestImpulse (const juce::File& file, bool stereo, double lengthSeconds,
                                              float gain)
{
    const juce::ScopedLock lock (serviceLock);

    auto request = std::make_shared<ImpulseRequest>();
    request->file = file;
    request->stereo = stereo;
    // A NaN, infinite or negative length is stored as 0, so later comparisons work on a finite
    // number.
    request->lengthSeconds = std::isfinite (lengthSeconds) && lengthSeconds > 0.0 ? lengthSeconds : 0.0;
    request->longTail = std::isfinite (lengthSeconds) && lengthSeconds >= longTailSeconds;
    request->gain = std::isfinite (gain) ? juce::jlimit (0.001f, 8.0f, gain) : 1.0f;
    // Only this method writes the number, and it does so under the lock, so a relaxed load is
    // enough. After 0x7fffffff the count wraps to 0.
    request->generation = (requestedGeneration.load (std::memory_order_relaxed) + 1) & generationMask;

    const int settings = loadSettingsWord.load (std::memory_order_relaxed);
    const bool seen = (settings & seenBit) != 0;
    ImpulseEngine::Source source;
    source.file = file;
    source.stereo = stereo;
    source.longTail = request->longTail;
    // Until the first audio block has recorded the settings, trimming is assumed on and the CPU
    // saver cut off; reloadForChangedSettings corrects a wrong guess once the engine is ready.
    source.trim = seen ? (settings & trimBit) != 0 : true;
    source.cpuSaverCut =
        seen && (settings & cpuSaverBit) != 0 && request->lengthSeconds > ImpulseEngine::cpuSaverSeconds;
    source.backend = backend;
    source.synchronous = synchronousBackend;
    request->engine = std::make_shared<ImpulseEngine> (source);

    // A file that fails the check is still published: the audio side then clears the response in
    // use and settles this generation as failed.
    if (const auto check = ImpulseEngine::checkFile (file); check.failed())
        request->engine->fail (check.getErrorMessage());

    // Stored before publishing, so that isImpulseResponseReady is false from here until the audio
    // side settles this very number.
    requestedGeneration.store (request->generation, std::memory_order_release);
    publish (request);
    startNextEngine();
    updateTimer();

    // Reports only a failure known by now. A load still waiting or running returns ok, and its
    // failure shows up later through getImpulseResponseError and hasImpulseResponseFailed.
    if (request->engine->getState() == ImpulseEngine::State::failed)
        return juce::Result::fail (request->engine->getError());
    return juce::Result::ok();
}

void ReverbProcessor::requestClear()
{
    const juce::ScopedLock lock (serviceLock);

    auto request = std::make_shared<ImpulseRequest>();
    request->clear = true;
    // Reusing the latest number lets the audio side settle it as not failed, so after a clear
    // isImpulseResponseReady returns true although no response is loaded.
    request->generation = requestedGeneration.load (std::memory_order_relaxed);
    publish (request);
    startNextEngine();
    updateTimer();
}

// Affects engines made by later calls to requestImpulse; a reload copies the source of the engine
// it replaces and so keeps that engine's backend.
void ReverbProcessor::setConvolutionBackend (ImpulseEngine::Backend newBackend, bool synchronous)
{
    const juce::ScopedLock lock (serviceLock);
    backend = newBackend;
    synchronousBackend = synchronous;
}

ReverbProcessor::QueueWriter::QueueWriter (ReverbProcessor& r) : owner (r)
{
    // The flag goes up before the wait: a reset already under way is waited for, and a new one
    // finds the flag raised and gives up.
    owner.messageWriting.store (true);
    while (owner.audioWriting.load())
        std::this_thread::yield();
}

ReverbProcessor::QueueWriter::~QueueWriter()
{
    owner.messageWriting.store (false);
}

// Both flags are sequentially consistent: of two threads that raise their own flag and then
// read the other's, at least one sees the other's raised, so they never write together.
bool ReverbProcessor::tryResetEngine (ImpulseEngine& engine) noexcept
{
    // Does not wait for the message thread: while a QueueWriter exists it returns false with the
    // engine untouched, and processConvolution tries again in the next block.
    audioWriting.store (true);
    const bool free = !messageWriting.load();
    if (free)
        engine.reset();
    audioWriting.store (false);
    return free;
}

void ReverbProcessor::publish (const RequestPtr& request)
{
    // The list takes its reference before the audio thread can see the request, so the audio
    // thread's release is not the last one. A request still waiting to be picked up is simply
    // replaced.
    retiredRequests.push_back (request);
    lastRequest = request;
    std::atomic_store (&publishedRequest, request);
}

void ReverbProcessor::service()
{
    const juce::ScopedLock lock (serviceLock);

    if (loadingEngine != nullptr)
    {
        // Polling is kept apart from engine resets on the audio thread, as launching is in
        // startNextEngine.
        const QueueWriter writer (*this);
        loadingEngine->poll();
        if (loadingEngine->getState() != ImpulseEngine::State::loading)
            loadingEngine = nullptr;
    }

    for (auto& request : retiredRequests)
        if (request->engine != nullptr)
            request->engine->service();

    // Waiting requests go first: if one starts loading here, reloadForChangedSettings returns at
    // once and leaves the loader to it.
    startNextEngine();
    reloadForChangedSettings();
    releaseRetiredRequests();
    updateTimer();
}

bool ReverbProcessor::isLoading() const
{
    return loadingEngine != nullptr && loadingEngine->getState() == ImpulseEngine::State::loading;
}

// One load at a time: the framework's prepare runs whatever waits in the shared queue on the
// calling thread, so a second engine is started only once the loader has nothing of ours.
void ReverbProcessor::startNextEngine()
{
    if (isLoading())
        return;

    loadingEngine = nullptr;

    for (auto& request : retiredRequests)
    {
        auto* engine = request->engine.get();
        if (engine == nullptr || engine->getState() != ImpulseEngine::State::waiting)
            continue;

        // Only the newest request is worth loading. After requestClear the newest has no engine,
        // so every engine still waiting ends here.
        if (request != lastRequest)
        {
            engine->fail ("Superseded by a newer impulse response.");
            continue;
        }

        // The read happens before the QueueWriter exists, so the audio thread's resets are held
        // off only during the launch and not during the read.
        if (engine->read (engineSpec))
        {
            const QueueWriter writer (*this);
            engine->launch (messageQueue);
            loadingEngine = engine;
        }
    }
}

// The response in use is read again when "layer1.reverb.trim" or the CPU saver changed; the
// audio thread crossfades to the new engine without the swap.
void ReverbProcessor::reloadForChangedSettings()
{
    if (isLoading() || lastRequest == nullptr || lastRequest->clear)
        return;

    const auto& engine = *lastRequest->engine;
    // A request not yet picked up must not be overwritten by its own reload: pickUpRequest would
    // find neither a pending nor an active request of that generation and drop it.
    if (engine.getState() != ImpulseEngine::State::ready || std::atomic_load (&publishedRequest) != nullptr)
        return;

    const int settings = loadSettingsWord.load (std::memory_order_relaxed);
    if ((settings & seenBit) == 0)
        return;

    auto source = engine.getSource();
    const bool trim = (settings & trimBit) != 0;
    const bool cut =
        (settings & cpuSaverBit) != 0 && lastRequest->lengthSeconds > ImpulseEngine::cpuSaverSeconds;
    if (trim == source.trim && cut == source.cpuSaverCut)
        return;

    source.trim = trim;
    source.cpuSaverCut = cut;
    // The copy keeps the generation, by which pickUpRequest matches it to the response in use. The
    // requested number stays the same too, so a settled response still counts as ready.
    auto reload = std::make_shared<ImpulseRequest> (*lastRequest);
    reload->reload = true;
    reload->engine = std::make_shared<ImpulseEngine> (source);
    // The reload becomes lastRequest, so if its engine fails, the ready test above prevents
    // further attempts until a new request arrives.
    publish (reload);
    startNextEngine();
}

void ReverbProcessor::releaseRetiredRequests()
{
    // Only the list holds such a request: nothing else can reach it, so it is freed here.
    const auto unused = [this] (const RequestPtr& request)
    {
        // The newest request is also held by lastRequest and so stays. loadingEngine is a bare
        // pointer that adds no count, hence the separate test for the engine still being polled.
        return request.use_count() <= 1 &&
               (request->engine == nullptr || request->engine.get() != loadingEngine);
    };

    retiredRequests.erase (std::remove_if (retiredRequests.begin(), retiredRequests.end(), unused),
                           retiredRequests.end());
}

void ReverbProcessor::updateTimer()
{
    const bool engineBusy =
        isLoading() || std::any_of (retiredRequests.begin(), retiredRequests.end(),
                                    [] (const RequestPtr& r) {
                                        return r->engine != nullptr &&
                                               r->engine->getState() == ImpulseEngine::State::waiting;
                                    });
    const bool watching =
        retiredRequests.size() > 1 || (lastRequest != nullptr && lastRequest->engine != nullptr &&
                                       lastRequest->engine->getState() == ImpulseEngine::State::ready);

    // Every 10 ms while an engine loads or waits; every 100 ms while old requests await release or
    // a ready response may need a reload; otherwise stopped. An unchanged interval is left alone,
    // since startTimer would restart the countdown.
    const int interval = engineBusy ? 10 : (watching ? 100 : 0);
    if (interval == 0)
        timer.stopTimer();
    else if (timer.getTimerInterval() != interval)
        timer.startTimer (interval);
}

juce::String ReverbProcessor::getImpulseResponseError() const
{
    const juce::ScopedLock lock (serviceLock);

    // A failed reload is not reported, because the earlier response goes on sounding.
    if (lastRequest == nullptr || lastRequest->clear || lastRequest->reload)
        return {};

    const auto& engine = *lastRequest->engine;
    return engine.getState() == ImpulseEngine::State::failed ? engine.getError() : juce::String();
}

size_t ReverbProcessor::getNumRetainedRequests() const
{
    const juce::ScopedLock lock (serviceLock);
    return retiredRequests.size();
}

bool ReverbProcessor::isImpulseResponseReady() const noexcept
{
    // The upper bits must match the latest request: word 10 means generation 5 is ready, but once
    // 6 is requested, 10 >> 1 no longer matches and the answer is false.
    const auto settled = settledWord.load (std::memory_order_acquire);
    const auto requested = requestedGeneration.load (std::memory_order_acquire);
    return (settled >> 1) == (requested & generationMask) && (settled & 1u) == 0;
}

// While the latest request is unsettled, both this and isImpulseResponseReady return false, so
// neither is the opposite of the other.
bool ReverbProcessor::hasImpulseResponseFailed() const noexcept
{
    const auto settled = settledWord.load (std::memory_order_acquire);
    const auto requested = requestedGeneration.load (std::memory_order_acquire);
    return (settled >> 1) == (requested & generationMask) && (settled & 1u) != 0;
}

//==============================================================================
void ReverbProcessor::settle (juce::uint32 generation, bool failed) noexcept
{
    // Number and outcome share one word so that a reader gets a matching pair from a single load:
    // generation 5 is stored as 10 when ready and 11 when failed.
    settledWord.store (((generation & generationMask) << 1) | (failed ? 1u : 0u), std::memory_order_release);
}

void ReverbProcessor::noteLoadSettings (const LayerParams& params) noexcept
{
    // seenBit tells "both switches off" apart from "no block processed yet", which would otherwise
    // both read as 0.
    loadSettingsWord.store (seenBit | (params.reverbTrim ? trimBit : 0) |
                                (params.reverbCpuSaver ? cpuSaverBit : 0),
                            std::memory_order_relaxed);
}

bool ReverbProcessor::convolutionAudible (const LayerParams& params) const noexcept
{
    return params.reverbEnabled && params.reverbEngine == convolutionEngine;
}

void ReverbProcessor::pickUpRequest (const LayerParams& params) noexcept
{
    // The exchange leaves null behind, which reloadForChangedSettings takes as the sign that the
    // request has arrived.
    auto request = std::atomic_exchange (&publishedRequest, RequestPtr());
    if (request == nullptr)
        return;

    if (request->clear)
    {
        clearImpulse();
        settle (request->generation, false);
        return;
    }

    if (request->reload)
    {
        // A reload never interrupts the sound; one that failed leaves the response in use.
        if (request->engine->getState() == ImpulseEngine::State::failed)
            return;
        // A reload replaces the request of its own generation, whether still pending or already
        // active. If neither matches, a newer request has overtaken it and it is dropped.
        if (pendingRequest != nullptr && pendingRequest->generation == request->generation)
            pendingRequest = std::move (request);
        else if (activeRequest != nullptr && activeRequest->generation == request->generation)
            pendingReload = std::move (request);
        return;
    }

    pendingReload = nullptr;
    pendingRequest = std::move (request);

    if (impulseActive.load (std::memory_order_relaxed) && !convolutionNeedsReset &&
        convolutionAudible (params))
    {
        // The states run from 1 (old response fading out over 30 ms) to 2 (muted, waiting for the
        // engine), 3 (new engine held muted) and back to 0 (normal). A request that arrives when
        // the fade is already at 0 passes through state 1 within one convolution block.
        swapState = 1;
        swapFade.setTargetValue (0.0f);
    }
    else
    {
        beginImpulseSwap (params);
    }
}

void ReverbProcessor::beginImpulseSwap (const LayerParams& params) noexcept
{
    irGain = pendingRequest != nullptr ? pendingRequest->gain : 1.0f;
    // The gain may jump here because the swap fade is set to 0 below, so the step is not heard.
    irGainSmoother.setCurrentAndTargetValue (params.reverbNormalise ? irGain : 1.0f);
    irLengthReadout.store (0, std::memory_order_relaxed);
    headSizeReadout.store (0, std::memory_order_relaxed);
    impulseActive.store (true, std::memory_order_relaxed);
    activeRequest = nullptr;
    outgoingRequest = nullptr;
    pendingReload = nullptr;
    swapFade.setCurrentAndTargetValue (0.0f);
    swapState = 2;
    swapCounter = 0;
}

// In every kind of block: a waiting engine that has become ready is taken into use (the
// hold and fade-in follow in the blocks that run the convolution), one that failed leaves
// no response in use.
void ReverbProcessor::takeReadyEngines() noexcept
{
    if (swapState == 2 && pendingRequest != nullptr)
    {
        const auto state = pendingRequest->engine->getState();

        if (state == ImpulseEngine::State::ready)
        {
            activeRequest = std::move (pendingRequest);
            const auto& engine = *activeRequest->engine;
            irLengthReadout.store (engine.getSize(), std::memory_order_relaxed);
            headSizeReadout.store (engine.getHeadSize(), std::memory_order_relaxed);
            settle (activeRequest->generation, false);
            swapState = 3;
            swapCounter = 0;
        }
        else if (state == ImpulseEngine::State::failed)
        {
            // Copied first, since clearImpulse drops pendingRequest.
            const auto generation = pendingRequest->generation;
            clearImpulse();
            settle (generation, true);
        }
    }

    // One crossfade at a time: a further reload waits until the outgoing engine has been let go.
    if (pendingReload != nullptr && outgoingRequest == nullptr)
    {
        const auto state = pendingReload->engine->getState();

        if (state == ImpulseEngine::State::ready)
        {
            // Only an engine in normal play is crossfaded. During a swap's hold or after a pause
            // the wet signal is silent anyway, so the new engine simply takes its place.
            if (swapState == 0 && !convolutionNeedsReset && activeRequest != nullptr)
            {
                outgoingRequest = std::move (activeRequest);
                // The fade is the old engine's share of the wet signal, hence from 1 down to 0.
                reloadFade.setCurrentAndTargetValue (1.0f);
                reloadFade.setTargetValue (0.0f);
            }

            activeRequest = std::move (pendingReload);
            const auto& engine = *activeRequest->engine;
            irLengthReadout.store (engine.getSize(), std::memory_order_relaxed);
            headSizeReadout.store (engine.getHeadSize(), std::memory_order_relaxed);
        }
        else if (state == ImpulseEngine::State::failed)
        {
            pendingReload = nullptr;
        }
    }
}

// Ends any swap without a fade. With impulseActive false, processConvolution returns early and
// leaves the buffer as it came.
void ReverbProcessor::clearImpulse() noexcept
{
    activeRequest = nullptr;
    pendingRequest = nullptr;
    pendingReload = nullptr;
    outgoingRequest = nullptr;
    impulseActive.store (false, std::memory_order_relaxed);
    irLengthReadout.store (0, std::memory_order_relaxed);
    headSizeReadout.store (0, std::memory_order_relaxed);
    swapState = 0;
    swapFade.setCurrentAndTargetValue (1.0f);
}

//==============================================================================
void ReverbProcessor::process (juce::AudioBuffer<float>& buffer, const LayerParams& params) noexcept
{
    // The order lets a request whose engine is already ready be picked up and, if nothing has to
    // fade out, put to use in the same block.
    noteLoadSettings (params);
    pickUpRequest (params);
    takeReadyEngines();

    if (params.reverbEngine == convolutionEngine)
    {
        processConvolution (buffer, params);
    }
    else
    {
        processAlgorithmic (buffer, params);
        convolutionNeedsReset = true;
        outgoingRequest = nullptr;
        // The fade-out advances only in mixConvolution, so with the other engine selected it would
        // never finish; the swap moves on at once.
        if (swapState == 1)
        {
            beginImpulseSwap (params);
            takeReadyEngines();
        }
    }

    if (activeRequest == nullptr)
        irLengthReadout.store (0, std::memory_order_relaxed);
    else
        irLengthReadout.store (activeRequest->engine->getSize(), std::memory_order_relaxed);
}

// Keeps requests moving while no audio is rendered; without it, a new response would not settle
// until process ran again.
void ReverbProcessor::processIdle (const LayerParams& params) noexcept
{
    noteLoadSettings (params);
    pickUpRequest (params);

    // Nothing is heard, so there is nothing to fade.
    if (swapState == 1)
        beginImpulseSwap (params);

    takeReadyEngines();
    convolutionNeedsReset = true;
    outgoingRequest = nullptr;
}

//==============================================================================
void ReverbProcessor::processAlgorithmic (juce::AudioBuffer<float>& buffer,
                                          const LayerParams& params) noexcept
{
    const int n = buffer.getNumSamples();
    algorithmicMixSmoother.setTargetValue (params.reverbEnabled ? params.reverbMix : 0.0f);
    const float before = algorithmicMixSmoother.getCurrentValue();
    // The mix is taken once per block, at the value the ramp reaches by its end.
    algorithmicMixSmoother.skip (n);
    const float mix = algorithmicMixSmoother.getCurrentValue();

    if (before <= 0.0f && mix <= 0.0f)
    {
        // Cleared once on entering silence, so that an old tail does not return when the mix is
        // raised again.
        if (!algorithmicIdle)
            algorithmicReverb.reset();
        algorithmicIdle = true;
        return;
    }

    algorithmicIdle = false;

    const auto model = roomModel (params.reverbModel);
    juce::Reverb::Parameters p;
    // Cavern at size 0.9 gives 0.9 x 0.95 + 0.18 = 1.035, which is limited to 1.
    p.roomSize = juce::jlimit (0.0f, 1.0f, params.reverbSize * model.sizeScale + model.sizeOffset);
    p.damping = juce::jlimit (0.0f, 1.0f, params.reverbDamping + model.dampingOffset);
    p.wetLevel = mix * 0.5f;
    // juce::Reverb doubles the dry level, so the half restores 1 - mix: a mix of 0.25 sets 0.375
    // and is heard as a dry gain of 0.75.
    p.dryLevel = (1.0f - mix) * 0.5f;
    p.width = params.reverbWidth;
    p.freezeMode = params.reverbModel == voidModel && params.reverbSize > freezeSize ? 1.0f : 0.0f;
    algorithmicReverb.setParameters (p);

    if (n == 0 || buffer.getNumChannels() == 0)
        return;

    if (buffer.getNumChannels() == 1)
        algorithmicReverb.processMono (buffer.getWritePointer (0), n);
    else
        algorithmicReverb.processStereo (buffer.getWritePointer (0), buffer.getWritePointer (1), n);
}

//==============================================================================
void ReverbProcessor::processConvolution (juce::AudioBuffer<float>& buffer,
                                          const LayerParams& params) noexcept
{
    const int n = buffer.getNumSamples();
    const bool active = impulseActive.load (std::memory_order_relaxed);

    mixSmoother.setTargetValue (params.reverbEnabled && active ? params.reverbMix : 0.0f);
    irGainSmoother.setTargetValue (params.reverbNormalise ? irGain : 1.0f);
    // At -100 dB or below the level is exactly 0; -20 dB gives a gain of 0.1.
    levelSmoother.setTargetValue (
        params.reverbLevel > -100.0f ? juce::Decibels::decibelsToGain (params.reverbLevel, -1000.0f) : 0.0f);

    if (!active || !params.reverbEnabled)
    {
        if (swapState == 1)
        {
            beginImpulseSwap (params);
            takeReadyEngines();
        }
        // The ramps keep running although nothing is mixed, so they do not resume from stale
        // values when the reverb returns.
        mixSmoother.skip (n);
        irGainSmoother.skip (n);
        levelSmoother.skip (n);
        convolutionNeedsReset = true;
        outgoingRequest = nullptr;
        return;
    }

    // After a pause the engine starts from silence; while the message thread holds the queue
    // the wet signal waits a block rather than play the old state.
    if (convolutionNeedsReset)
        convolutionNeedsReset = activeRequest != nullptr && !tryResetEngine (*activeRequest->engine);

    // A block longer than prepared for is cut into pieces, because dryBuffer and outgoingBuffer
    // hold only maxBlockSize samples.
    for (int start = 0; start < n; start += maxBlockSize)
        mixConvolution (buffer, start, juce::jmin (maxBlockSize, n - start), !convolutionNeedsReset);

    advanceSwap (n);

    // The old response is let go only once its fade has reached 0; the test comes at the block's
    // end, after the mixing that advances the fade.
    if (swapState == 1 && !swapFade.isSmoothing())
    {
        beginImpulseSwap (params);
        takeReadyEngines();
    }
}

// out = cos (m pi/2) x dry + sin (m pi/2) x swap fade x matching gain x level x convolved,
// where a reload's crossfade blends the convolved signal of the old and the new engine.
void ReverbProcessor::mixConvolution (juce::AudioBuffer<float>& buffer, int start, int length,
                                      bool engineMayRun) noexcept
{
    const int numChannels = juce::jmin (buffer.getNumChannels(), dryBuffer.getNumChannels());
    const int wetChannels = juce::jmin (numChannels, 2);
    const bool inputClear = buffer.hasBeenCleared();

    for (int ch = 0; ch < numChannels; ++ch)
    {
        if (inputClear)
            dryBuffer.clear (ch, 0, length);
        else
            dryBuffer.copyFrom (ch, 0, buffer, ch, start, length);
    }

    auto* engine = activeRequest != nullptr && engineMayRun ? activeRequest->engine.get() : nullptr;
    auto* outgoing =
        engine != nullptr && outgoingRequest != nullptr ? outgoingRequest->engine.get() : nullptr;

    if (engine != nullptr)
    {
        engine->setNonRealtime (nonRealtime);
        if (outgoing != nullptr)
        {
            outgoing->setNonRealtime (nonRealtime);
            // The old engine gets its own copy of the dry input, because the new engine overwrites
            // the buffer in place.
            for (int ch = 0; ch < wetChannels; ++ch)
                outgoingBuffer.copyFrom (ch, 0, dryBuffer, ch, 0, length);
            outgoing->process (juce::dsp::AudioBlock<float> (outgoingBuffer)
                                   .getSubsetChannelBlock (0, (size_t) wetChannels)
                                   .getSubBlock (0, (size_t) length));
        }

        engine->process (juce::dsp::AudioBlock<float> (buffer)
                             .getSubsetChannelBlock (0, (size_t) wetChannels)
                             .getSubBlock ((size_t) start, (size_t) length));

        // Channels past the second are not convolved; clearing them removes the input, which the
        // loop below puts back at the dry gain only.
        for (int ch = wetChannels; ch < numChannels; ++ch)
            buffer.clear (ch, start, length);
    }
    else
    {
        for (int ch = 0; ch < numChannels; ++ch)
            buffer.clear (ch, start, length);
    }

    float* const* out = buffer.getArrayOfWritePointers();
    const float* const* dry = dryBuffer.getArrayOfReadPointers();
    const float* const* old = outgoingBuffer.getArrayOfReadPointers();
    const float halfPi = juce::MathConstants<float>::halfPi;

    for (int i = 0; i < length; ++i)
    {
        // At mix 0.5 the angle is a quarter of pi and both gains are about 0.707, so dry and wet
        // keep equal power.
        const float angle = juce::jlimit (0.0f, 1.0f, mixSmoother.getNextValue()) * halfPi;
        const float dryGain = std::cos (angle);
        const float wetGain = std::sin (angle) * swapFade.getNextValue() * irGainSmoother.getNextValue() *
                              levelSmoother.getNextValue();

        if (outgoing != nullptr)
        {
            const float x = reloadFade.getNextValue();
            for (int ch = 0; ch < wetChannels; ++ch)
            {
                // Both engines have processed the same input, so a linear blend suffices: halfway
                // through, x is 0.5 and each gives half of the wet signal.
                const float wet = out[ch][start + i] * (1.0f - x) + old[ch][i] * x;
                out[ch][start + i] = dryGain * dry[ch][i] + wetGain * wet;
            }
            for (int ch = wetChannels; ch < numChannels; ++ch)
                out[ch][start + i] = dryGain * dry[ch][i];
        }
        else
        {
            for (int ch = 0; ch < numChannels; ++ch)
                out[ch][start + i] = dryGain * dry[ch][i] + wetGain * out[ch][start + i];
        }
    }

    // Letting go here allows takeReadyEngines to accept the next reload; the list still holds the
    // request until service releases it.
    if (outgoing != nullptr && !reloadFade.isSmoothing())
        outgoingRequest = nullptr;
}

void ReverbProcessor::advanceSwap (int numSamples) noexcept
{
    if (swapState != 3)
        return;

    swapCounter += numSamples;
    // The hold is 60 ms, counted in whole blocks: at 48000 Hz it must exceed 2880 samples, so
    // blocks of 512 pass it at the sixth, with 3072, and the 30 ms fade-in starts with the next
    // block.
    if (swapCounter > (int) std::lround (0.06 * sampleRate))
    {
        swapState = 0;
        swapFade.setTargetValue (1.0f);
    }
}
} // namespace Quendral
