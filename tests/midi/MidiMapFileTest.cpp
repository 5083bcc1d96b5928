/*
 * Checks how MIDI maps travel between the 32 slots, named map files, the global map file, the
 * settings file that remembers the scope, and saved state trees. The helpers build XML as plain
 * text, so the tests spell out the file format apart from the code that writes it. A typical test
 * puts a file or tree in place, acts through midi(), then compares slots, name, scope and file
 * contents. Order matters around close() and open(): a closing instance writes its scope, so a
 * settings file meant for the next instance has to be written in between.
 */
#include "midi/MidiTestSupport.h"

namespace
{
using quendral::test::MidiProcessorTest;
using QuendralMidi::Scope;
using QuendralMidi::Slot;

// None of the three ids is part of another, which the tests need when they look for one as a plain
// substring of a whole file.
constexpr const char* cutoff = "layer1.filter.cutoff";
constexpr const char* start = "layer1.sample.start";
constexpr const char* resonance = "layer1.filter.resonance";

juce::File mapFile (const juce::String& name)
{
    return QuendralMidi::mapsFolder().getChildFile (name + ".qdmidimap");
}

juce::File globalFile()
{
    return QuendralMidi::globalMapFile ("Quendral");
}

// Channel, invert, pickup and enabled are fixed, so a slot loaded from this text compares equal to
// slot (target, cc, 0, false, true). The extra text goes inside the tag as it is and therefore has
// to bring its own leading space.
juce::String slotXml (int index, const juce::String& target, int cc, const juce::String& extra = {})
{
    return "<MIDI_SLOT index=\"" + juce::String (index) + "\" cc=\"" + juce::String (cc) +
           "\" channel=\"0\" invert=\"0\" pickup=\"1\" enabled=\"1\" targetId=\"" + target + "\"" + extra +
           "/>\r\n";
}

// With the default root the mappings element sits inside a versioned wrapper. Passing
// QUENDRAL_MIDI_MAPPINGS as the root leaves the wrapper out, which gives a file that the loader
// has to refuse. The name "Ignored" is a marker: a loaded map takes its name from the file, so
// this word must not turn up afterwards.
juce::String mapXml (const juce::String& slots, const juce::String& root = "QUENDRAL_MIDI_MAP")
{
    auto inner = "<QUENDRAL_MIDI_MAPPINGS mapName=\"Ignored\">\r\n" + slots + "</QUENDRAL_MIDI_MAPPINGS>\r\n";
    if (root == "QUENDRAL_MIDI_MAPPINGS")
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n" + inner;
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<" + root +
           " formatVersion=\"1\" slotCapacity=\"32\">\r\n" + inner + "</" + root + ">\r\n";
}

void writeFile (const juce::File& file, const juce::String& text)
{
    // Tests write into folders that may not exist yet, such as the maps folder of a fresh run or
    // its "Sub" folder.
    file.getParentDirectory().createDirectory();
    // ASSERT_TRUE returns from this helper alone, which is why the helper is void. A failed write
    // is recorded, but the calling test runs on.
    ASSERT_TRUE (file.replaceWithText (text));
}

void writeScopeSetting (const juce::String& scope)
{
    writeFile (QuendralMidi::settingsFile ("Quendral"),
               "<?xml version=\"1.0\"?>\n<QuendralMidiSettings scope=\"" + scope + "\"/>\n");
}

// Gives "?" when the file is missing, cannot be parsed or has another root element. That keeps
// "nothing written" apart from an element whose scope attribute is absent, which would give an
// empty string.
juce::String scopeSetting()
{
    const auto xml = juce::XmlDocument::parse (QuendralMidi::settingsFile ("Quendral"));
    return xml != nullptr && xml->hasTagName ("QuendralMidiSettings") ? xml->getStringAttribute ("scope")
                                                                      : "?";
}

class MidiMaps : public MidiProcessorTest
{
protected:
    // Copies the slots into an array, so a snapshot taken before an action stays as it was and can
    // be compared as a whole afterwards.
    std::array<Slot, QuendralMidi::slotCapacity> slots()
    {
        std::array<Slot, QuendralMidi::slotCapacity> all;
        for (int n = 0; n < QuendralMidi::slotCapacity; ++n)
            all[(size_t) n] = midi().getSlot (n);
        return all;
    }

