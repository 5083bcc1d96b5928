#pragma once

#include "core/QuendralAudioProcessor.h"
#include "editor/QuendralAudioProcessorEditor.h"
#include "support/GuiTestSupport.h"

#include <atomic>
#include <chrono>
#include <initializer_list>
#include <memory>
#include <thread>
#include <time.h>

namespace quendral::bench
{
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

// The message thread's share of one core while an open editor runs its message loop for the given
// time, the processor rendering blocks in real time on a thread of its own (the notes are played in
// its first block), as a host would drive it.
inline double messageThreadShareWhilePlaying (QuendralAudioProcessor& processor, double rate, int blockSize,
                                              double seconds, std::initializer_list<int> notes)
{
    const auto threadCpuSeconds = []
    {
        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
    };

    std::atomic<bool> running { true };
    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> buffer (2, blockSize);
            const auto period = std::chrono::duration<double> (blockSize / rate);
            const auto start = std::chrono::steady_clock::now();
            for (long b = 0; running.load(); ++b)
            {
                juce::MidiBuffer midi;
                if (b == 0)
                    for (int note : notes)
                        midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
                std::this_thread::sleep_until (
                    start +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration> (period * (double) b));
                buffer.clear();
                processor.processBlock (buffer, midi);
            }
        });

    const auto wallStart = std::chrono::steady_clock::now();
    const double cpuStart = threadCpuSeconds();
    quendral::test::pumpMessages ((int) (seconds * 1000.0));
    const double cpu = threadCpuSeconds() - cpuStart;
    const double wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - wallStart).count();

    running = false;
    audio.join();
    return 100.0 * cpu / wall;
}
} // namespace quendral::bench
