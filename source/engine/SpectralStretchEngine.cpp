#include "engine/SpectralStretchEngine.h"

#include "core/LayerParams.h"
#include "engine/SampleData.h"
#include "engine/SpectralFrameProcessor.h"
#include "engine/SpscAudioRing.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>

#if JUCE_LINUX || JUCE_BSD
#include <cerrno>
#include <semaphore.h>
#include <time.h>
#else
#include <thread>
#endif

namespace Quendral
{
namespace
{
static_assert (std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
                   std::atomic<float>::is_always_lock_free && std::atomic<double>::is_always_lock_free &&
                   std::atomic<std::int64_t>::is_always_lock_free &&
                   std::atomic<std::uint64_t>::is_always_lock_free,
               "the audio thread relies on lock-free atomics");

double usableRate (double rate) noexcept
{
    return std::isfinite (rate) && rate > 0.0 ? rate : 44100.0;
}

float finiteOr (float value, float fallback) noexcept
{
    return std::isfinite (value) ? value : fallback;
}

// The per-sample envelope step of a ramp of the given seconds; 1 (instant) for anything
// shorter than a sample or not a number.
float envelopeStep (float seconds, double sampleRate) noexcept
{
    const double samples = (double) seconds * sampleRate;
    return samples > 1.0 && std::isfinite (samples) ? (float) (1.0 / samples) : 1.0f;
}

//==============================================================================
// A wake-up that the audio thread can post without a lock: a POSIX semaphore post is
// lock-free and async-signal-safe. Posts are not counted up beyond one, and a wait swallows
// every post that arrived meanwhile.
#if JUCE_LINUX || JUCE_BSD
class Wakeup
{
public:
    Wakeup() { sem_init (&semaphore, 0, 0); }
    ~Wakeup() { sem_destroy (&semaphore); }

    void post() noexcept
    {
        int value = 0;
        if (sem_getvalue (&semaphore, &value) == 0 && value > 0)
            return;
        sem_post (&semaphore);
    }

    void wait (int milliseconds) noexcept
    {
        timespec deadline {};
        clock_gettime (CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += milliseconds / 1000;
        deadline.tv_nsec += (long) (milliseconds % 1000) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L)
        {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }

        while (sem_clockwait (&semaphore, CLOCK_MONOTONIC, &deadline) != 0 && errno == EINTR)
        {
        }

        while (sem_trywait (&semaphore) == 0)
        {
        }
    }

private:
    sem_t semaphore;

    JUCE_DECLARE_NON_COPYABLE (Wakeup)
};
#else
// Elsewhere an atomic flag that the waiter polls in short slices.
class Wakeup
{
public:
    void post() noexcept { signalled.store (true, std::memory_order_release); }

    void wait (int milliseconds) noexcept
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (milliseconds);
        while (!signalled.exchange (false, std::memory_order_acquire) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (std::chrono::microseconds (250));
    }

private:
    std::atomic<bool> signalled { false };
};
#endif

//==============================================================================
// Hands the newest sample from the audio thread to the renderer without a lock: a triple
// buffer whose middle slot index travels through one atomic word with a fresh bit. The audio
// thread may drop an older, never taken sample here; the sound layer keeps every sample alive
// elsewhere, so that is never the last reference.
class SampleMailbox
{
public:
    // Audio thread.
    void publish (std::shared_ptr<const SampleData> sample) noexcept
    {
        slots[(size_t) back] = std::move (sample);
        back = middle.exchange (back | freshBit, std::memory_order_acq_rel) & indexMask;

        // A sample the renderer never took would otherwise stay in memory until the next
        // publish; letting go here is never the last reference.
        slots[(size_t) back].reset();
    }

    // Renderer thread: false when nothing new was published since the last take.
    bool take (std::shared_ptr<const SampleData>& sample) noexcept
    {
        if ((middle.load (std::memory_order_acquire) & freshBit) == 0)
            return false;

        front = middle.exchange (front, std::memory_order_acq_rel) & indexMask;
        sample = std::move (slots[(size_t) front]);
        slots[(size_t) front].reset();
        return true;
    }

private:
    static constexpr int freshBit = 4, indexMask = 3;