    // Three assignments on slots 5, 9 and 30.
    void mapThree()
    {
        // After the controller come channel, invert and pickup. The three calls differ in these so
        // that a mix-up of slots or flags shows in the comparison.
        map (5, cutoff, 74, 3, true);
        map (9, start, 128);
        map (30, resonance, 1, 0, false, true);
    }

    // Loading a file closes the gaps and keeps the order: slot 5 becomes 0, slot 9 becomes 1 and
    // slot 30 becomes 2.
    void expectThreeRenumbered()
    {
        EXPECT_EQ (midi().getSlot (0), slot (cutoff, 74, 3, true));
        EXPECT_EQ (midi().getSlot (1), slot (start, 128));
        EXPECT_EQ (midi().getSlot (2), slot (resonance, 1, 0, false, true));
        EXPECT_EQ (midi().getMappedCount(), 3);
    }

    // A state block's mapping tree as another instance saved it.
    juce::ValueTree savedState (Scope scope, int slotNumber, const char* id, int controller)
    {
        juce::ValueTree state ("QUENDRAL_STATE");
        juce::ValueTree mappings (QuendralMidi::Ids::mappings);
        mappings.setProperty (QuendralMidi::Ids::scopeAtSave, QuendralMidi::scopeName (scope), nullptr);
        juce::ValueTree child (QuendralMidi::Ids::slot);
        // Just three properties are set. Channel, invert and pickup are left for the restore to
        // fill in, and the tests expect 0, false and true for them.
        child.setProperty ("index", slotNumber, nullptr);
        child.setProperty ("cc", controller, nullptr);
        child.setProperty ("targetId", id, nullptr);
        mappings.appendChild (child, nullptr);
        state.appendChild (mappings, nullptr);
        return state;
    }
};

TEST_F (MidiMaps, SaveAndLoadRoundTripRenumbers)
{
    mapThree();
    // A non-empty start value proves that a successful save clears the error text.
    juce::String error = "x";
    // Cleaning trims the outer spaces and drops the colon and the slash, so "  Studio: Keys/A "
    // becomes "Studio KeysA". The same cleaned name serves as map name and file name.
    ASSERT_TRUE (midi().saveMap ("  Studio: Keys/A ", false, error)) << error;
    EXPECT_EQ (error, "");
    EXPECT_EQ (midi().getMapName(), "Studio KeysA");
    EXPECT_TRUE (midi().mapExists ("Studio KeysA"));

    const auto file = mapFile ("Studio KeysA");
    ASSERT_TRUE (file.existsAsFile());
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    const auto text = bytes.toString();
    EXPECT_TRUE (text.startsWith ("<?xml")) << "no byte-order mark";
    EXPECT_TRUE (text.contains ("\r\n"));
    // Once the CR LF pairs are removed, a line feed that is left over must have stood without its
    // carriage return.
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n')) << "every line ends in CR LF";

    const auto xml = juce::XmlDocument::parse (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("QUENDRAL_MIDI_MAP"));
    EXPECT_EQ (xml->getStringAttribute ("formatVersion"), "1");
    EXPECT_EQ (xml->getStringAttribute ("slotCapacity"), "32");
    auto* mappings = xml->getChildByName ("QUENDRAL_MIDI_MAPPINGS");
    ASSERT_NE (mappings, nullptr);
    EXPECT_EQ (mappings->getNumChildElements(), 3);
    // The first child is the assignment from slot 5, the one of the three that was mapped with
    // invert on.
    EXPECT_EQ (mappings->getChildElement (0)->getStringAttribute ("invert"), "1");

    // The new instance starts without assignments, so what loadMap() brings back can come from the
    // file alone.
    reopen();
    EXPECT_EQ (midi().getMappedCount(), 0);
    ASSERT_TRUE (midi().loadMap ("Studio KeysA", error)) << error;
    expectThreeRenumbered();
    EXPECT_EQ (midi().getMapName(), "Studio KeysA");
}

TEST_F (MidiMaps, LoadingSkipsUnknownDuplicateAndMalformedSlotsAndKeepsThirtyTwo)
{
    // The catalogue supplies 40 further valid targets, from index 100 on, to overfill the map
    // after the hand-written entries.
    const auto& targets = midi().getTargets();
    juce::String slotText =
        slotXml (5, cutoff, 74) + slotXml (9, "layer9.not.here", 1) + slotXml (30, start, 2) +
        slotXml (31, cutoff, 3) + slotXml (2, resonance, 999) +
        "<MIDI_SLOT index=\"1\" cc=\"7\" channel=\"banana\" targetId=\"layer1.delay.mix\"/>\r\n" +
        "<SOMETHING_ELSE targetId=\"layer1.reverb.mix\"/>\r\n" +
        slotXml (0, "layer1.reverb.mix", 4, " extra=\"kept out\"");
    // The first three slots go to cutoff, start and the reverb mix. The unknown target, the second
    // cutoff, controller 999, the channel "banana" and the foreign element take no slot. Of these
    // 40 entries 29 still fit, and the last 11 are dropped.
    for (int i = 0; i < 40; ++i)
        slotText += slotXml (i, targets[(size_t) 100 + (size_t) i].id, i);
    writeFile (mapFile ("Big"), mapXml (slotText));

    juce::String error;
    // Bad entries are skipped one by one and do not make the load fail.
    ASSERT_TRUE (midi().loadMap ("Big", error)) << error;
    EXPECT_EQ (midi().getSlot (0), slot (cutoff, 74, 0, false, true));
    EXPECT_EQ (midi().getSlot (1), slot (start, 2, 0, false, true));
    EXPECT_EQ (midi().getSlot (2), slot ("layer1.reverb.mix", 4, 0, false, true));
    // Slot n holds the filler number n - 3: slot 3 has targets[100] and slot 31 has targets[128].
    // The index attributes in the file do not decide the position.
    for (int n = 3; n < 32; ++n)
        EXPECT_EQ (midi().slotTargetId (n), targets[(size_t) 100 + (size_t) n - 3].id) << n;
    EXPECT_EQ (midi().getMapName(), "Big");

    const auto tree = midi().copyStateForSave();
    EXPECT_EQ (tree.getNumChildren(), 32);
    // Slot 2 came from the entry with the extra attribute. Unknown attributes must not get into
    // the stored tree, or they would be saved again with it.
    EXPECT_FALSE (tree.getChild (2).hasProperty ("extra"));
}

TEST_F (MidiMaps, SaveAndLoadErrors)
{
    juce::String error;
    // The name consists of nothing but characters that cleaning removes, so no file name is left.
    EXPECT_FALSE (midi().saveMap (" /:: ", false, error));
    EXPECT_EQ (error, "Enter a MIDI map name.");

    map (0, cutoff, 1);
    ASSERT_TRUE (midi().saveMap ("Taken", false, error));
    const auto savedText = mapFile ("Taken").loadFileAsString();
    // Changing the controller from 1 to 2 makes the current map differ from the saved file.
    // Without this, a refused save and an overwrite would leave the same text.
    map (0, cutoff, 2);
    EXPECT_FALSE (midi().saveMap ("Taken", false, error));
    EXPECT_EQ (error, "A MIDI map with that name already exists.");
    EXPECT_EQ (mapFile ("Taken").loadFileAsString(), savedText);
    EXPECT_TRUE (midi().saveMap ("Taken", true, error));
    EXPECT_NE (mapFile ("Taken").loadFileAsString(), savedText);

    // Refused even with overwriting allowed, since a named save must not be able to replace the
    // shared map.
    EXPECT_FALSE (midi().saveMap ("global-Quendral", true, error)) << "the global map's own name";
    EXPECT_FALSE (globalFile().exists());

    EXPECT_FALSE (midi().loadMap ("Nowhere", error));
    EXPECT_EQ (error, "The MIDI map does not exist.");
    EXPECT_FALSE (midi().loadMap ("", error));
    EXPECT_EQ (error, "The MIDI map does not exist.");

    // The slot inside is valid, so the refusal can rest on nothing but the missing
    // QUENDRAL_MIDI_MAP root.
    writeFile (mapFile ("Bare"), mapXml (slotXml (0, start, 9), "QUENDRAL_MIDI_MAPPINGS"));
    EXPECT_FALSE (midi().loadMap ("Bare", error));
    EXPECT_EQ (error, "This is not a Quendral MIDI map.");

    // Here the root is right but the mappings element is missing, which has its own message.
    writeFile (mapFile ("Hollow"), "<QUENDRAL_MIDI_MAP formatVersion=\"1\"><OTHER/></QUENDRAL_MIDI_MAP>");
    EXPECT_FALSE (midi().loadMap ("Hollow", error));
    EXPECT_EQ (error, "This file contains no Quendral MIDI map.");

    // The slot and the name are still those of the last successful save, so none of the refused
    // loads touched them.
    EXPECT_EQ (midi().getSlot (0), slot (cutoff, 2));
    EXPECT_EQ (midi().getMapName(), "Taken");
}

TEST_F (MidiMaps, HostileFilesAreRefusedAndChangeNothing)
{
    juce::String deep;
    // None of the elements is closed, yet the expected message is about nesting. The depth check
    // therefore has to speak before the text is turned down as malformed.
    for (int i = 0; i < 50000; ++i)
        deep << "<a>";
    juce::String wide = "<QUENDRAL_MIDI_MAP><QUENDRAL_MIDI_MAPPINGS>";
    // Grows one slot at a time until the text is just over the limit. The text is plain ASCII, so
    // its length in characters is its size in bytes.
    while (wide.length() <= (int) QuendralMidi::maxMapFileBytes)
        wide << slotXml (0, cutoff, 1);
    const auto valid = mapXml (slotXml (0, cutoff, 1));

    // Pairs each text with its exact message, so a file refused for the wrong reason fails as
    // well. In the entity case, b would expand to six times ten letters, a harmless 60, which
    // shows that the document type alone is enough for a refusal.
    const struct
    {
        const char* what;
        juce::String text;
        const char* error;
    } cases[] = {
        { "truncated", valid.substring (0, valid.length() / 2), "The MIDI map could not be read." },
        { "not XML", "hello", "The MIDI map could not be read." },
        { "empty", "", "The MIDI map could not be read." },
        // The framework parser loops for ever on text after an instruction.
        { "instruction before text", mapXml ("<?x?>text"), "The MIDI map could not be read." },
        { "oversized", wide, "The MIDI map is too large to be a Quendral MIDI map." },
        { "deeply nested", deep, "The MIDI map is nested too deeply to be a Quendral MIDI map." },
        { "entity expansion",
          "<?xml version=\"1.0\"?><!DOCTYPE m [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;\">]>"
          "<QUENDRAL_MIDI_MAP><QUENDRAL_MIDI_MAPPINGS mapName=\"&b;\"/></QUENDRAL_MIDI_MAP>",
          "The MIDI map declares a document type, which a Quendral MIDI map never does." },
    };

    // In GLOBAL scope a load that wrongly took effect would reach the shared file too, so both the
    // slots and that file can be watched.
    midi().setScope (Scope::GLOBAL, false);
    map (4, start, 60);
    midi().setMapName ("Mine");
    const auto before = slots();
    const auto globalBefore = globalFile().loadFileAsString();
    // Makes sure that the edit reached the file. Otherwise the loop might compare one empty text
    // with another and prove nothing.
    ASSERT_TRUE (globalBefore.contains (start));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        writeFile (mapFile ("Hostile"), c.text);
        // Taken anew for each case, so the comparison below covers this one load.
        const int generation = midi().getGeneration();
        juce::String error;
        EXPECT_FALSE (midi().loadMap ("Hostile", error));
        EXPECT_EQ (error, c.error);
        EXPECT_EQ (slots(), before);
        EXPECT_EQ (midi().getGeneration(), generation);
        EXPECT_EQ (midi().getMapName(), "Mine");
        EXPECT_EQ (globalFile().loadFileAsString(), globalBefore);
    }
}

