/*
 * Checks the note 60 that the preview adds to the MIDI of a sub-block. process is called once per
 * sub-block with the wanted state and writes events at sample 0 when something has to change;
 * noteCurrentSample then reports which sample is in use. A note ended by other MIDI, or a changed
 * sample, is restarted by the next process call, so the tests clear the buffer between calls to
 * see what each one adds.
 */
#include "core/PreviewNote.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// A note-on with velocity 0 counts as off in JUCE. Off events are written without channel and
// velocity, so the comparisons leave those two open.
std::vector<std::string> describe (const juce::MidiBuffer& midi)
{
    std::vector<std::string> out;
    for (const auto m : midi)
    {
        const auto msg = m.getMessage();
        if (msg.isNoteOn())
            out.push_back ("on " + std::to_string (msg.getNoteNumber()) + " v" +
                           std::to_string (msg.getVelocity()) + " ch" + std::to_string (msg.getChannel()) +
                           " @" + std::to_string (m.samplePosition));
        else if (msg.isNoteOff())
            out.push_back ("off " + std::to_string (msg.getNoteNumber()) + " @" +
                           std::to_string (m.samplePosition));
        else
            out.push_back ("other");
    }
    return out;
}

using Events = std::vector<std::string>;

TEST (PreviewNote, SwitchingOnAndOffSendsNote60)
{
    Quendral::PreviewNote preview;
    juce::MidiBuffer midi;

    preview.process (midi, true);
    EXPECT_EQ (describe (midi), (Events { "on 60 v100 ch1 @0" }));

    midi.clear();
    preview.process (midi, true);
    EXPECT_TRUE (midi.isEmpty());

    preview.process (midi, false);
    EXPECT_EQ (describe (midi), (Events { "off 60 @0" }));
    EXPECT_FALSE (preview.isActive());
}

TEST (PreviewNote, APanicOrNoteOffBringsTheNoteBackOneSubBlockLater)
{
    // Three of the four arrive on channels other than the preview's channel 1 and still end its
    // note.
    const juce::MidiMessage enders[] = { juce::MidiMessage::allNotesOff (3),
                                         juce::MidiMessage::allSoundOff (1),
                                         juce::MidiMessage::noteOff (7, 60),
                                         juce::MidiMessage::noteOn (2, 60, (juce::uint8) 0) };

    for (const auto& ender : enders)
    {
        Quendral::PreviewNote preview;
        juce::MidiBuffer midi;
        preview.process (midi, true);

        midi.clear();
        midi.addEvent (ender, 10);
        preview.process (midi, true);
        // Just the ender is in the buffer: the restart is left to the next call.
        EXPECT_EQ (midi.getNumEvents(), 1) << ender.getDescription();

        midi.clear();
        preview.process (midi, true);
        EXPECT_EQ (describe (midi), (Events { "off 60 @0", "on 60 v100 ch1 @0" })) << ender.getDescription();
    }

    // Other notes leave the preview alone.
    Quendral::PreviewNote preview;
    juce::MidiBuffer midi;
    preview.process (midi, true);
    midi.clear();
    midi.addEvent (juce::MidiMessage::noteOff (1, 61), 0);
    preview.process (midi, true);
    midi.clear();
    preview.process (midi, true);
    EXPECT_TRUE (midi.isEmpty());
}

TEST (PreviewNote, ANewSampleRetriggersAtTheNextSubBlock)
{
    Quendral::PreviewNote preview;
    juce::MidiBuffer midi;
    // Only the addresses tell the two samples apart; the first report after a start and a repeat
    // of it cause no restart.
    int first = 0, second = 0;

    preview.process (midi, true);
    preview.noteCurrentSample (&first);

    midi.clear();
    preview.process (midi, true);
    preview.noteCurrentSample (&first);
    EXPECT_TRUE (midi.isEmpty());

    midi.clear();
    preview.process (midi, true);
    preview.noteCurrentSample (&second);

    midi.clear();
    preview.process (midi, true);
    EXPECT_EQ (describe (midi), (Events { "off 60 @0", "on 60 v100 ch1 @0" }));
}

TEST (PreviewNote, InjectedEventsFollowEventsAlreadyAtSampleZero)
{
    Quendral::PreviewNote preview;
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 40, (juce::uint8) 90), 0);
    // The buffer keeps events with equal times in the order they were added.
    preview.process (midi, true);
    EXPECT_EQ (describe (midi), (Events { "on 40 v90 ch1 @0", "on 60 v100 ch1 @0" }));
}
} // namespace
