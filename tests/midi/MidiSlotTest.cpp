/*
 * Pins down the plain-data side of MIDI mapping: slots packed into words, parameter ids turned
 * into sections and labels, the default controller list and the cleaning of map names. The larger
 * tests are tables looped through one function, so a new case is usually a new row, and the trace
 * text or streamed value names the row that failed. No processor is created and no state passes
 * between tests.
 */
#include "midi/MidiMapFile.h"
#include "midi/MidiSlot.h"
#include "midi/TargetCatalogue.h"

#include <gtest/gtest.h>

namespace
{
using QuendralMidi::Slot;

// Fields are assigned with no range check, so controller 300 or channel -3 reaches pack() as given
// and its clamping gets tested.
Slot makeSlot (int controller, int channel, int target, bool invert, bool pickup, bool enabled)
{
    Slot s;
    s.controller = controller;
    s.channel = channel;
    s.target = target;
    s.invert = invert;
    s.pickup = pickup;
    s.enabled = enabled;
    return s;
}

struct PackCase
{
    const char* what;
    Slot slot;
    // Bits 0-7 hold controller + 1, bits 8-12 the channel, bit 13 invert, bit 14 pickup, bit 15
    // enabled and bits 16-39 target + 1. Pitch bend (128) on channel 2 to target 5, inverted and
    // enabled, is 0x81 + 0x200 + 0x2000 + 0x8000 + 0x60000 = 0x6A281.
    std::uint64_t word;
    Slot unpacked; // what the word reads back as, after clamping
    // Needs both a controller and a target; the enabled bit plays no part.
    bool mapped;
};

TEST (MidiSlotWord, PackingTable)
{
    // No controller and no target are both stored as 0, while pickup and enabled start on: 0x4000
    // + 0x8000 = 0xC000.
    const Slot empty;
    const PackCase cases[] = {
        { "empty slot", empty, 0xC000, empty, false },
        { "pitch bend ch 2 target 5 inverted, no pickup", makeSlot (128, 2, 5, true, false, true), 0x6A281,
          makeSlot (128, 2, 5, true, false, true), true },
        { "CC 0 omni target 0", makeSlot (0, 0, 0, false, true, true), 0x1C001,
          makeSlot (0, 0, 0, false, true, true), true },
        { "controller and channel above range clamp to pitch bend and 16",
          makeSlot (300, 40, 0, false, true, true), 0x1D081, makeSlot (128, 16, 0, false, true, true), true },
        { "below range clamps to none and omni", makeSlot (-7, -3, 2, false, true, true), 0x3C000,
          makeSlot (-1, 0, 2, false, true, true), false },
        { "every field at its top", makeSlot (127, 16, 16777214, true, true, true), 0xFFFFFFF080,
          makeSlot (127, 16, 16777214, true, true, true), true },
        { "target beyond the field clamps", makeSlot (127, 16, 40000000, false, false, false), 0xFFFFFF1080,
          makeSlot (127, 16, 16777214, false, false, false), true },
        { "controller without target is not mapped", makeSlot (74, 3, -1, false, false, true), 0x834B,
          makeSlot (74, 3, -1, false, false, true), false },
        { "disabled slot still counts as mapped", makeSlot (20, 0, 9, false, true, false), 0xA4015,
          makeSlot (20, 0, 9, false, true, false), true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto word = c.slot.pack();
        EXPECT_EQ (word, c.word) << std::hex << word;
        EXPECT_EQ (word >> 40, 0u);
        EXPECT_EQ (Slot::unpack (word), c.unpacked);
        // Clamping must settle in one pass: 300 on channel 40 reads back as 128 on channel 16,
        // which has to pack to the same 0x1D081.
        EXPECT_EQ (Slot::unpack (word).pack(), word);
        EXPECT_EQ (QuendralMidi::isMappedWord (word), c.mapped);
    }
}

TEST (MidiSlotWord, LearnResultWords)
{
    // The first argument starts at bit 13, the channel at bit 8, and controller + 1 sits below: 3
    // * 8192 + 5 * 256 + 75 = 25931.
    EXPECT_EQ (QuendralMidi::packLearnResult (3, 5, 74), 25931);
    EXPECT_EQ (QuendralMidi::packLearnResult (0, 1, 128), 385);
    EXPECT_GE (QuendralMidi::packLearnResult (31, 16, 128), 0);
}

TEST (MidiSlotWord, ScopeNames)
{
    EXPECT_EQ (QuendralMidi::scopeName (QuendralMidi::Scope::GLOBAL), "GLOBAL");
    EXPECT_EQ (QuendralMidi::scopeName (QuendralMidi::Scope::INSTANCE), "INSTANCE");
    EXPECT_EQ (QuendralMidi::scopeName (QuendralMidi::Scope::PRESET), "PRESET");
    // A value outside the enum still has to yield a name.
    EXPECT_EQ (QuendralMidi::scopeName ((QuendralMidi::Scope) 7), "INSTANCE");
}

// The rows include near misses: mix.gain is the master but layer1.mix.gain belongs to a layer,
// playbackLoop is not a LOOP id, and a bare "mod" or a capital in "Layer1" ends in OTHER.
TEST (MidiTargetCatalogue, SectionsFromIds)
{
    const struct
    {
        const char* id;
        const char* section;
        const char* subGroup;
    } cases[] = {
        { "global.outputGain", "MIX / MASTER", "" },
        { "layer1.engine.mode", "ENGINE", "" },
        { "layer1.grain.size", "ENGINE", "" },
        { "layer1.transwave.scan", "ENGINE", "" },
        { "layer1.sample.start", "LOOP", "" },
        { "layer1.sample.end", "LOOP", "" },
        { "layer1.sample.loop", "LOOP", "" },
        { "layer1.sample.reloop", "LOOP", "" },
        { "layer1.sample.loopShift", "LOOP", "" },
        { "layer1.sample.playbackLoop", "SAMPLE / PITCH / ENVELOPE", "" },
        { "layer1.sample.reverse", "SAMPLE / PITCH / ENVELOPE", "" },
        { "layer1.pitch.coarse", "SAMPLE / PITCH / ENVELOPE", "" },
        { "layer1.amp.attack", "SAMPLE / PITCH / ENVELOPE", "" },
        { "layer1.output.pan", "LAYER LEVEL / PAN", "" },
        { "layer1.mix.gain", "LAYER LEVEL / PAN", "" },
        { "mix.gain", "MIX / MASTER", "" },
        { "layer1.filter.cutoff", "FILTER", "" },
        { "layer1.delay.mix", "DELAY", "" },
        { "layer1.reverb.size", "REVERB", "" },
        { "performance.bend", "PERFORMANCE", "" },
        { "mod.lfo3.rate", "MODULATION", "LFO 3" },
        { "mod.slot1.amount", "MODULATION", "MATRIX" },
        { "mod.seq1.step07", "MODULATION", "STEP SEQ 1" },
        { "mod.seq2.length", "MODULATION", "STEP SEQ 2" },
        { "mod.step.x", "MODULATION", "STEP SEQ 1" },
        { "mod.wander.rate", "MODULATION", "WANDER" },
        { "mod.meander.range", "MODULATION", "MEANDER" },
        { "mod", "OTHER", "" },
        { "layer1", "OTHER", "" },
        { "Layer1.filter.cutoff", "OTHER", "" },
        { "", "OTHER", "" },
    };

    for (const auto& c : cases)
    {
        // Starting from "x" makes a row that expects an empty sub-group fail if the output is left
        // untouched.
        juce::String section = "x", subGroup = "x";
        QuendralMidi::describeTarget (c.id, section, subGroup);
        EXPECT_EQ (section, c.section) << c.id;
        EXPECT_EQ (subGroup, c.subGroup) << c.id;
    }
}

TEST (MidiTargetCatalogue, DisplayNames)
{
    // The replacement needs both this id and the plain name "Loop"; a longer name for the same id
    // is kept.
    EXPECT_EQ (QuendralMidi::targetDisplayName ("layer1.sample.loop", "Loop"), "Loop Region");
    EXPECT_EQ (QuendralMidi::targetDisplayName ("layer1.sample.loop", "Loop Region On"), "Loop Region On");
    EXPECT_EQ (QuendralMidi::targetDisplayName ("layer1.sample.loopShift", "Loop Shift"), "Loop Shift");
    EXPECT_EQ (QuendralMidi::targetDisplayName ("x", juce::String::repeatedString ("a", 200)).length(), 128);
}

TEST (MidiTargetCatalogue, SourceTexts)
{
    // A negative controller means no source whatever the channel, and a channel of 0 or below
    // reads as omni.
    EXPECT_EQ (QuendralMidi::describeSource (-1, 5), "-");
    EXPECT_EQ (QuendralMidi::describeSource (128, 0), "Pitch Bend (omni)");
    EXPECT_EQ (QuendralMidi::describeSource (74, 3), "CC 74 (ch 3)");
    EXPECT_EQ (QuendralMidi::describeSource (0, -2), "CC 0 (omni)");
}

TEST (MidiTargetCatalogue, DefaultAssignmentList)
{
    // Entries are compared by index, so order counts. Controllers 23 and 28 each drive two
    // parameters.
    const auto list = Quendral::makeAutoAssignments (Quendral::AutoCcIds::standard());
    const std::pair<const char*, int> expected[] = {
        { "layer1.filter.cutoff", 20 },  { "layer1.filter.resonance", 21 },  { "layer1.delay.mix", 22 },
        { "layer1.delay.time", 23 },     { "layer1.delay.division", 23 },    { "layer1.reverb.mix", 24 },
        { "layer1.reverb.size", 25 },    { "layer1.pitch.coarse", 26 },      { "layer1.output.pan", 27 },
        { "layer1.grain.scanRate", 28 }, { "layer1.spectral.scanRate", 28 }, { "layer1.grain.size", 29 },
        { "layer1.grain.density", 30 },  { "layer1.spectral.stretch", 31 },  { "layer1.spectral.smear", 102 },
    };
    // Stops on a length mismatch, since the loop would otherwise index past the end of expected.
    ASSERT_EQ (list.size(), std::size (expected));
    for (size_t i = 0; i < list.size(); ++i)
    {
        EXPECT_EQ (list[i].parameterId, expected[i].first) << i;
        EXPECT_EQ (list[i].controller, expected[i].second) << i;
    }

    // The reserved entries take their controllers once they name a parameter.
    auto ids = Quendral::AutoCcIds::standard();
    // Blanking one id drops its entry and naming a reserved one adds an entry, so the count stays
    // 15. Index 3 held layer1.delay.time; the division entry moves up into its place.
    ids.delayTime = {};
    ids.reserved2 = "layer1.reverb.damping";
    const auto changed = Quendral::makeAutoAssignments (ids);
    ASSERT_EQ (changed.size(), 15u);
    EXPECT_EQ (changed[3].parameterId, "layer1.delay.division");
    EXPECT_EQ (changed.back().controller, 104);
}

TEST (MidiMapNames, Sanitising)
{
    // Unwanted characters are removed, not replaced. Trimming has to follow the cut to 80: 79 x
    // and three spaces leave one trailing space after the cut, and that must go too.
    const std::pair<juce::String, juce::String> cases[] = {
        { juce::String (juce::CharPointer_UTF8 ("  My: Map/One\xc3\xa9  ")), "My MapOne" },
        { "Keys (Live) v1.2_b-3", "Keys (Live) v1.2_b-3" },
        { "a,b;c", "abc" },
        { "   ", "" },
        { "/:", "" },
        { juce::String::repeatedString ("x", 79) + "   yyy", juce::String::repeatedString ("x", 79) },
        { juce::String::repeatedString ("z", 85), juce::String::repeatedString ("z", 80) },
    };
    for (const auto& [raw, clean] : cases)
        EXPECT_EQ (QuendralMidi::sanitiseMapName (raw), clean) << raw;
}
} // namespace