TEST_F (MidiMaps, ListingLeavesOutTheGlobalMapAndSortsNaturally)
{
    // The two global names differ in case and in the part after the hyphen, so the prefix has to
    // be matched without regard to case and for other names than this one.
    for (auto* name : { "Map 10", "map 2", "Global-Quendral", "gLoBaL-Other", "Alpha" })
        writeFile (mapFile (name), mapXml ({}));
    // A map in a subfolder and a file with another extension must both stay out of the list.
    writeFile (QuendralMidi::mapsFolder().getChildFile ("Sub").getChildFile ("Deep.qdmidimap"), mapXml ({}));
    writeFile (QuendralMidi::mapsFolder().getChildFile ("notes.txt"), "x");

    // Numbers are compared by value and case is ignored. A plain character comparison would put
    // "Map 10" before "map 2".
    EXPECT_EQ (midi().listMaps(), juce::StringArray ({ "Alpha", "map 2", "Map 10" }));
}

TEST_F (MidiMaps, EnteringGlobalLoadsOrWritesTheGlobalFile)
{
    // Index 17 in the file ends up in slot 0, because reading a file renumbers its slots.
    writeFile (globalFile(), mapXml (slotXml (17, cutoff, 88)));

    map (3, start, 5);
    ASSERT_TRUE (midi().globalMapExists());
    // The second argument chooses what happens when a global file exists: true loads it and drops
    // the current map, false writes the current map over it.
    ASSERT_TRUE (midi().setScope (Scope::GLOBAL, true).wasOk());
    EXPECT_EQ (scopeSetting(), "GLOBAL");
    EXPECT_EQ (midi().getSlot (0), slot (cutoff, 88, 0, false, true))
        << "the existing global map replaces it";
    EXPECT_EQ (midi().getMappedCount(), 1);
    EXPECT_FALSE (globalFile().loadFileAsString().contains ("Ignored")) << "rewritten without its name";

    // Edits in GLOBAL go to the file at once; the map name alone does not.
    map (1, start, 6);
    EXPECT_TRUE (globalFile().loadFileAsString().contains (start));
    const auto afterEdit = globalFile().loadFileAsString();
    midi().setMapName ("Named");
    EXPECT_EQ (globalFile().loadFileAsString(), afterEdit);
    // A single undo takes back the slot edit, although the map was renamed after it.
    ASSERT_TRUE (processor->undo());
    EXPECT_FALSE (globalFile().loadFileAsString().contains (start)) << "undo rewrites it too";

    ASSERT_TRUE (midi().setScope (Scope::INSTANCE, false).wasOk());
    EXPECT_EQ (scopeSetting(), "INSTANCE");
    // Outside GLOBAL scope an edit stays in this instance, so the shared file must not mention the
    // new target.
    map (2, resonance, 7);
    EXPECT_FALSE (globalFile().loadFileAsString().contains (resonance)) << "leaving GLOBAL keeps the map";

    // Without loading, the current map becomes the global one.
    ASSERT_TRUE (midi().setScope (Scope::GLOBAL, false).wasOk());
    EXPECT_TRUE (globalFile().loadFileAsString().contains (resonance));
    // The map was written and not read back, so the assignment keeps slot 2 instead of moving up.
    EXPECT_EQ (midi().getSlot (2), slot (resonance, 7));
}

