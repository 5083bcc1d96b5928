/*
 * Finds the places of the MIDI map and settings files on disk, reads and writes the XML in them,
 * and turns mapping trees of any origin into well-formed ones. Reading runs in stages, each
 * refusing before the next costs more: file size, a bounded read, a scan of the markup, then the
 * real parse. A parsed document says nothing yet about its contents; cleanMappings settles that by
 * building a new tree from the slots that pass. Nothing is kept between calls, but asking for a
 * folder may create it.
 */
#include "midi/MidiMapFile.h"

#include "core/UntrustedXml.h"
#include "midi/MidiSlot.h"

namespace QuendralMidi
{
const char* const mapFileExtension = ".qdmidimap";
const char* const globalMapPrefix = "Global-";
const char* const loadedButGlobalNotWritten =
    "The map was loaded, but the global MIDI map could not be written.";

namespace Ids
{
// These strings are the names stored in saved maps. Renaming a property makes older files fall
// back without an error: a slot whose "pickup" is no longer found simply gets the default, true.
const juce::Identifier mappings ("QUENDRAL_MIDI_MAPPINGS"), slot ("MIDI_SLOT"), map ("QUENDRAL_MIDI_MAP");
const juce::Identifier mapName ("mapName"), scopeAtSave ("scopeAtSave"), formatVersion ("formatVersion"),
    slotCapacity ("slotCapacity");
const juce::Identifier index ("index"), cc ("cc"), channel ("channel"), invert ("invert"), pickup ("pickup"),
    enabled ("enabled"), targetId ("targetId");
} // namespace Ids

namespace
{
// Until the content library offers its folder getters, the content root is computed here the
// same way: documents / "Talvenmirrowick Audio" / "Quendral".
juce::File contentRoot()
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
        .getChildFile ("Talvenmirrowick Audio")
        .getChildFile ("Quendral");
}

// The verdict of scanMarkup. It gives ok for text that breaks off inside a tag too, so ok doesn't
// mean well formed.
enum class Markup
{
    ok,
    tooDeep,
    declaration
};

// Takes the pointer by value, so a test leaves the caller's position alone and several endings can
// be tried in turn.
bool startsWithAscii (juce::CharPointer_UTF8 p, const char* text)
{
    const auto length = (int) std::strlen (text);
    return juce::CharacterFunctions::compareUpTo (p, juce::CharPointer_ASCII (text), length) == 0;
}

// Moves p past the next occurrence of the ending; to the end of the text when there is none.
void skipPast (juce::CharPointer_UTF8& p, const char* ending)
{
    const int at = p.indexOf (juce::CharPointer_ASCII (ending));
    if (at < 0)
    {
        p = p.findTerminatingNull();
        return;
    }
    // Both the index and the step count characters, not bytes, so UTF-8 text before the ending is
    // skipped correctly.
    p += at + (int) std::strlen (ending);
}

// A shallow look at the markup: element nesting and declarations. Malformed text is left for
// the parser to refuse.
Markup scanMarkup (const juce::String& text, int maxDepth)
{
    auto p = text.getCharPointer();
    int depth = 0;

    for (;;)
    {
        const auto c = p.getAndAdvance();
        if (c == 0)
            return Markup::ok;
        if (c != '<')
            continue;

        // p now stands just behind the '<'. Comments and CDATA must be tested before the bare '!',
        // or they would be reported as declarations. Their contents are skipped whole, so a '<'
        // inside them doesn't count as an element.
        if (*p == '?')
            skipPast (p, "?>");
        else if (startsWithAscii (p, "!--"))
            skipPast (p, "-->");
        else if (startsWithAscii (p, "![CDATA["))
            skipPast (p, "]]>");
        else if (*p == '!')
            return Markup::declaration;
        else if (*p == '/')
        {
            // Held at zero so that stray closing tags can't build up credit: after "</x></x>",
            // "<a><b>" still counts as depth 2.
            depth = juce::jmax (0, depth - 1);
            skipPast (p, ">");
        }
        else
        {
            // Inside a start tag, a '>' within quotes doesn't end the tag, and a quote is closed
            // only by its own kind.
            juce::juce_wchar quote = 0, previous = 0;
            for (;;)
            {
                const auto t = p.getAndAdvance();
                if (t == 0)
                    return Markup::ok;
                if (quote != 0)
                {
                    if (t == quote)
                        quote = 0;
                }
                else if (t == '"' || t == '\'')
                    quote = t;
                else if (t == '>')
                    break;
                previous = t;
            }
            // A '/' right before the '>' marks an element that closes itself and adds no depth.
            // With a limit of 1, "<a><b/></a>" passes and "<a><b></b></a>" is too deep.
            if (previous != '/' && ++depth > maxDepth)
                return Markup::tooDeep;
        }
    }
}

// Accepts integers, whole doubles and decimal text, since values that came through XML arrive as
// strings. On failure the result is left untouched, so a default already in it survives.
bool readInteger (const juce::var& v, int lowest, int highest, int& result)
{
    juce::int64 n = 0;
    if (v.isInt() || v.isInt64())
        n = (juce::int64) v;
    else if (v.isDouble())
    {
        const double d = v;
        // Written as a negated test so that NaN fails as well. The range is checked before the
        // cast, because converting a double that doesn't fit is undefined.
        if (!(d >= (double) lowest && d <= (double) highest) || d != std::floor (d))
            return false;
        n = (juce::int64) d;
    }
    else if (v.isString())
    {
        const auto text = v.toString().trim();
        const auto digits = text.startsWithChar ('-') ? text.substring (1) : text;
        // At most six digits, so the conversion can't overflow. "-12" passes; "+5", "1.0" and
        // "1234567" don't.
        if (digits.isEmpty() || digits.length() > 6 || !digits.containsOnly ("0123456789"))
            return false;
        n = text.getLargeIntValue();
    }
    else
        return false;

    if (n < lowest || n > highest)
        return false;
    result = (int) n;
    return true;
}

bool readFlag (const juce::var& v, bool& result)
{
    if (v.isBool())
    {
        result = (bool) v;
        return true;
    }
    int n = 0;
    // Strings are kept out of the integer route, which would take "01"; as text, only 0, 1, true
    // and false count.
    if (!v.isString() && readInteger (v, 0, 1, n))
    {
        result = n != 0;
        return true;
    }
    if (v.isString())
    {
        const auto text = v.toString().trim();
        if (text == "1" || text.equalsIgnoreCase ("true"))
            result = true;
        else if (text == "0" || text.equalsIgnoreCase ("false"))
            result = false;
        else
            return false;
        return true;
    }
    return false;
}

// The initial values are the defaults for absent fields, because readSlotFields writes only the
// fields it finds.
struct SlotFields
{
    int index = -1, cc = -1, channel = 0;
    bool invert = false, pickup = true, enabled = true;
    juce::String targetId;
};

// Absent fields take their defaults; a present field must be well formed. The slot number is
// read by the caller, which may ignore it.
bool readSlotFields (const juce::ValueTree& child, SlotFields& f)
{
    auto integer = [&child] (const juce::Identifier& name, int lowest, int highest, int& out)
    { return !child.hasProperty (name) || readInteger (child[name], lowest, highest, out); };
    auto flag = [&child] (const juce::Identifier& name, bool& out)
    { return !child.hasProperty (name) || readFlag (child[name], out); };

    if (!integer (Ids::cc, -1, pitchBendController, f.cc) || !integer (Ids::channel, 0, 16, f.channel))
        return false;
    if (!flag (Ids::invert, f.invert) || !flag (Ids::pickup, f.pickup) || !flag (Ids::enabled, f.enabled))
        return false;

    // The one field without a default: an absent id yields a void value, which is no string, and
    // the slot is refused.
    const auto& id = child[Ids::targetId];
    if (!id.isString())
        return false;
    f.targetId = id.toString();
    return true;
}
} // namespace

