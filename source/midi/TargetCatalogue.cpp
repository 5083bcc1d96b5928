/*
 * Turns parameter ids and MIDI sources into the words that the mapping lists show, and builds the
 * default controller list. An id is cut at its dots, and its leading parts choose a section and,
 * for modulation parameters, a sub-group. The functions work from their arguments alone and share
 * no state. The default ids and the controller numbers are kept in separate steps, so a caller can
 * alter or empty an id before the list is made.
 */
#include "midi/TargetCatalogue.h"

namespace QuendralMidi
{
namespace
{
// Empty parts are kept, so "a..b" gives "a", "" and "b", and a trailing dot adds an empty last
// token. Only an empty id gives no tokens at all.
juce::StringArray splitAtDots (const juce::String& id)
{
    juce::StringArray tokens;
    if (id.isEmpty())
        return tokens;

    int start = 0;
    for (;;)
    {
        const int dot = id.indexOfChar (start, '.');
        if (dot < 0)
        {
            tokens.add (id.substring (start));
            return tokens;
        }
        tokens.add (id.substring (start, dot));
        start = dot + 1;
    }
}

// The run of digits that ends the token as a number; -1 when it ends in something else.
int trailingNumber (const juce::String& token)
{
    // Walks back over the digits: for "lfo12" start stops at 3 and the result is 12.
    int start = token.length();
    while (start > 0 && juce::CharacterFunctions::isDigit (token[start - 1]))
        --start;
    if (start == token.length())
        return -1;
    return token.substring (start).getIntValue();
}

juce::String modulationGroup (const juce::String& b)
{
    if (b.startsWith ("lfo"))
    {
        const int n = trailingNumber (b);
        return "LFO " + (n >= 0 ? juce::String (n) : juce::String());
    }
    if (b.startsWith ("slot"))
        return "MATRIX";
    if (b.startsWith ("seq") || b.startsWith ("step"))
    {
        // A missing number (-1), 0 and 1 all mean the first sequencer, so "seq" and "seq1" share
        // one group while "seq2" gets its own.
        const int n = trailingNumber (b);
        return "STEP SEQ " + juce::String (n < 2 ? 1 : n);
    }
    return b.toUpperCase();
}

bool isOneOf (const juce::String& s, std::initializer_list<const char*> words)
{
    for (auto* w : words)
        if (s == w)
            return true;
    return false;
}
} // namespace

void describeTarget (const juce::String& parameterId, juce::String& section, juce::String& subGroup)
{
    auto tokens = splitAtDots (parameterId);

    bool droppedLayer = false;
    // Drops the layer part so that the same parameter lands in the same section for every layer.
    // An id that consists of this one part is kept whole.
    if (tokens.size() >= 2 && tokens[0].startsWith ("layer"))
    {
        tokens.remove (0);
        // Remembered because "mix" is ambiguous once the prefix is gone: "layer1.mix.x" belongs to
        // LAYER LEVEL / PAN, a plain "mix.x" to MIX / MASTER.
        droppedLayer = true;
    }

    const juce::String first = tokens.isEmpty() ? juce::String() : tokens[0];
    subGroup = {};

    if (first == "mod" && tokens.size() >= 2)
    {
        section = "MODULATION";
        subGroup = modulationGroup (tokens[1]);
        return;
    }

    // Has to come before the general "sample" test, which would otherwise take these ids:
    // "layer1.sample.start" is LOOP, other sample ids go to SAMPLE / PITCH / ENVELOPE. An id that
    // matches nothing, the empty one included, ends in OTHER.
    if (first == "sample" && tokens.size() >= 2 &&
        (tokens[1] == "start" || tokens[1] == "end" || tokens[1].contains ("loop")))
        section = "LOOP";
    else if (isOneOf (first, { "engine", "grain", "granular", "spectral", "transwave" }))
        section = "ENGINE";
    else if (isOneOf (first, { "sample", "pitch", "amp" }))
        section = "SAMPLE / PITCH / ENVELOPE";
    else if (first == "output" || (first == "mix" && droppedLayer))
        section = "LAYER LEVEL / PAN";
    else if (first == "filter")
        section = "FILTER";
    else if (first == "delay")
        section = "DELAY";
    else if (first == "reverb")
        section = "REVERB";
    else if (first == "performance")
        section = "PERFORMANCE";
    else if (isOneOf (first, { "mix", "master", "global" }))
        section = "MIX / MASTER";
    else
        section = "OTHER";
}

juce::String targetDisplayName (const juce::String& parameterId, const juce::String& parameterName)
{
    // The cut comes before the rename, so a renamed loop switch can be slightly longer than 128
    // characters.
    auto name = parameterName.substring (0, 128);
    // The sample loop switch is named "Loop", which next to the loop points reads as the region.
    if (parameterId.endsWith (".sample.loop") && !name.contains ("Loop Region"))
        name = name.replace ("Loop", "Loop Region");
    return name;
}

juce::String describeSource (int controller, int channel)
{
    if (controller < 0)
        return "-";

    // 128 lies just past the highest CC number and stands for pitch bend, as pitchBendController
    // does.
    juce::String text = controller == 128 ? juce::String ("Pitch Bend") : "CC " + juce::String (controller);
    return text + (channel <= 0 ? juce::String (" (omni)") : " (ch " + juce::String (channel) + ")");
}
} // namespace QuendralMidi