TEST_F (MidiMaps, LoadingAMapInGlobalScopeWritesTheGlobalFile)
{
    writeFile (mapFile ("Pads"), mapXml (slotXml (8, resonance, 40)));
    // The scope has to be GLOBAL before the load, as that is what makes the loaded map go to the
    // shared file.
    midi().setScope (Scope::GLOBAL, false);
    juce::String error;
    ASSERT_TRUE (midi().loadMap ("Pads", error)) << error;
    const auto xml = juce::XmlDocument::parse (globalFile());
    ASSERT_NE (xml, nullptr);
    auto* slotElement = xml->getChildByName ("QUENDRAL_MIDI_MAPPINGS")->getChildByName ("MIDI_SLOT");
    ASSERT_NE (slotElement, nullptr);
    EXPECT_EQ (slotElement->getStringAttribute ("targetId"), resonance);
    // The file gets the slot number after renumbering, not the 8 that stood in "Pads".
    EXPECT_EQ (slotElement->getIntAttribute ("index"), 0);
}

TEST_F (MidiMaps, ANewInstanceStartsInTheRememberedScope)
{
    close(); // an instance writes its scope when it goes
    writeScopeSetting ("GLOBAL");
    writeFile (globalFile(), mapXml (slotXml (4, cutoff, 21)));
    open();
    EXPECT_EQ (midi().getScope(), Scope::GLOBAL);
    EXPECT_EQ (midi().getSlot (0), slot (cutoff, 21, 0, false, true));
    // The global file carries the name "Ignored", which must not become the map's name.
    EXPECT_EQ (midi().getMapName(), "");

    // The two arrays run in step. The last pair shows that an unknown word falls back to INSTANCE.
    const juce::String settings[] = { "PRESET", "INSTANCE", "nonsense" };
    const Scope scopes[] = { Scope::PRESET, Scope::INSTANCE, Scope::INSTANCE };
    for (int i = 0; i < 3; ++i)
    {
        close();
        writeScopeSetting (settings[i]);
        open();
        EXPECT_EQ (midi().getScope(), scopes[i]) << settings[i];
        // The global file still holds an assignment at this point, so a count of 0 shows that it
        // is not read in the other scopes.
        EXPECT_EQ (midi().getMappedCount(), 0);
    }

    close();
    writeFile (QuendralMidi::settingsFile ("Quendral"), "<<garbage");
    open();
    EXPECT_EQ (midi().getScope(), Scope::INSTANCE);

    // The destructor writes the scope that the instance ended in.
    midi().setScope (Scope::PRESET, false);
    // setScope() has already written the file. Deleting it here means that the text found after
    // close() was written by the closing instance.
    QuendralMidi::settingsFile ("Quendral").deleteFile();
    close();
    EXPECT_EQ (scopeSetting(), "PRESET");
}