    std::array<std::shared_ptr<const SampleData>, 3> slots;
    int back = 0;  // audio thread only
    int front = 2; // renderer only
    std::atomic<int> middle { 1 };
};

//==============================================================================
class SpectralWorker final : public juce::Thread
{
public:
    // The render parameters, rewritten by the audio thread every block; a hop may combine
    // the values of two consecutive blocks.
    struct Params
    {
        std::atomic<float> start { 0.0f }, end { 1.0f }, stretch { 8.0f }, smear { 0.0f },
            phaseRandomness { 1.0f }, scanRate { 1.0f }, noteOffset { 0.0f }, reloop { 0.0f }, pitch { 0.0f };
        std::atomic<int> windowSize { 1 };
        std::atomic<bool> loop { true }, playbackLoop { true }, reverse { false }, freeze { false };

        SpectralFrameProcessor::Params snapshot() const noexcept
        {
            constexpr auto r = std::memory_order_relaxed;
            SpectralFrameProcessor::Params p;
            p.start = finiteOr (start.load (r), 0.0f);
            p.end = finiteOr (end.load (r), 1.0f);
            p.stretch = finiteOr (stretch.load (r), 8.0f);
            p.smear = finiteOr (smear.load (r), 0.0f);
            p.phaseRandomness = finiteOr (phaseRandomness.load (r), 1.0f);
            p.scanRate = finiteOr (scanRate.load (r), 1.0f);
            p.noteOffset = finiteOr (noteOffset.load (r), 0.0f);
            p.windowSize = windowSize.load (r);
            p.loop = loop.load (r);
            p.playbackLoop = playbackLoop.load (r);
            p.reloop = finiteOr (reloop.load (r), 0.0f);
            p.reverse = reverse.load (r);
            p.freeze = freeze.load (r);
            p.pitch = finiteOr (pitch.load (r), 0.0f);
            return p;
        }
    };

    SpectralWorker (SpscAudioRing& ringToFill, std::atomic<bool>& underrunFlag)
        : juce::Thread ("Quendral spectral renderer"), ring (ringToFill), underrun (underrunFlag)
    {
    }

    ~SpectralWorker() override
    {
        signalThreadShouldExit();
        wake.post();
        stopThread (3000);
    }

    // The audio thread's requests and state, all atomic.
    Params params;
    SampleMailbox mailbox;
    std::atomic<std::int64_t> sampleGeneration { 0 };
    std::atomic<std::int64_t> restartCount { 0 };
    std::atomic<std::int64_t> activations { 0 };   // counts the audio thread's switches of active to on
    std::atomic<std::int64_t> flushRequests { 0 }; // counts the requests above, each after its change
    std::atomic<std::int64_t> flushesDone { 0 };   // the last request the renderer has fully applied
    std::atomic<bool> active { false };
    std::atomic<double> sampleRate { 44100.0 };
    std::atomic<int> maxBlockSize { 0 };
    std::atomic<bool> fftStale { false };
    std::atomic<std::uint64_t> renderAhead { 16384 };
    std::atomic<std::uint64_t> wanted { 0 }; // what a waiting offline block still needs
    std::atomic<bool> consumerWaiting { false };
    std::atomic<bool> seedPending { false };
    std::atomic<juce::int64> seed { 0 };
    Wakeup wake;     // posted by the audio thread
    Wakeup hopReady; // posted by the renderer while an offline block waits

    // Touched by the renderer only once the thread runs; prepare sets it up before that.
    SpectralFrameProcessor frame;

    float getPlayPosition() const noexcept { return frame.getPlayPosition(); }

    void configureBeforeStart (double rate, int blockSize)
    {
        frame.configure (1, rate, blockSize);
        renderAhead.store (frame.getRenderAhead(), std::memory_order_relaxed);
    }