juce::String sanitiseMapName (const juce::String& name)
{
    static const char* const allowed = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 -_().";
    // Trimmed a second time because dropping characters or cutting at 80 can expose spaces: "/
    // Lead" becomes " Lead", then "Lead". The result may be empty, which callers have to check.
    return name.trim().retainCharacters (allowed).substring (0, 80).trim();
}

bool isGlobalMapName (const juce::String& name)
{
    // Ignores case, as "global-x" and "Global-x" name the same file on a case-insensitive file
    // system.
    return name.startsWithIgnoreCase (globalMapPrefix);
}

juce::File mapsFolder()
{
    auto folder = contentRoot().getChildFile ("MIDI Maps").getChildFile ("Vanta");
    if (!folder.isDirectory())
        folder.createDirectory();
    return folder;
}

juce::File globalMapFile (const juce::String& productName)
{
    return mapsFolder().getChildFile (globalMapPrefix + productName + mapFileExtension);
}

juce::File settingsFile (const juce::String& productName)
{
    auto folder = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                      .getChildFile ("Talvenmirrowick Audio")
                      .getChildFile ("Quendral");
    if (!folder.isDirectory())
        folder.createDirectory();
    return folder.getChildFile ("midi-settings-" + productName + ".xml");
}

bool writeTreeAsXml (const juce::ValueTree& tree, const juce::File& file)
{
    // Replacing would delete an empty folder that stands where the file belongs.
    const auto xml = tree.createXml();
    if (xml == nullptr || file.isDirectory())
        return false;
    // Written as UTF-8 without a byte order mark, through a temporary file that then takes the
    // target's place.
    return file.replaceWithText (xml->toString(), false, false, "\r\n");
}