TEST_F (MidiMaps, StateRestoreFollowsTheSavedScope)
{
    writeFile (globalFile(), mapXml (slotXml (0, resonance, 55)));

    // The second argument tells a preset load (true) from a restored session state (false). With
    // false, the scope saved in the tree is taken over.
    midi().restoreFromState (savedState (Scope::PRESET, 6, cutoff, 12), false);
    EXPECT_EQ (midi().getScope(), Scope::PRESET);
    // A state keeps its slot numbers, unlike a map file, whose slots are packed from 0.
    EXPECT_EQ (midi().getSlot (6), slot (cutoff, 12, 0, false, true));
    EXPECT_FALSE (midi().copyStateForSave().getChildWithName ("x").isValid());
    EXPECT_EQ (midi().copyStateForSave()[QuendralMidi::Ids::scopeAtSave].toString(), "PRESET");
    EXPECT_EQ (scopeSetting(), "?") << "a restored scope is not written at once";

    midi().restoreFromState (savedState (Scope::INSTANCE, 2, start, 13), false);
    EXPECT_EQ (midi().getScope(), Scope::INSTANCE);
    EXPECT_EQ (midi().getSlot (2), slot (start, 13, 0, false, true));
    // The restore replaces the map and does not merge into it: slot 6 from the state before is
    // empty again.
    EXPECT_EQ (midi().getSlot (6), Slot {});

    midi().restoreFromState (savedState (Scope::GLOBAL, 9, start, 14), false);
    EXPECT_EQ (midi().getScope(), Scope::GLOBAL);
    EXPECT_EQ (midi().getSlot (0), slot (resonance, 55, 0, false, true))
        << "the global file, not the saved map";
    EXPECT_EQ (midi().getSlot (9), Slot {});

    // A state without mappings empties the map outside GLOBAL scope.
    midi().setScope (Scope::INSTANCE, false);
    midi().restoreFromState (juce::ValueTree ("QUENDRAL_STATE"), false);
    // The map still held the global assignment before this restore, so the count shows that the
    // restore emptied it.
    EXPECT_EQ (midi().getMappedCount(), 0);
    EXPECT_EQ (midi().getScope(), Scope::INSTANCE);
}