    void run() override
    {
        const juce::ScopedNoDenormals noDenormals;

#if JUCE_LINUX || JUCE_BSD
        // Linux keeps 15 characters of a thread name and refuses longer ones outright.
        juce::Thread::setCurrentThreadName (getThreadName().substring (0, 15));
#endif

        std::int64_t lastGeneration = -1, lastRestart = -1, lastActivation = -1;
        int lastWindow = -1;
        bool wasActive = false;

        while (!threadShouldExit())
        {
            // Loaded first: every change that the request covers is visible below. The ring is
            // flushed only where a change is applied, so hops rendered after an earlier
            // application of the same change are kept and a restart loses nothing.
            const auto flushRequest = flushRequests.load (std::memory_order_acquire);
            bool flush = false;

            if (seedPending.exchange (false, std::memory_order_acquire))
                frame.seedRandom (seed.load (std::memory_order_relaxed));

            const auto generation = sampleGeneration.load (std::memory_order_acquire);
            if (generation != lastGeneration)
            {
                std::shared_ptr<const SampleData> taken;
                if (mailbox.take (taken))
                {
                    frame.setSample (std::move (taken));
                    flush = true;
                }
                lastGeneration = generation;
            }

            const auto restart = restartCount.load (std::memory_order_acquire);
            const auto p = params.snapshot();
            if (restart != lastRestart)
            {
                frame.resetPosition (p);
                frame.clearAccumulators();
                flush = true;
                lastRestart = restart;
            }

            if (p.windowSize != lastWindow || fftStale.exchange (false, std::memory_order_acq_rel))
            {
                frame.configure (p.windowSize, sampleRate.load (std::memory_order_relaxed),
                                 maxBlockSize.load (std::memory_order_relaxed));
                renderAhead.store (frame.getRenderAhead(), std::memory_order_relaxed);
                frame.resetPosition (p);
                flush = true;
                lastWindow = p.windowSize;
            }

            const bool isActive = active.load (std::memory_order_acquire);
            const auto activation = activations.load (std::memory_order_acquire);
            if (isActive && (!wasActive || activation != lastActivation))
            {
                frame.clearAccumulators();
                flush = true;
            }
            wasActive = isActive;
            lastActivation = activation;

            if (flush)
                ring.flushFromProducer();

            flushesDone.store (flushRequest, std::memory_order_release);

            if (isActive)
            {
                const auto hop = (std::uint64_t) frame.getHopSize();
                const auto target =
                    std::max (frame.getRenderAhead(), wanted.load (std::memory_order_relaxed));
                if (frame.hasSample() && ring.freeSpace() >= hop && ring.producerContent() < target)
                {
                    frame.renderHop (p);
                    if (!ring.push (frame.getHopLeft(), frame.getHopRight(), frame.getHopSize()))
                        underrun.store (true, std::memory_order_relaxed);
                    if (consumerWaiting.load (std::memory_order_acquire))
                        hopReady.post();
                    continue;
                }
            }

            if (consumerWaiting.load (std::memory_order_acquire))
                hopReady.post();

            wake.wait (isActive ? 1 : 10);
        }
    }

private:
    SpscAudioRing& ring;
    std::atomic<bool>& underrun;

    JUCE_DECLARE_NON_COPYABLE (SpectralWorker)
};
} // namespace

//==============================================================================
struct alignas (64) SpectralStretchEngine::Impl
{
    SpscAudioRing ring;
    std::atomic<bool> underrun { false };
    std::atomic<bool> nonRealtime { false };
    SpectralWorker worker { ring, underrun };

    // Audio thread only.
    std::array<bool, 128> heldNotes {};
    double sampleRate = 44100.0;
    float level = 0.0f;
    bool noteHeld = false;
    bool sounding = false;
    int currentNote = 60;
    bool paramsSeen = false;
    float lastStart = 0.0f, lastEnd = 1.0f, lastReloop = 0.0f;
    bool lastFreeze = false;
    int declickCountdown = -1;
    int declickCountdownLate = -1;
    int declickRemaining = 0;
    int declickLength = 352;
    float declickOffsetLeft = 0.0f, declickOffsetRight = 0.0f;
    float lastOutputLeft = 0.0f, lastOutputRight = 0.0f;
    bool haveLastOutput = false;
    bool hasPlayableSample = false;
    std::int64_t flushesRequested = 0;    // the audio thread's copy of the worker's counter
    bool awaitingFirstAudio = false;      // since the last request, nothing has come from the ring
    std::int64_t startGraceRemaining = 0; // output samples for which a slow start is no underrun

    // Follows every change that voids what the ring holds (a restart, a new sample, the switch
    // to active): the ring reads as empty until the renderer has applied the change and
    // flushed, so nothing rendered before the change is played after it.
    void requestFlush() noexcept
    {
        flushesRequested = worker.flushRequests.fetch_add (1, std::memory_order_acq_rel) + 1;
        awaitingFirstAudio = true;
        startGraceRemaining = (std::int64_t) worker.renderAhead.load (std::memory_order_relaxed);
    }

    bool flushAcknowledged() const noexcept
    {
        return worker.flushesDone.load (std::memory_order_acquire) == flushesRequested;
    }

    std::uint64_t readySamples() const noexcept { return flushAcknowledged() ? ring.readable() : 0; }

    void restart() noexcept
    {
        worker.restartCount.fetch_add (1, std::memory_order_acq_rel);
        requestFlush();
        worker.wake.post();
    }

