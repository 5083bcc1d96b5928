#pragma once

#include "core/QuendralAudioProcessor.h"
#include "editor/QuendralAudioProcessorEditor.h"
#include "support/GuiTestSupport.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <initializer_list>
#include <memory>
#include <thread>
#include <vector>
#include <time.h>

namespace quendral::bench
{
// Readies a benchmark that needs a display; false (the benchmark skipped) without one.
inline bool displayReady (benchmark::State& state)
{
    quendral::test::installXErrorHandlers();
    if (quendral::test::hasDisplay())
        return true;
    state.SkipWithError ("no display");
    return false;
}

// The processor's editor at the default size in a window of its own on the display, as a host shows it.
inline std::unique_ptr<QuendralAudioProcessorEditor> openEditorWindow (QuendralAudioProcessor& processor)
{
    std::unique_ptr<QuendralAudioProcessorEditor> editor (
        dynamic_cast<QuendralAudioProcessorEditor*> (processor.createEditor()));
    editor->setSize (1120, 850);
    editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    editor->setVisible (true);
    return editor;
}

// How the message loop runs while it is measured.
enum class MessageLoop
{
    // The tests' pump: JUCE's runDispatchLoopUntil, which polls the queue and sleeps 1 ms when it is
    // empty, so it costs a few percent of a core on its own.
    polling,
    // As a real program runs it: runDispatchLoop, which sleeps until the next event. It can only be
    // stopped for good (JUCE keeps the quit flag until the message manager goes), so it comes last in
    // a message manager's life: nothing may pump messages afterwards.
    blocking
};

inline double threadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
}

// Times the calling thread has gone to sleep and been woken so far (each wake-up costs the kernel
// a context switch, which on a busy machine weighs more than a small timer callback).
inline long threadWakeUps()
{
    juce::StringArray lines;
    lines.addLines (juce::File ("/proc/thread-self/status").loadFileAsString());
    for (const auto& line : lines)
        if (line.startsWith ("voluntary_ctxt_switches:"))
            return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
    return 0;
}

struct MessageThreadShare
{
    double corePercent = 0.0;
    double wakeUpsPerSecond = 0.0;
};

// The message thread's share of one core while the message loop runs for the given time.
inline MessageThreadShare messageThreadShare (double seconds, MessageLoop loop)
{
    const auto wallStart = std::chrono::steady_clock::now();
    const long wakeUpsStart = threadWakeUps();
    const double cpuStart = threadCpuSeconds();
    if (loop == MessageLoop::polling)
    {
        quendral::test::pumpMessages ((int) (seconds * 1000.0));
    }
    else
    {
        juce::Timer::callAfterDelay ((int) (seconds * 1000.0),
                                     [] { juce::MessageManager::getInstance()->stopDispatchLoop(); });
        juce::MessageManager::getInstance()->runDispatchLoop();
    }
    const double cpu = threadCpuSeconds() - cpuStart;
    const long wakeUps = threadWakeUps() - wakeUpsStart;
    const double wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - wallStart).count();
    return { 100.0 * cpu / wall, (double) wakeUps / wall };
}

// Plays the processor in real time on a thread of its own for the life of the object, as a host
// drives it: blocks at the given rate, the notes played in the first block.
class RealTimePlayer
{
public:
    RealTimePlayer (QuendralAudioProcessor& processor, double rate, int blockSize,
                    std::initializer_list<int> notes)
        : audio (
              [this, &processor, rate, blockSize, chord = std::vector<int> (notes)]
              {
                  juce::AudioBuffer<float> buffer (2, blockSize);
                  const auto period = std::chrono::duration<double> (blockSize / rate);
                  const auto start = std::chrono::steady_clock::now();
                  for (long b = 0; running.load(); ++b)
                  {
                      juce::MidiBuffer midi;
                      if (b == 0)
                          for (int note : chord)
                              midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
                      std::this_thread::sleep_until (
                          start + std::chrono::duration_cast<std::chrono::steady_clock::duration> (
                                      period * (double) b));
                      buffer.clear();
                      processor.processBlock (buffer, midi);
                  }
              })
    {
    }

    ~RealTimePlayer()
    {
        running = false;
        audio.join();
    }

private:
    std::atomic<bool> running { true };
    std::thread audio;
};

// The message thread's share of one core, measured with each loop in turn (polling first, since
// the blocking loop ends the message loop), while the processor plays the notes in real time.
struct PlayingCost
{
    MessageThreadShare pollingLoop, blockingLoop;
};

inline PlayingCost messageThreadShareWhilePlaying (QuendralAudioProcessor& processor, double rate,
                                                   int blockSize, double seconds,
                                                   std::initializer_list<int> notes)
{
    const RealTimePlayer player (processor, rate, blockSize, notes);
    PlayingCost cost;
    cost.pollingLoop = messageThreadShare (seconds, MessageLoop::polling);
    cost.blockingLoop = messageThreadShare (seconds, MessageLoop::blocking);
    return cost;
}
// The counters every editor-cost benchmark reports: messageThreadCorePercent with the blocking loop,
// pollingLoopCorePercent under the tests' pump, and the blocking loop's wake-ups per second.
inline void reportCost (benchmark::State& state, const MessageThreadShare& blocking,
                        const MessageThreadShare& polling)
{
    state.counters["messageThreadCorePercent"] = blocking.corePercent;
    state.counters["pollingLoopCorePercent"] = polling.corePercent;
    state.counters["wakeUpsPerSecond"] = blocking.wakeUpsPerSecond;
}
} // namespace quendral::bench
