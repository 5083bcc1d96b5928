/*
 * Builds the help text of a control from its caption and parameter id. parameterHelpText gets the
 * sentence from sentenceFor, which tries the full id first, then the LFO endings for ids under
 * mod.lfo, then a shared set of endings for four further prefixes. An id that none of these covers
 * gets fallbackHelpSentence. The tables are compile-time constants and the lookups keep no state,
 * so calls may come in any order.
 */
#include "editor/ParameterHelpText.h"

#include <iterator>

namespace Quendral
{
namespace
{
// The key is a whole parameter id in exactIds and an id ending in the two suffix tables. Both
// members point at string literals, which last as long as the program, so a lookup can return the
// sentence without copying it.
struct HelpEntry
{
    const char* key;
    const char* sentence;
};

// Matched by the full id, letter case included, so an id renamed elsewhere has to change here too,
// or its control drops to the fallback sentence without a warning. Some sentences quote figures,
// such as the 40-60% cutoff range and the eight-second tail; nothing ties them to the code that
// applies them, so a change there needs new wording here. If a key were entered twice, the earlier
// row would win.
constexpr HelpEntry exactIds[] = {
    { "global.outputGain", "Final plugin output level after the layer engine and safety limiter." },
    { "layer1.engine.mode",
      "Selects the active resynthesis engine: Granular, Spectral Stretch or Transwave." },
    { "layer1.output.gain", "Level of the processed sample layer before the global output stage." },
    { "layer1.output.pan", "Positions the sample layer between left and right. Global logo randomisation "
                           "deliberately preserves this setting." },
    { "layer1.output.width", "Narrows or widens the stereo image of the sample layer." },
    { "layer1.sample.loop",
      "Constrains playback and resynthesis to the Loop In/Out region shown in the waveform." },
    { "layer1.sample.reverse", "Reverses the direction in which the source sample is traversed." },
    { "layer1.sample.normalise",
      "Applies smoothed source level matching while retaining a peak safety margin." },
    { "layer1.sample.bypassEngine", "Bypasses granular, spectral or transwave resynthesis and plays the "
                                    "sample directly through the envelope and effects." },
    { "layer1.sample.playbackLoop",
      "Repeats playback at the end of the active region instead of stopping as a one-shot." },
    { "layer1.pitch.coarse", "Transposes the layer in semitone steps." },
    { "layer1.pitch.fine", "Fine pitch adjustment in cents." },
    { "layer1.amp.attack", "Time taken for a triggered layer voice to fade up to full amplitude." },
    { "layer1.amp.release", "Time taken for a released layer voice to fade to silence." },
    { "layer1.grain.position", "Base position within the active sample region from which grains are read." },
    { "layer1.grain.size", "Duration of each individual grain in milliseconds." },
    { "layer1.grain.density",
      "Controls how frequently new grains are launched; it is independent of Grain Spacing." },
    { "layer1.grain.scanRate",
      "Moves the granular read position through the active sample region over time." },
    { "layer1.grain.positionJitter",
      "Randomises each grain's source position around the current read position." },
    { "layer1.grain.pitchJitter", "Adds random pitch deviation to newly created grains." },
    { "layer1.grain.reverseProbability", "Probability that a newly launched grain plays in the opposite "
                                         "direction. Right-click to swap this control with Grain Spacing." },
    { "layer1.grain.spacing", "Source-time distance between successive grain positions. Density still "
                              "determines launch timing. Right-click to swap back to Reverse %." },
    { "layer1.grain.stereoSpread", "Distributes grains across the stereo field." },
    { "layer1.spectral.stretch",
      "Time-stretches the sample in the spectral engine without equivalent pitch transposition." },
    { "layer1.spectral.windowSize", "FFT analysis window size. Larger windows improve low-frequency "
                                    "resolution but increase latency/smearing." },
    { "layer1.spectral.smear", "Blurs spectral energy over time for softer, more diffuse textures." },
    { "layer1.spectral.phaseRandomness",
      "Randomises spectral phase relationships to make the resynthesis less coherent and more cloud-like." },
    { "layer1.spectral.scanRate", "Moves the spectral analysis position through the sample." },
    { "layer1.spectral.freeze",
      "Holds the current spectral frame instead of continuing through the source." },
    { "layer1.filter.enabled", "Enables or bypasses the post-engine filter." },
    { "layer1.filter.type", "Selects the filter response used by the layer filter." },
    { "layer1.filter.cutoff", "Sets the filter corner/centre frequency. Filter-header randomisation "
                              "constrains this to 40-60% of its range." },
    { "layer1.filter.resonance", "Emphasises frequencies around the filter cutoff." },
    { "layer1.filter.drive", "Adds level into the filter's nonlinear drive stage." },
    { "layer1.delay.enabled", "Enables or bypasses the stereo delay." },
    { "layer1.delay.mode", "Chooses free-running milliseconds or host-tempo-synchronised delay timing." },
    { "layer1.delay.time", "Delay time in milliseconds when Timing is Free." },
    { "layer1.delay.division", "Musical delay division when Timing is Sync." },
    { "layer1.delay.modifier",
      "Applies Straight, Dotted or Triplet timing to the selected synced division." },
    { "layer1.delay.feedback",
      "Amount of delayed signal fed back into the delay line; higher values produce more repeats." },
    { "layer1.delay.pingPong", "Alternates delay repeats between the left and right channels." },
    { "layer1.delay.mix", "Wet/dry balance of the delay effect." },
    { "layer1.reverb.enabled", "Enables or bypasses the selected reverb engine." },
    { "layer1.reverb.engine", "Selects Algorithmic reverb or Convolution using a loaded impulse response." },
    { "layer1.reverb.model", "Selects the algorithmic reverb character/model." },
    { "layer1.reverb.size", "Controls the apparent room/space size of the algorithmic reverb." },
    { "layer1.reverb.damping", "Reduces high-frequency energy as the algorithmic reverb decays." },
    { "layer1.reverb.width", "Controls stereo width of the algorithmic reverb field." },
    { "layer1.reverb.mix", "Wet/dry balance of the reverb." },
    { "layer1.reverb.trim",
      "Trims leading/trailing silence from a loaded impulse response before convolution." },
    { "layer1.reverb.normalise", "Uses Quendral's measured IR level matching so different responses have "
                                 "more consistent perceived level." },
    { "layer1.reverb.level", "Additional gain applied to convolution reverb output." },
    { "layer1.reverb.cpuSaver",
      "For IRs longer than eight seconds, limits the convolution tail to eight seconds while preserving the "
      "IR sample rate and pitch. Shorter IRs are unchanged." },
};

// Tested in this order: the first suffix that matches wins.
constexpr HelpEntry lfoSuffixes[] = {
    { ".shape", "Selects the LFO waveform, including periodic and random shapes." },
    { ".mode", "Chooses Free rate or host-tempo-synchronised timing." },
    { ".rate", "Free-running LFO frequency. This control is hidden when Timing is Sync." },
    { ".division", "Host-tempo division used when the LFO is synchronised." },
    { ".modifier", "Applies Straight, Dotted or Triplet feel to the synced division." },
    { ".phase", "Offsets the LFO cycle phase; Play Sync restarts from this phase offset." },
    { ".unipolar", "Maps the LFO from bipolar -1..+1 motion to a unipolar 0..+1 range." },
    { ".retrigger", "Restarts the LFO on MIDI note-on unless Play Sync is enabled." },
    { ".playSync",
      "Restarts the LFO when host transport begins playback. This takes precedence over Note Retrigger." },
    { ".fade", "Fades modulation depth in after the LFO is restarted." },
    { ".randomSmoothness",
      "Smooths the Smooth Random waveform, from agile motion to slow drifting changes." },
};

// Six of these endings, such as .rate and .mode, are in the LFO table too but with different
// sentences, so the two tables cannot be merged. An ending listed in just one of them does not
// carry over: mod.lfo1.range finds nothing among the LFO endings and gets the fallback sentence.
constexpr HelpEntry wanderSuffixes[] = {
    { ".mode", "Chooses Free rate or host-tempo-synchronised timing for this wandering source." },
    { ".rate", "How frequently this wandering source chooses a new target in Free timing mode." },
    { ".division", "Musical cycle length when this source is host-tempo synchronised." },
    { ".modifier", "Applies Straight, Dotted or Triplet feel to the synced cycle." },
    { ".smoothness", "Controls how gradually the source glides from one random target to the next." },
    { ".range", "Scales the maximum excursion of this wandering modulation source." },
    { ".unipolar", "Switches this source from bipolar motion to positive-only modulation." },
    { ".retrigger", "Restarts this wandering source when a MIDI note is triggered." },
};

// Each entry stops before any number or further segment, so it covers all the ids that begin with
// it. None of the four is the start of another, so an id can match one at most and their order
// does not matter. A new family of sources needs its prefix here before wanderSuffixes applies to
// it.
constexpr const char* wanderPrefixes[] = { "mod.wander", "mod.ramble", "mod.meander", "mod.deviate" };

// Takes a begin and end pointer so that tables of different lengths share one loop; end is one
// past the last row and is not read. The leading dot in the keys makes a match cover the whole
// last segment: mod.lfo1.rate ends with .rate, but an id ending in .scanRate does not. Null tells
// the caller to go on looking.
const char* findSuffix (const juce::String& id, const HelpEntry* begin, const HelpEntry* end)
{
    for (auto* entry = begin; entry != end; ++entry)
        if (id.endsWith (entry->key))
            return entry->sentence;
    return nullptr;
}

// Goes from the most specific test to the least, so a full id added to exactIds would override the
// suffix tables. For mod.wander2.range the exact scan and the mod.lfo test fail, then the
// mod.wander prefix matches and .range gives the sentence.
const char* sentenceFor (const juce::String& id)
{
    for (const auto& entry : exactIds)
        if (id == entry.key)
            return entry.sentence;

    // The prefix alone is not enough: with an ending the table lacks, control passes on to the
    // tests below and ends at the fallback.
    if (id.startsWith ("mod.lfo"))
        if (auto* sentence = findSuffix (id, std::begin (lfoSuffixes), std::end (lfoSuffixes)))
            return sentence;

    for (auto* prefix : wanderPrefixes)
        if (id.startsWith (prefix))
            if (auto* sentence = findSuffix (id, std::begin (wanderSuffixes), std::end (wanderSuffixes)))
                return sentence;

    return fallbackHelpSentence;
}
} // namespace

// Joins the two parts with a full stop and a space, so the caption should come without its own.
// Caption Pan with layer1.output.pan gives a text that starts "Pan. Positions the sample layer".
juce::String parameterHelpText (const juce::String& parameterId, const juce::String& caption)
{
    return caption + ". " + sentenceFor (parameterId);
}
} // namespace Quendral