TEST_F (MidiMaps, PresetLoadFollowsTheScope)
{
    auto preset = savedState (Scope::GLOBAL, 3, cutoff, 30); // a preset's scope says nothing
    const juce::ValueTree presetWithoutMap ("QUENDRAL_STATE");

    map (1, start, 1);
    // Kept for two comparisons: in INSTANCE scope, and in PRESET scope with a preset that has no
    // map.
    const auto mine = slots();

    midi().restoreFromState (preset, true);
    EXPECT_EQ (midi().getScope(), Scope::INSTANCE);
    EXPECT_EQ (slots(), mine) << "INSTANCE keeps its map";

    midi().setScope (Scope::PRESET, false);
    midi().restoreFromState (presetWithoutMap, true);
    EXPECT_EQ (slots(), mine) << "a preset without a map leaves it alone";
    midi().restoreFromState (preset, true);
    EXPECT_EQ (midi().getScope(), Scope::PRESET);
    EXPECT_EQ (midi().getSlot (3), slot (cutoff, 30, 0, false, true));
    // The preset's map replaces the old one as a whole, so the earlier assignment in slot 1 is
    // gone.
    EXPECT_EQ (midi().getSlot (1), Slot {});

    writeFile (globalFile(), mapXml (slotXml (0, resonance, 77)));
    midi().setScope (Scope::GLOBAL, true);
    map (5, start, 2);
    // Changes the file behind the instance's back. Controller 78 instead of 77 tells a fresh read
    // from the map already in memory.
    writeFile (globalFile(), mapXml (slotXml (0, resonance, 78)));
    midi().restoreFromState (preset, true);
    EXPECT_EQ (midi().getSlot (0), slot (resonance, 78, 0, false, true)) << "GLOBAL rereads the file";
    EXPECT_EQ (midi().getSlot (5), Slot {});
}