    void resetState() noexcept
    {
        heldNotes.fill (false);
        noteHeld = false;
        sounding = false;
        level = 0.0f;
        restart();
        paramsSeen = false;
        declickCountdown = declickCountdownLate = -1;
        declickRemaining = 0;
        declickOffsetLeft = declickOffsetRight = 0.0f;
        lastOutputLeft = lastOutputRight = 0.0f;
        haveLastOutput = false;
    }

    void handOver (const LayerParams& snapshot) noexcept
    {
        constexpr auto r = std::memory_order_relaxed;
        auto& p = worker.params;
        p.start.store (snapshot.sampleStart, r);
        p.end.store (snapshot.sampleEnd, r);
        p.stretch.store (snapshot.spectralStretch, r);
        p.smear.store (snapshot.spectralSmear, r);
        p.phaseRandomness.store (snapshot.spectralPhaseRandomness, r);
        p.scanRate.store (snapshot.spectralScanRate, r);
        p.windowSize.store (snapshot.spectralWindowSize, r);
        p.loop.store (snapshot.loop, r);
        p.playbackLoop.store (snapshot.playbackLoop, r);
        p.reloop.store (snapshot.reloop, r);
        p.reverse.store (snapshot.reverse, r);
        p.freeze.store (snapshot.spectralFreeze, r);
        p.pitch.store (snapshot.coarseTune + snapshot.fineTune / 100.0f, r);
    }

    // Returns whether a note-on arrived.
    bool handleMidi (const juce::MidiBuffer& midi) noexcept
    {
        bool noteOn = false;
        for (const auto event : midi)
        {
            const auto e = decodeEngineMidi (event);
            switch (e.kind)
            {
                case EngineMidiEvent::Kind::noteOn:
                    currentNote = e.note;
                    heldNotes[(size_t) e.note] = true;
                    noteHeld = true;
                    worker.params.noteOffset.store ((float) (e.note - 60), std::memory_order_relaxed);

                    // The restart empties the ring: fade what was sounding out from its last
                    // sample instead of cutting it off.
                    if (haveLastOutput)
                    {
                        declickCountdown = 0;
                        declickCountdownLate = -1;
                    }

                    restart();
                    noteOn = true;
                    break;

                case EngineMidiEvent::Kind::noteOff:
                    if (!heldNotes[(size_t) e.note])
                        break;

                    heldNotes[(size_t) e.note] = false;
                    if (e.note == currentNote)
                    {
                        noteHeld = false;
                        for (int n = 127; n >= 0; --n)
                        {
                            if (heldNotes[(size_t) n])
                            {
                                currentNote = n;
                                noteHeld = true;
                                worker.params.noteOffset.store ((float) (n - 60), std::memory_order_relaxed);
                                break;
                            }
                        }
                    }
                    break;

                case EngineMidiEvent::Kind::releaseAll:
                    heldNotes.fill (false);
                    noteHeld = false;
                    break;

                case EngineMidiEvent::Kind::ignored:
                    break;
            }
        }
        return noteOn;
    }

    void detectRegionChange (const LayerParams& snapshot) noexcept
    {
        if (!paramsSeen)
        {
            paramsSeen = true;
        }
        else if (std::abs (snapshot.sampleStart - lastStart) > 0.00005f ||
                 std::abs (snapshot.sampleEnd - lastEnd) > 0.00005f ||
                 std::abs (snapshot.reloop - lastReloop) > 0.0005f || snapshot.spectralFreeze != lastFreeze)
        {
            // The first point meets the end of what is already in the ring, the second the
            // end of the hop that the renderer may have started with the old values.
            const auto waiting = (int) std::min<std::uint64_t> (readySamples(), 1073741823);
            declickCountdown = waiting;
            declickCountdownLate = waiting + (512 << std::clamp (snapshot.spectralWindowSize, 0, 2));
        }

        lastStart = snapshot.sampleStart;
        lastEnd = snapshot.sampleEnd;
        lastReloop = snapshot.reloop;
        lastFreeze = snapshot.spectralFreeze;
    }

