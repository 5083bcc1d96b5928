#include "engine/ZitaConvolutionEngine.h"

#include <zita-convolver.h>

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace Quendral
{
namespace
{
void* doNothing (void*)
{
    return nullptr;
}

// The library waits until every worker thread has started, so a worker that could not be
// created (a real-time policy refused to a normal user) would hang it: ask the system first.
bool canStartFifoThread (int priority)
{
    pthread_attr_t attributes;
    sched_param parameters {};
    parameters.sched_priority = priority;
    pthread_attr_init (&attributes);
    pthread_attr_setschedpolicy (&attributes, SCHED_FIFO);
    pthread_attr_setschedparam (&attributes, &parameters);
    pthread_attr_setinheritsched (&attributes, PTHREAD_EXPLICIT_SCHED);

    pthread_t thread {};
    const bool started = pthread_create (&thread, &attributes, doNothing, nullptr) == 0;
    pthread_attr_destroy (&attributes);
    if (started)
        pthread_join (thread, nullptr);
    return started;
}

std::vector<juce::String> listThreads()
{
    std::vector<juce::String> ids;
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc/self/task"), false, "*",
                                                            juce::File::findDirectories))
        ids.push_back (entry.getFile().getFileName());
    return ids;
}

// The state letter of /proc/self/task/<id>/stat comes after the parenthesised name.
bool isRunnable (const juce::String& threadId)
{
    const auto stat = juce::File ("/proc/self/task/" + threadId + "/stat").loadFileAsString();
    const int close = stat.lastIndexOfChar (')');
    return close >= 0 && stat.substring (close + 1).trimStart().startsWithChar ('R');
}

// Starts the workers and waits, briefly, until each of them has gone to sleep on its first
// trigger. The library counts a worker as started as soon as its thread exists, but a worker
// takes its cycles only once it has run: a cycle that comes earlier is processed by the caller
// and plays that partition a period too soon.
int startWorkers (Convproc& engine, bool realtime)
{
    const auto before = listThreads();
    const int result = engine.start_process (realtime ? ZitaConvolutionEngine::workerPriority : 0,
                                             realtime ? SCHED_FIFO : SCHED_OTHER);
    if (result != 0)
        return result;

    std::vector<juce::String> workers;
    for (const auto& id : listThreads())
        if (std::find (before.begin(), before.end(), id) == before.end())
            workers.push_back (id);

    const auto deadline = juce::Time::getMillisecondCounter() + 1000;
    while (std::any_of (workers.begin(), workers.end(), isRunnable) &&
           juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::sleep (1);

    return 0;
}
} // namespace

ZitaConvolutionEngine::ZitaConvolutionEngine() = default;

ZitaConvolutionEngine::~ZitaConvolutionEngine()
{
    stop();
}

bool ZitaConvolutionEngine::workersRunRealtime()
{
    static const bool granted = canStartFifoThread (workerPriority);
    return granted;
}

juce::Result ZitaConvolutionEngine::build (const juce::AudioBuffer<float>& response, int numChannels,
                                           int headSize, bool runSynchronously)
{
    stop();

    const int length = response.getNumSamples();
    channels = juce::jlimit (1, 2, numChannels);
    quantum = headSize;
    fill = 0;
    synchronous = runSynchronously;
    lateCycles.store (0, std::memory_order_relaxed);

    if (length <= 0 || response.getNumChannels() <= 0)
        return juce::Result::fail ("The impulse response holds no audio.");
    if (quantum < Convproc::MINPART || quantum > Convproc::MAXPART || !juce::isPowerOfTwo (quantum))
        return juce::Result::fail ("Unsupported convolution head size: " + juce::String (quantum));

    inputQuantum.setSize (channels, quantum);
    outputQuantum.setSize (channels, quantum);
    inputQuantum.clear();
    outputQuantum.clear();

    auto engine = std::make_unique<Convproc>();
    // Late cycles (a loaded machine) cost a glitch, never the reverb: without LATE_CONTIN the
    // library stops itself after a few of them in a row.
    engine->set_options (Convproc::OPT_LATE_CONTIN | Convproc::OPT_VECTOR_MODE);

    const bool stereoResponse = response.getNumChannels() > 1 && channels > 1;
    const auto size = (uint32_t) length;

    try
    {
        // The quantum is the first partition, so the head runs in process() itself.
        if (engine->configure ((uint32_t) channels, (uint32_t) channels, size, (uint32_t) quantum,
                               (uint32_t) quantum, Convproc::MAXPART, channels > 1 ? 0.5f : 1.0f) != 0)
            return juce::Result::fail ("The convolution engine refused its configuration.");

        for (int ch = 0; ch < (stereoResponse ? channels : 1); ++ch)
            if (engine->impdata_create ((uint32_t) ch, (uint32_t) ch, 1,
                                        const_cast<float*> (response.getReadPointer (ch)), 0,
                                        (int32_t) size) != 0)
                return juce::Result::fail ("The convolution engine could not take the impulse response.");

        if (!stereoResponse && channels > 1 && engine->impdata_link (0, 0, 1, 1) != 0)
            return juce::Result::fail ("The convolution engine could not take the impulse response.");

        if (startWorkers (*engine, workersRunRealtime()) != 0)
            return juce::Result::fail ("The convolution engine's worker threads did not start.");
    }
    catch (...)
    {
        return juce::Result::fail ("The convolution engine ran out of memory.");
    }

    convproc = std::move (engine);
    running = true;
    dirty = false;
    phase.store (processing, std::memory_order_release);
    return juce::Result::ok();
}