juce::Result readXmlFile (const juce::File& file, std::unique_ptr<juce::XmlElement>& result)
{
    // Cleared first, so after a failure the caller never holds a document from an earlier read.
    result.reset();
    if (!file.existsAsFile())
        return juce::Result::fail ("The MIDI map does not exist.");
    if (file.getSize() > maxMapFileBytes)
        return juce::Result::fail ("The MIDI map is too large to be a Quendral MIDI map.");

    juce::FileInputStream in (file);
    if (!in.openedOk())
        return juce::Result::fail ("The MIDI map could not be read.");

    // Bounded again while reading, in case the file grew after its size was taken.
    juce::MemoryBlock bytes;
    // One byte more than allowed is requested: a file of exactly the limit passes, and a longer
    // one shows itself by that extra byte.
    in.readIntoMemoryBlock (bytes, (ssize_t) maxMapFileBytes + 1);
    if ((juce::int64) bytes.getSize() > maxMapFileBytes)
        return juce::Result::fail ("The MIDI map is too large to be a Quendral MIDI map.");

    const auto text = juce::String::createStringFromData (bytes.getData(), (int) bytes.getSize());

    switch (scanMarkup (text, maxMapXmlDepth))
    {
        case Markup::tooDeep:
            return juce::Result::fail ("The MIDI map is nested too deeply to be a Quendral MIDI map.");
        case Markup::declaration:
            return juce::Result::fail ("The MIDI map declares a document type, which a Quendral MIDI map "
                                       "never does.");
        case Markup::ok:
            break;
    }

    // The scan above only words the common refusals; the framework parser still needs the full
    // guard (it loops for ever on some instructions and overruns on broken UTF-8).
    result = Quendral::parseUntrustedXml (bytes.getData(), bytes.getSize(), maxMapXmlDepth);
    if (result == nullptr)
        return juce::Result::fail ("The MIDI map could not be read.");
    return juce::Result::ok();
}

// The source is left unchanged, and unusable slots are dropped one by one instead of failing the
// whole map. When two slots name the same target, the first accepted one wins. Renumbering packs
// the survivors from 0 and leaves out the map name: slots 5 and 9 become 0 and 1, otherwise they
// keep their numbers.
juce::ValueTree cleanMappings (const juce::ValueTree& source,
                               const std::function<bool (const juce::String&)>& isKnownTarget, bool renumber)
{
    juce::ValueTree clean (Ids::mappings);

    if (!renumber)
        if (const auto name = sanitiseMapName (source[Ids::mapName].toString()); name.isNotEmpty())
            clean.setProperty (Ids::mapName, name, nullptr);

    bool indexUsed[slotCapacity] = {};
    juce::StringArray targetsUsed;

    for (const auto& child : source)
    {
        if (clean.getNumChildren() >= slotCapacity)
            break;
        if (!child.hasType (Ids::slot))
            continue;

        SlotFields f;
        if (!readSlotFields (child, f) || !isKnownTarget (f.targetId) || targetsUsed.contains (f.targetId))
            continue;

        if (renumber)
            f.index = clean.getNumChildren();
        else if (!readInteger (child[Ids::index], 0, slotCapacity - 1, f.index) || indexUsed[f.index])
            continue;

        // Recorded only once the slot is accepted, so a target whose slot was dropped for a taken
        // index can still be used by a later one.
        indexUsed[f.index] = true;
        targetsUsed.add (f.targetId);

        // All seven properties are written, with numbers and flags as typed values, so readers of
        // the clean tree need no defaults or text parsing.
        juce::ValueTree slot (Ids::slot);
        slot.setProperty (Ids::index, f.index, nullptr);
        slot.setProperty (Ids::cc, f.cc, nullptr);
        slot.setProperty (Ids::channel, f.channel, nullptr);
        slot.setProperty (Ids::invert, f.invert, nullptr);
        slot.setProperty (Ids::pickup, f.pickup, nullptr);
        slot.setProperty (Ids::enabled, f.enabled, nullptr);
        slot.setProperty (Ids::targetId, f.targetId, nullptr);
        clean.appendChild (slot, nullptr);
    }
    return clean;
}
} // namespace QuendralMidi