    // Envelope and declick over output samples [from, from + count); the input comes from the
    // ring when fromRing is set, else it is silence.
    void renderSamples (juce::AudioBuffer<float>& output, int from, int count, bool fromRing,
                        float attackStep, float releaseStep) noexcept
    {
        float* outLeft = output.getWritePointer (0);
        float* outRight = output.getNumChannels() > 1 ? output.getWritePointer (1) : nullptr;

        for (int i = 0; i < count; ++i)
        {
            float left = fromRing ? ring.leftAt ((std::uint64_t) i) : 0.0f;
            float right = fromRing ? ring.rightAt ((std::uint64_t) i) : 0.0f;

            level = noteHeld ? std::min (level + attackStep, 1.0f) : std::max (level - releaseStep, 0.0f);
            left *= level;
            right *= level;

            bool fire = false;
            for (auto* countdown : { &declickCountdown, &declickCountdownLate })
            {
                if (*countdown == 0)
                {
                    *countdown = -1;
                    fire = true;
                }
                else if (*countdown > 0)
                {
                    --*countdown;
                }
            }

            if (fire && haveLastOutput)
            {
                declickRemaining = declickLength;
                declickOffsetLeft = lastOutputLeft - left;
                declickOffsetRight = lastOutputRight - right;
            }

            if (declickRemaining > 0)
            {
                const float share = (float) declickRemaining / (float) std::max (declickLength, 1);
                left += declickOffsetLeft * share;
                right += declickOffsetRight * share;
                --declickRemaining;
            }

            lastOutputLeft = left;
            lastOutputRight = right;
            haveLastOutput = true;

            if (outRight != nullptr)
            {
                outLeft[from + i] += left;
                outRight[from + i] += right;
            }
            else
            {
                outLeft[from + i] += left + right;
            }
        }
    }

    // Offline only: whether the renderer can be expected to deliver at all.
    bool rendererCanDeliver() const noexcept { return hasPlayableSample && worker.isThreadRunning(); }

    // Offline only: waits a little for the renderer to push more; false once the block's
    // budget is spent.
    bool waitForRenderer (std::uint64_t needed, std::chrono::steady_clock::time_point deadline) noexcept
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;

        worker.wanted.store (std::min (needed, SpscAudioRing::capacity / 2), std::memory_order_relaxed);
        worker.consumerWaiting.store (true, std::memory_order_release);
        worker.wake.post();
        worker.hopReady.wait (2);
        return true;
    }
};

//==============================================================================
SpectralStretchEngine::SpectralStretchEngine() : impl (std::make_unique<Impl>()) {}

SpectralStretchEngine::~SpectralStretchEngine() = default;

void SpectralStretchEngine::prepare (double sampleRate, int maximumBlockSize, int)
{
    auto& s = *impl;
    s.sampleRate = usableRate (sampleRate);
    s.declickLength = std::max (32, (int) std::nearbyint (0.008 * s.sampleRate));

    s.worker.sampleRate.store (s.sampleRate, std::memory_order_relaxed);
    s.worker.maxBlockSize.store (std::max (maximumBlockSize, 0), std::memory_order_relaxed);

    if (!s.worker.isThreadRunning())
    {
        s.worker.configureBeforeStart (s.sampleRate, maximumBlockSize);
        s.worker.startThread (juce::Thread::Priority::high);
    }
    else
    {
        s.worker.fftStale.store (true, std::memory_order_release);
    }

    s.resetState();
}

void SpectralStretchEngine::reset()
{
    impl->resetState();
}

void SpectralStretchEngine::setSample (std::shared_ptr<const SampleData> sample) noexcept
{
    auto& s = *impl;
    s.hasPlayableSample = sample != nullptr && sample->lengthInSamples >= 1 &&
                          sample->buffer.getNumChannels() >= 1 && sample->buffer.getNumSamples() >= 1;
    s.worker.mailbox.publish (std::move (sample));
    s.worker.sampleGeneration.fetch_add (1, std::memory_order_acq_rel);
    s.requestFlush();
    s.worker.wake.post();
    s.resetState();
}

