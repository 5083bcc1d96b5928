/*
 * Times the MIDI manager's processMidi over a fixed buffer of controller events, with no slots
 * written, with every slot mapped, and with every slot mapped plus a narrowed control range on its
 * target. The three registered benchmarks differ only in the Mapping they pass to mappingPass,
 * which builds a full processor inside a temporary home folder and does all the mapping before
 * timing starts.
 */
#include "core/QuendralAudioProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <cstdlib>

namespace
{
// The processor writes its MIDI scope and other settings under HOME; a run never touches the real one.
struct ThrowAwayHome
{
    ThrowAwayHome()
    {
        if (const char* old = std::getenv ("HOME"))
            previous = old;
        // mkdtemp replaces the trailing X characters in place, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/quendral-bench-home-XXXXXX";
        if (const char* made = mkdtemp (pattern))
        {
            folder = juce::File (made);
            setenv ("HOME", made, 1);
        }
    }

    ~ThrowAwayHome()
    {
        if (previous.isNotEmpty())
            setenv ("HOME", previous.toRawUTF8(), 1);
        folder.deleteRecursively();
    }

    juce::String previous;
    juce::File folder;
};

enum class Mapping
{
    none,
    absolute,
    relative
};

// One sub-block's mapping pass over 64 controller events.
void mappingPass (benchmark::State& state, Mapping mapping)
{
    // Declared first so that it is destroyed last: HOME is switched before the processor is built,
    // and the folder is deleted only after the processor has gone.
    const ThrowAwayHome home;
    const juce::ScopedJuceInitialiser_GUI juce;
    {
        QuendralAudioProcessor processor;
        auto& midi = processor.midiManager;

        if (mapping != Mapping::none)
            for (int n = 0; n < QuendralMidi::slotCapacity; ++n)
            {
                QuendralMidi::Slot s;
                // Eight controllers, 20 to 27, are shared out over all the slots, so one event can
                // match several of them.
                s.controller = 20 + n % 8;
                s.target = n;
                s.pickup = n % 2 == 0;
                midi.writeSlot (n, s);
                if (mapping == Mapping::relative)
                    midi.setControlRange (midi.getTargets()[(size_t) n].id, 0.4f, 0.6f);
            }

        juce::MidiBuffer buffer;
        // Each controller occurs eight times with changing values: controller 20 gets 0, 104, 80,
        // 56, 32, 8, 112 and 88. Replaying the buffer goes from 88 back to 0, so the value still
        // changes between passes.
        for (int i = 0; i < 64; ++i)
            buffer.addEvent (juce::MidiMessage::controllerEvent (1, 20 + i % 8, (i * 13) % 128), i);

        for (auto _ : state)
        {
            midi.processMidi (buffer);
            benchmark::ClobberMemory();
        }
        state.SetItemsProcessed (state.iterations() * 64);
    }
}

void midiPassUnmapped (benchmark::State& state)
{
    mappingPass (state, Mapping::none);
}
void midiPassAbsolute (benchmark::State& state)
{
    mappingPass (state, Mapping::absolute);
}
void midiPassRelative (benchmark::State& state)
{
    mappingPass (state, Mapping::relative);
}
} // namespace

BENCHMARK (midiPassUnmapped);
BENCHMARK (midiPassAbsolute);
BENCHMARK (midiPassRelative);