void ZitaConvolutionEngine::stop()
{
    if (convproc == nullptr)
        return;

    if (running)
    {
        convproc->stop_process();
        while (!convproc->check_stop())
            juce::Thread::sleep (1);
    }

    convproc->cleanup();
    convproc.reset();
    running = false;
}

void ZitaConvolutionEngine::clear() noexcept
{
    // A restart already asked for clears everything; until then the message thread owns the
    // buffers.
    if (phase.load (std::memory_order_acquire) != processing)
        return;

    if (dirty)
    {
        phase.store (restartWanted, std::memory_order_release);
        return;
    }

    inputQuantum.clear();
    outputQuantum.clear();
    fill = 0;
}

bool ZitaConvolutionEngine::restartIfWanted()
{
    if (!running || phase.load (std::memory_order_acquire) != restartWanted)
        return false;

    convproc->stop_process();
    while (!convproc->check_stop())
        juce::Thread::sleep (1);

    if (convproc->reset() != 0 || startWorkers (*convproc, workersRunRealtime()) != 0)
    {
        running = false; // stays silent
        return false;
    }

    inputQuantum.clear();
    outputQuantum.clear();
    fill = 0;
    dirty = false;
    phase.store (processing, std::memory_order_release);
    return true;
}

// Invariant: fill samples of the current quantum have been taken in, and as many of the last
// cycle's output handed out; a cycle runs whenever the quantum is full.
void ZitaConvolutionEngine::process (juce::dsp::AudioBlock<float> block) noexcept
{
    if (!running || phase.load (std::memory_order_acquire) != processing)
    {
        block.clear();
        return;
    }

    dirty = true;
    const int numSamples = (int) block.getNumSamples();
    const int numChannels = juce::jmin ((int) block.getNumChannels(), channels);
    float* const* input = inputQuantum.getArrayOfWritePointers();
    float* const* output = outputQuantum.getArrayOfWritePointers();

    for (int pos = 0; pos < numSamples;)
    {
        const int take = juce::jmin (numSamples - pos, quantum - fill);

        for (int ch = 0; ch < numChannels; ++ch)
        {
            float* io = block.getChannelPointer ((size_t) ch) + pos;
            std::memcpy (input[ch] + fill, io, sizeof (float) * (size_t) take);
            std::memcpy (io, output[ch] + fill, sizeof (float) * (size_t) take);
        }
        for (int ch = numChannels; ch < channels; ++ch)
            std::memset (input[ch] + fill, 0, sizeof (float) * (size_t) take);

        fill += take;
        pos += take;

        if (fill == quantum)
        {
            for (int ch = 0; ch < channels; ++ch)
                std::memcpy (convproc->inpdata ((uint32_t) ch), input[ch], sizeof (float) * (size_t) quantum);

            if (convproc->process (synchronous || nonRealtime) != 0)
                lateCycles.fetch_add (1, std::memory_order_relaxed);

            for (int ch = 0; ch < channels; ++ch)
                std::memcpy (output[ch], convproc->outdata ((uint32_t) ch),
                             sizeof (float) * (size_t) quantum);
            fill = 0;
        }
    }
}
} // namespace Quendral