void SpectralStretchEngine::process (juce::AudioBuffer<float>& output, const juce::MidiBuffer& midi,
                                     const LayerParams& params) noexcept
{
    auto& s = *impl;

    s.detectRegionChange (params);
    s.handOver (params);
    const bool noteOn = s.handleMidi (midi);

    const bool gate = s.noteHeld || s.level > 0.0f;
    // Only this thread writes active. The switch is counted before it is stored, so that a
    // renderer that sees active on also sees the count and applies both in one pass.
    const bool wasActive = s.worker.active.load (std::memory_order_relaxed);
    if (gate && !wasActive)
        s.worker.activations.fetch_add (1, std::memory_order_release);
    s.worker.active.store (gate, std::memory_order_release);
    if (gate && !wasActive)
    {
        s.requestFlush();
        s.worker.wake.post();
    }

    if (!gate)
    {
        s.declickCountdown = s.declickCountdownLate = -1;
        s.declickRemaining = 0;
        s.haveLastOutput = false;
        s.sounding = false;
        return;
    }

    const int numSamples = output.getNumSamples();
    if (output.getNumChannels() < 1 || numSamples < 1)
    {
        s.sounding = s.noteHeld || s.level > 0.001f;
        return;
    }

    const auto attackStep = envelopeStep (params.attack, s.sampleRate);
    const auto releaseStep = envelopeStep (params.release, s.sampleRate);

    // A non-real-time render waits for the renderer, within a generous budget per block. The
    // block of a note-on stays silent either way: its restart has just emptied the ring, and a
    // hop that a quick renderer delivers meanwhile waits for the next block, so the note always
    // starts on a block boundary.
    const bool waitAllowed =
        s.nonRealtime.load (std::memory_order_relaxed) && !noteOn && s.rendererCanDeliver();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (2);

    // A block that begins while the first hop after a restart is awaited is the start of a note,
    // also when that hop arrives part-way through it.
    const bool startingUp = s.awaitingFirstAudio && s.startGraceRemaining > 0;

    int done = 0;
    while (done < numSamples && !noteOn)
    {
        if (s.flushAcknowledged())
        {
            s.ring.skipStale();
            const auto n =
                (int) std::min<std::uint64_t> (s.ring.readable(), (std::uint64_t) (numSamples - done));
            if (n > 0)
            {
                s.renderSamples (output, done, n, true, attackStep, releaseStep);
                s.ring.commitRead ((std::uint64_t) n);
                s.awaitingFirstAudio = false;
                done += n;
                continue;
            }
        }

        if (!waitAllowed || !s.waitForRenderer ((std::uint64_t) (numSamples - done), deadline))
            break;
    }

    if (waitAllowed)
    {
        s.worker.consumerWaiting.store (false, std::memory_order_relaxed);
        s.worker.wanted.store (0, std::memory_order_relaxed);
    }

    if (done < numSamples)
    {
        s.renderSamples (output, done, numSamples - done, false, attackStep, releaseStep);

        if (!startingUp)
            s.underrun.store (true, std::memory_order_relaxed);
    }

    if (s.awaitingFirstAudio)
        s.startGraceRemaining = std::max<std::int64_t> (0, s.startGraceRemaining - numSamples);

    s.sounding = s.noteHeld || s.level > 0.001f;
}

void SpectralStretchEngine::processMidiOnly (const juce::MidiBuffer& midi, const LayerParams& params) noexcept
{
    auto& s = *impl;
    s.handOver (params);
    s.handleMidi (midi);

    s.worker.active.store (false, std::memory_order_release);
    s.level = 0.0f;
    s.paramsSeen = false;
    s.declickCountdown = s.declickCountdownLate = -1;
    s.declickRemaining = 0;
    s.haveLastOutput = false;
    s.sounding = false;
}

float SpectralStretchEngine::getPlayPosition() const noexcept
{
    return impl->sounding ? impl->worker.getPlayPosition() : -1.0f;
}

float SpectralStretchEngine::getBufferFill() const noexcept
{
    const auto& s = *impl;
    if (!s.worker.active.load (std::memory_order_acquire))
        return 1.0f;

    // The renderer has not yet answered the last flush: whatever the ring holds is void.
    if (s.worker.flushesDone.load (std::memory_order_acquire) !=
        s.worker.flushRequests.load (std::memory_order_acquire))
        return 0.0f;

    const auto content = (double) s.ring.contentSnapshot();
    const auto target =
        (double) std::max<std::uint64_t> (s.worker.renderAhead.load (std::memory_order_relaxed), 1);
    return (float) std::clamp (content / target, 0.0, 1.0);
}

bool SpectralStretchEngine::takeUnderrun() noexcept
{
    return impl->underrun.exchange (false, std::memory_order_acq_rel);
}

void SpectralStretchEngine::setNonRealtime (bool isNonRealtime) noexcept
{
    impl->nonRealtime.store (isNonRealtime, std::memory_order_relaxed);
}

std::uint64_t SpectralStretchEngine::getReadySamples() const noexcept
{
    return impl->readySamples();
}

std::uint64_t SpectralStretchEngine::getRenderAhead() const noexcept
{
    return impl->worker.renderAhead.load (std::memory_order_relaxed);
}

void SpectralStretchEngine::seedRandom (juce::int64 seed) noexcept
{
    impl->worker.seed.store (seed, std::memory_order_relaxed);
    impl->worker.seedPending.store (true, std::memory_order_release);
}
} // namespace Quendral