namespace Quendral
{
const char* const autoCcDescription =
    "Assigns CC20-31 and CC102 to filter cutoff and resonance, delay mix and time/division, reverb mix and "
    "size, coarse pitch, pan, granular/spectral scan, grain size, grain density, spectral stretch and "
    "spectral smear.";

// Every id names layer1, so the default assignment leaves the other layers alone.
AutoCcIds AutoCcIds::standard()
{
    AutoCcIds ids;
    ids.filterCutoff = "layer1.filter.cutoff";
    ids.filterResonance = "layer1.filter.resonance";
    ids.delayMix = "layer1.delay.mix";
    ids.delayTime = "layer1.delay.time";
    ids.delayDivision = "layer1.delay.division";
    ids.reverbMix = "layer1.reverb.mix";
    ids.reverbSize = "layer1.reverb.size";
    ids.coarsePitch = "layer1.pitch.coarse";
    ids.pan = "layer1.output.pan";
    ids.grainScanRate = "layer1.grain.scanRate";
    ids.spectralScanRate = "layer1.spectral.scanRate";
    ids.grainSize = "layer1.grain.size";
    ids.grainDensity = "layer1.grain.density";
    ids.spectralStretch = "layer1.spectral.stretch";
    ids.spectralSmear = "layer1.spectral.smear";
    return ids;
}

std::vector<QuendralMidi::AutoAssignment> makeAutoAssignments (const AutoCcIds& ids)
{
    // Controllers 23 and 28 appear twice on purpose: delay time and division share one, the
    // granular and spectral scan rates the other. The pointers refer to fields of ids, which
    // outlives this table.
    const std::pair<const juce::String*, int> entries[] = {
        { &ids.filterCutoff, 20 },  { &ids.filterResonance, 21 },  { &ids.delayMix, 22 },
        { &ids.delayTime, 23 },     { &ids.delayDivision, 23 },    { &ids.reverbMix, 24 },
        { &ids.reverbSize, 25 },    { &ids.coarsePitch, 26 },      { &ids.pan, 27 },
        { &ids.grainScanRate, 28 }, { &ids.spectralScanRate, 28 }, { &ids.grainSize, 29 },
        { &ids.grainDensity, 30 },  { &ids.spectralStretch, 31 },  { &ids.spectralSmear, 102 },
        { &ids.reserved1, 103 },    { &ids.reserved2, 104 },
    };

    std::vector<QuendralMidi::AutoAssignment> list;
    for (const auto& [id, cc] : entries)
        if (id->isNotEmpty())
            list.push_back ({ *id, cc });
    return list;
}
} // namespace Quendral
