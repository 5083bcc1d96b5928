/*
 * Gives MIDI tests a real processor that starts with the MIDI files deleted. A test writes slots
 * with map(), sends controllers with cc() or render(), then reads value() or host.changes.
 * reopen() replaces the processor but keeps the files and the recorded changes, so a test can
 * check what outlives an instance.
 */
#pragma once

#include "core/QuendralAudioProcessor.h"
#include "midi/MidiMapFile.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace quendral::test
{
// Each test starts in INSTANCE scope with no map files, under the temporary home.
inline void removeMidiFiles()
{
    QuendralMidi::settingsFile ("Quendral").deleteRecursively();
    QuendralMidi::mapsFolder().deleteRecursively();
}

// What the host hears of parameter changes.
struct HostParameterListener : juce::AudioProcessorListener
{
    // Room is set aside here so that the callback, which can run inside processBlock, never
    // allocates; changes beyond the capacity are dropped.
    HostParameterListener() { changes.reserve (4096); }
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        if (changes.size() < changes.capacity())
            changes.push_back ({ index, value });
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    std::vector<std::pair<int, float>> changes;
};

class MidiProcessorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        removeMidiFiles();
        open();
    }

    void TearDown() override
    {
        // The processor goes first, so that files written while it shuts down are deleted as well.
        close();
        removeMidiFiles();
    }

    void open()
    {
        processor = std::make_unique<QuendralAudioProcessor>();
        processor->prepareToPlay (48000.0, 256);
        // Added last, so changes made during construction and prepareToPlay() are not recorded.
        processor->addListener (&host);
    }

    void close()
    {
        if (processor != nullptr)
            processor->removeListener (&host);
        processor.reset();
    }

    // A new instance, as a host would create one after this one is gone.
    void reopen()
    {
        // open() alone would build the new processor before the assignment destroyed the old one.
        close();
        open();
    }

    QuendralMidi::Manager& midi() { return processor->midiManager; }
    juce::RangedAudioParameter& parameter (const char* id)
    {
        // The id must exist: getParameter() returns null for an unknown one.
        return *processor->parameters.getParameter (id);
    }
    float value (const char* id) { return parameter (id).getValue(); }
    int targetOf (const char* id) { return midi().indexOfTarget (id); }

    // enabled keeps Slot's default, which is on, while pickup is off unless asked for, unlike in a
    // default Slot.
    QuendralMidi::Slot slot (const char* id, int controller, int channel = 0, bool invert = false,
                             bool pickup = false)
    {
        QuendralMidi::Slot s;
        s.controller = controller;
        s.channel = channel;
        s.target = targetOf (id);
        s.invert = invert;
        s.pickup = pickup;
        return s;
    }

    void map (int n, const char* id, int controller, int channel = 0, bool invert = false,
              bool pickup = false)
    {
        midi().writeSlot (n, slot (id, controller, channel, invert, pickup));
    }

    // One host block through processBlock, the events at the block's first samples.
    void render (std::initializer_list<juce::MidiMessage> events)
    {
        juce::MidiBuffer buffer;
        // Rising positions keep the events in the order given; the block has 64 samples, so pass
        // no more than 64.
        int position = 0;
        for (const auto& e : events)
            buffer.addEvent (e, position++);
        juce::AudioBuffer<float> audio (2, 64);
        audio.clear();
        processor->processBlock (audio, buffer);
    }

    void cc (int controller, int v, int channel = 1)
    {
        render ({ juce::MidiMessage::controllerEvent (channel, controller, v) });
    }

    std::unique_ptr<QuendralAudioProcessor> processor;
    HostParameterListener host;
};
} // namespace quendral::test
