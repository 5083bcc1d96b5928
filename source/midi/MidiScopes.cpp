/*
 * Switches the MIDI map between GLOBAL, INSTANCE and PRESET scope and moves it between the live
 * slots, project state, presets and map files. Outgoing data is built by buildMappingTree, bare
 * for project state and wrapped by createMapTree for files. Incoming data passes through
 * cleanMappings before replaceMappings takes it. In GLOBAL scope, applying a map also writes the
 * global file, and globalProblem with its text records what went wrong there. The scope member has
 * to be set before either step, since both the settings file and that write depend on it.
 */
#include "midi/MidiManager.h"
#include "core/PresetFile.h"

#include "midi/MidiMapFile.h"

// The Manager's scopes, the state hand-over and its files. Message thread, except where noted.
namespace QuendralMidi
{
namespace
{
// Keeps the counter raised for as long as the object lives. A count instead of a flag lets writes
// nest: two give 2, and the end of the inner one leaves 1.
struct ScopedWrite
{
    explicit ScopedWrite (std::int32_t& d) : depth (d) { ++depth; }
    ~ScopedWrite() { --depth; }
    std::int32_t& depth;
};
} // namespace

// Returns a failure that joins the problems collected on the way, while the new scope stays in
// force either way. Moving to INSTANCE or PRESET leaves the mappings alone.
juce::Result Manager::setScope (Scope newScope, bool loadExisting)
{
    if (newScope == scope)
        return juce::Result::ok();

    cancelLearn();
    scope = newScope;

    juce::StringArray problems;
    // Writes the scope member, so it has to follow the assignment above.
    if (!saveScopeSetting())
        problems.add ("Could not write the MIDI settings file.");

    if (scope == Scope::GLOBAL)
    {
        // With loadExisting false, or with no global file yet, the current map becomes the global
        // one instead.
        if (loadExisting && globalMapExists())
        {
            if (!loadGlobalMap())
                problems.add (globalProblemText);
        }
        else if (!saveGlobalMap (true))
            problems.add ("Could not write the global MIDI map.");
    }

    return problems.isEmpty() ? juce::Result::ok() : juce::Result::fail (problems.joinIntoString (" "));
}

bool Manager::copyToGlobal (juce::String& error)
{
    if (!saveGlobalMap (true))
    {
        error = "Could not write the global MIDI map.";
        return false;
    }
    error = {};
    return true;
}

bool Manager::globalMapExists() const
{
    return globalMapFile (productName).existsAsFile();
}

// Reads the slots and the published name through buildMappingTree, not the mappings tree. The
// scope goes along so that restoreFromState can bring it back with a project.
juce::ValueTree Manager::copyStateForSave() const
{
    auto copy = buildMappingTree();
    copy.setProperty (Ids::scopeAtSave, scopeName (scope), nullptr);
    return copy;
}

// Every stored tree is clean (known targets, slot numbers 0 to 31 used once), so the slot words
// and the name describe it completely.
juce::ValueTree Manager::buildMappingTree() const
{
    juce::ValueTree tree (Ids::mappings);
    if (const auto name = getMapName(); name.isNotEmpty())
        tree.setProperty (Ids::mapName, name, nullptr);

    // Gaps are kept: slot 5 holding target position 2 gives a child with index 5 and the id of
    // targets[2]. restoreFromState puts it back in slot 5, while loading the same child from a map
    // file renumbers it from 0.
    for (int n = 0; n < slotCapacity; ++n)
    {
        const auto s = getSlot (n);
        if (s.target < 0 || s.target >= (int) targets.size())
            continue;

        juce::ValueTree child (Ids::slot);
        child.setProperty (Ids::index, n, nullptr);
        child.setProperty (Ids::cc, s.controller, nullptr);
        child.setProperty (Ids::channel, s.channel, nullptr);
        child.setProperty (Ids::invert, s.invert, nullptr);
        child.setProperty (Ids::pickup, s.pickup, nullptr);
        child.setProperty (Ids::enabled, s.enabled, nullptr);
        child.setProperty (Ids::targetId, targets[(size_t) s.target].id, nullptr);
        tree.appendChild (child, nullptr);
    }
    return tree;
}

// Gives getMapName its copy of the name. The string is fetched before locking, so the spin lock
// covers only the assignment.
void Manager::publishMapName()
{
    const auto name = mappings[Ids::mapName].toString();
    const juce::SpinLock::ScopedLockType lock (mapNameLock);
    publishedMapName = name;
}

// Takes a mappings tree or a parent holding one. Outside GLOBAL scope, project state replaces the
// map even when it carries none, which leaves it empty; a preset replaces it only in PRESET scope
// and only if it brings a map.
void Manager::restoreFromState (const juce::ValueTree& tree, bool fromPreset)
{
    const auto saved = tree.hasType (Ids::mappings) ? tree : tree.getChildWithName (Ids::mappings);

    cancelLearn();

    // A preset never changes the scope. Missing or unknown text leaves the current one as it is.
    if (!fromPreset && saved.isValid())
    {
        const auto savedScope = saved[Ids::scopeAtSave].toString();
        if (savedScope == "GLOBAL")
            scope = Scope::GLOBAL;
        else if (savedScope == "PRESET")
            scope = Scope::PRESET;
        else if (savedScope == "INSTANCE")
            scope = Scope::INSTANCE;
    }

    // The global file takes precedence over slots in the tree. A failed load is recorded in
    // globalProblem.
    if (scope == Scope::GLOBAL)
    {
        loadGlobalMap();
        return;
    }

    if (!fromPreset || (scope == Scope::PRESET && saved.isValid()))
    {
        const auto known = [this] (const juce::String& id) { return isKnownTarget (id); };
        replaceMappings (saved.isValid() ? cleanMappings (saved, known, false)
                                         : juce::ValueTree (Ids::mappings));
    }
}

juce::String Manager::getMapName() const
{
    const juce::SpinLock::ScopedLockType lock (mapNameLock);
    return publishedMapName;
}

void Manager::setMapName (const juce::String& name)
{
    const ScopedWrite writing (writeDepth);
    const auto clean = sanitiseMapName (name);
    if (clean.isEmpty())
        mappings.removeProperty (Ids::mapName, nullptr);
    else
        mappings.setProperty (Ids::mapName, clean, nullptr);
    // Has to come last, because it copies the name from the tree changed above.
    publishMapName();
}

bool Manager::mapExists (const juce::String& name) const
{
    const auto clean = sanitiseMapName (name);
    return clean.isNotEmpty() && mapsFolder().getChildFile (clean + mapFileExtension).existsAsFile();
}

juce::StringArray Manager::listMaps() const
{
    juce::StringArray names;
    for (const auto& file :
         mapsFolder().findChildFiles (juce::File::findFiles, false, juce::String ("*") + mapFileExtension))
    {
        // A name that cleaning changes would load another file, or none at all.
        const auto name = file.getFileNameWithoutExtension();
        if (!isGlobalMapName (name) && sanitiseMapName (name) == name)
            names.add (name);
    }
    names.sortNatural();
    return names;
}

bool Manager::saveMap (const juce::String& name, bool overwrite, juce::String& error)
{
    const auto clean = sanitiseMapName (name);
    if (clean.isEmpty())
    {
        error = "Enter a MIDI map name.";
        return false;
    }
    // Such a file would be the global map itself, or hidden from the list of maps.
    if (isGlobalMapName (clean))
    {
        error = "Map names beginning with \"Global-\" are kept for the global MIDI map.";
        return false;
    }

    const auto file = mapsFolder().getChildFile (clean + mapFileExtension);
    if (file.exists() && !overwrite)
    {
        error = "A MIDI map with that name already exists.";
        return false;
    }
    if (!writeTreeAsXml (createMapTree(), file))
    {
        error = "Could not write the MIDI map.";
        return false;
    }

    // Set only after the write, so a failed save keeps the old name.
    setMapName (clean);
    error = {};
    return true;
}

// The map takes its name from the file name, because cleaning drops the one stored inside. A false
// result with loadedButGlobalNotWritten still means that the map was applied.
bool Manager::loadMap (const juce::String& name, juce::String& error)
{
    const auto clean = sanitiseMapName (name);
    if (clean.isEmpty())
    {
        error = "The MIDI map does not exist.";
        return false;
    }

    std::unique_ptr<juce::XmlElement> xml;
    if (const auto read = readXmlFile (mapsFolder().getChildFile (clean + mapFileExtension), xml);
        read.failed())
    {
        error = read.getErrorMessage();
        return false;
    }

    const auto tree = Quendral::valueTreeFromXml (*xml);
    if (!tree.hasType (Ids::map))
    {
        error = "This is not a Quendral MIDI map.";
        return false;
    }

    bool globalWritten = true;
    if (!applyMapTree (tree, error, &globalWritten))
        return false;

    setMapName (name);

    if (!globalWritten)
    {
        error = loadedButGlobalNotWritten;
        return false;
    }
    return true;
}

bool Manager::revealMapsFolder()
{
    return launcher.openFolder (mapsFolder());
}

//==============================================================================
juce::ValueTree Manager::createMapTree() const
{
    juce::ValueTree map (Ids::map);
    map.setProperty (Ids::formatVersion, 1, nullptr);
    map.setProperty (Ids::slotCapacity, slotCapacity, nullptr);
    map.appendChild (buildMappingTree(), nullptr);
    return map;
}

// Looks for the mappings before touching anything, so a false result leaves the current map as it
// was. Kept slots close up: indices 3, 7 and 12 become 0, 1 and 2. A failed global write is
// reported through globalWritten, not the return value.
bool Manager::applyMapTree (const juce::ValueTree& tree, juce::String& error, bool* globalWritten)
{
    const auto source = tree.hasType (Ids::mappings) ? tree : tree.getChildWithName (Ids::mappings);
    if (!source.isValid())
    {
        error = "This file contains no Quendral MIDI map.";
        return false;
    }

    const auto known = [this] (const juce::String& id) { return isKnownTarget (id); };
    auto clean = cleanMappings (source, known, true);

    cancelLearn();
    replaceMappings (clean);
    const bool written = scope != Scope::GLOBAL || saveGlobalMap (true);
    if (globalWritten != nullptr)
        *globalWritten = written;

    error = {};
    return true;
}

bool Manager::loadGlobalMap()
{
    const auto file = globalMapFile (productName);
    if (!file.existsAsFile())
        return true;

    std::unique_ptr<juce::XmlElement> xml;
    const auto read = readXmlFile (file, xml);
    juce::String error = read.getErrorMessage();

    if (read.wasOk())
    {
        if (applyMapTree (Quendral::valueTreeFromXml (*xml), error))
        {
            // Applying in GLOBAL scope writes the file again, and that write may just have failed;
            // its report must not be wiped here.
            if (globalProblem != GlobalProblem::writeFailed)
            {
                globalProblem = GlobalProblem::none;
                globalProblemText = {};
            }
            return true;
        }
    }

    setGlobalMapAside (file, error);
    return false;
}

// Moves the file out of the way of the next save, under a free name so that an earlier kept file
// survives too. If the move fails, leftInPlace makes saveGlobalMap refuse writes after edits.
void Manager::setGlobalMapAside (const juce::File& file, const juce::String& reason)
{
    const auto head = "The global MIDI map could not be loaded: " + reason;

    auto aside = file.getSiblingFile (file.getFileName() + ".unreadable");
    if (aside.exists())
        aside = aside.getNonexistentSibling (false);

    if (file.moveFileTo (aside))
    {
        globalProblem = GlobalProblem::setAside;
        globalProblemText = head + " It was kept aside as \"" + aside.getFileName() + "\".";
    }
    else
    {
        globalProblem = GlobalProblem::leftInPlace;
        globalProblemText = head + " It is left in place and changes in GLOBAL scope are not saved over it.";
    }
}

// saveGlobalMapAfterEdit passes false for deliberate. Once an unusable file is gone from the disk,
// those writes go through again.
bool Manager::saveGlobalMap (bool deliberate)
{
    const auto file = globalMapFile (productName);
    // An unusable file that could not be moved aside is replaced only when the user asks for it.
    if (!deliberate && globalProblem == GlobalProblem::leftInPlace && file.exists())
        return false;

    if (!writeTreeAsXml (createMapTree(), file))
    {
        globalProblem = GlobalProblem::writeFailed;
        globalProblemText = "Could not write the global MIDI map.";
        return false;
    }

    // A setAside report is left standing, as its text names the kept file; a later good load
    // clears it.
    if (globalProblem == GlobalProblem::writeFailed || globalProblem == GlobalProblem::leftInPlace)
    {
        globalProblem = GlobalProblem::none;
        globalProblemText = {};
    }
    return true;
}

void Manager::saveGlobalMapAfterEdit()
{
    if (scope == Scope::GLOBAL)
        saveGlobalMap (false);
}

// An unreadable file, a missing attribute and an unknown name all give INSTANCE.
Scope Manager::loadScopeSetting() const
{
    std::unique_ptr<juce::XmlElement> xml;
    if (readXmlFile (settingsFile (productName), xml).failed())
        return Scope::INSTANCE;

    const auto name = xml->getStringAttribute ("scope", "INSTANCE");
    if (name == "GLOBAL")
        return Scope::GLOBAL;
    if (name == "PRESET")
        return Scope::PRESET;
    return Scope::INSTANCE;
}

bool Manager::saveScopeSetting() const
{
    const auto file = settingsFile (productName);
    if (file.isDirectory())
        return false;
    juce::XmlElement settings ("QuendralMidiSettings");
    settings.setAttribute ("scope", scopeName (scope));
    return settings.writeTo (file);
}
} // namespace QuendralMidi