TEST_F (MidiMaps, RestoredTreesAreCleanedBeforeTheyAreStored)
{
    auto state = savedState (Scope::INSTANCE, 0, cutoff, 1);
    auto mappings = state.getChildWithName (QuendralMidi::Ids::mappings);
    mappings.setProperty (QuendralMidi::Ids::mapName, " Live/Set ", nullptr);
    // Takes the slot number and controller as var, so that text can be put where a number belongs.
    auto add = [&mappings] (const juce::var& index, const char* id, const juce::var& cc)
    {
        juce::ValueTree child (QuendralMidi::Ids::slot);
        child.setProperty ("index", index, nullptr);
        child.setProperty ("cc", cc, nullptr);
        child.setProperty ("targetId", id, nullptr);
        mappings.appendChild (child, nullptr);
    };
    add (40, start, 2);        // no such slot
    add (0, resonance, 3);     // slot 0 is taken
    add (5, cutoff, 4);        // cutoff is taken
    add (6, "layer7.gone", 5); // unknown target
    add (7, start, "x");       // malformed controller
    add ("eight", start, 6);   // malformed slot number
    // Three earlier entries also name this target. They were refused, and a refused entry must not
    // reserve its target.
    add (9, start, 128);       // fine
    const auto& targets = midi().getTargets();
    for (int i = 10; i < 32; ++i)
        add (i, targets[(size_t) 100 + (size_t) i].id.toRawUTF8(), i);
    // These targets are not used above, so the slot number is the one thing that can rule them
    // out.
    for (int i = 10; i < 32; ++i)
        add (i, targets[(size_t) 200 + (size_t) i].id.toRawUTF8(), i); // slot numbers already taken

    midi().restoreFromState (state, false);
    const auto stored = midi().copyStateForSave();
    // Slots 0 and 9 make two, and slots 10 to 31 make 22. Refused entries must leave no child
    // behind.
    EXPECT_EQ (stored.getNumChildren(), 2 + 22);
    EXPECT_EQ (midi().getMapName(), "LiveSet");
    EXPECT_EQ (midi().getSlot (0), slot (cutoff, 1, 0, false, true));
    EXPECT_EQ (midi().getSlot (5), Slot {});
    EXPECT_EQ (midi().getSlot (7), Slot {});
    EXPECT_EQ (midi().getSlot (9), slot (start, 128, 0, false, true));
    EXPECT_EQ (midi().slotTargetId (10), targets[110].id);
    for (const auto& child : stored)
    {
        const int index = child["index"];
        EXPECT_TRUE (index >= 0 && index < 32);
        // The tree was given three properties per slot. Seven is the full set, as many as
        // slotXml() writes, so the missing ones were filled in.
        EXPECT_EQ (child.getNumProperties(), 7);
    }
}

TEST_F (MidiMaps, SavedCopyCarriesNameAndScope)
{
    map (2, cutoff, 5);
    midi().setMapName ("Keys");
    midi().setScope (Scope::PRESET, false);
    const auto copy = midi().copyStateForSave();
    EXPECT_TRUE (copy.hasType (QuendralMidi::Ids::mappings));
    EXPECT_EQ (copy["mapName"].toString(), "Keys");
    EXPECT_EQ (copy["scopeAtSave"].toString(), "PRESET");
    EXPECT_EQ (copy.getNumChildren(), 1);
    // ValueTree's == asks whether two handles share the same data, not whether the contents match.
    // Two calls must therefore give separate trees.
    EXPECT_FALSE (midi().copyStateForSave().getChild (0) == copy.getChild (0)) << "a deep copy";

    // Round trip through the state block: the scope returns and "scopeAtSave" does not stay.
    juce::ValueTree state ("QUENDRAL_STATE");
    state.appendChild (copy, nullptr);
    // A new instance starts without the assignment and in another state, so scope, slot and name
    // below have to come from the tree.
    reopen();
    midi().restoreFromState (state, false);
    EXPECT_EQ (midi().getScope(), Scope::PRESET);
    EXPECT_EQ (midi().getSlot (2), slot (cutoff, 5));
    EXPECT_EQ (midi().getMapName(), "Keys");
    midi().setScope (Scope::INSTANCE, false);
    // The property is set afresh for each saved copy from the current scope. The PRESET that came
    // with the restored tree must not linger.
    EXPECT_EQ (midi().copyStateForSave()["scopeAtSave"].toString(), "INSTANCE");
}

TEST_F (MidiMaps, AnUnreadableGlobalMapIsKeptAsideNotOverwritten)
{
    // Breaks off in the middle of an attribute, as a file would after an interrupted write.
    const juce::String damaged = "<QUENDRAL_MIDI_MAP><QUENDRAL_MIDI_MAPPINGS><MIDI_SLOT index=\"0\" cc=";
    // Closed first, because the instance would otherwise write its own scope over the setting
    // planted below.
    close();
    writeFile (globalFile(), damaged);
    writeScopeSetting ("GLOBAL");
    open();

    EXPECT_EQ (midi().getScope(), Scope::GLOBAL);
    EXPECT_EQ (midi().getMappedCount(), 0);
    EXPECT_TRUE (midi().getGlobalMapProblem().startsWith ("The global MIDI map could not be loaded: "))
        << midi().getGlobalMapProblem();
    const auto aside = globalFile().getSiblingFile (globalFile().getFileName() + ".unreadable");
    ASSERT_TRUE (aside.existsAsFile());
    EXPECT_EQ (aside.loadFileAsString(), damaged);
    // The damaged file is moved away rather than copied, which leaves its path free for the next
    // write.
    EXPECT_FALSE (globalFile().exists());

    map (0, cutoff, 3);
    EXPECT_TRUE (globalFile().loadFileAsString().contains (cutoff));
    EXPECT_EQ (aside.loadFileAsString(), damaged) << "the edit leaves the damaged copy alone";

    // A second damaged file finds its own place beside the first.
    writeFile (globalFile(), "<nope");
    // The scope is still GLOBAL, so restoring a state without mappings reads the global file again
    // and meets the second damaged one.
    midi().restoreFromState (juce::ValueTree ("QUENDRAL_STATE"), false);
    EXPECT_EQ (aside.loadFileAsString(), damaged);
    EXPECT_EQ (
        QuendralMidi::mapsFolder().findChildFiles (juce::File::findFiles, false, "*.unreadable").size(), 2);
    // The files kept aside end in ".unreadable" and so are not offered as maps.
    EXPECT_TRUE (midi().listMaps().isEmpty());
}

TEST_F (MidiMaps, FailedWritesAreReportedAsFailures)
{
    // A folder where a file should be makes every write of that file fail, even for root.
    QuendralMidi::settingsFile ("Quendral").createDirectory();
    const auto result = midi().setScope (Scope::PRESET, false);
    EXPECT_TRUE (result.failed());
    EXPECT_EQ (result.getErrorMessage(), "Could not write the MIDI settings file.");
    // The scope changes although it could not be remembered. The failed result speaks about the
    // file, not about the change.
    EXPECT_EQ (midi().getScope(), Scope::PRESET);
    QuendralMidi::settingsFile ("Quendral").deleteRecursively();

    globalFile().createDirectory();
    const auto global = midi().setScope (Scope::GLOBAL, false);
    EXPECT_TRUE (global.failed());
    EXPECT_EQ (global.getErrorMessage(), "Could not write the global MIDI map.");

    map (0, cutoff, 3);
    // An edit has no result to hand back, so its failed write is kept here for the caller to ask
    // about.
    EXPECT_EQ (midi().getGlobalMapProblem(), "Could not write the global MIDI map.");

    juce::String error;
    EXPECT_FALSE (midi().copyToGlobal (error));
    EXPECT_EQ (error, "Could not write the global MIDI map.");

    writeFile (mapFile ("Pads"), mapXml (slotXml (8, resonance, 40)));
    // False does not mean "nothing happened" here. The slots have been replaced, and the message
    // has to be read to tell this from a refused file.
    EXPECT_FALSE (midi().loadMap ("Pads", error));
    EXPECT_EQ (error, "The map was loaded, but the global MIDI map could not be written.");
    EXPECT_EQ (midi().getSlot (0), slot (resonance, 40, 0, false, true));

    globalFile().deleteRecursively();
    // With the folder gone the write succeeds, and that also has to clear the problem noted by the
    // earlier edit.
    EXPECT_TRUE (midi().copyToGlobal (error));
    EXPECT_EQ (error, "");
    EXPECT_EQ (midi().getGlobalMapProblem(), "");
    EXPECT_TRUE (globalFile().existsAsFile());
}
} // namespace
