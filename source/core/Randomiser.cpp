/*
 * Varies the sound by drawing random normalised targets between 0 and 1 and moving parameters
 * towards them. A section action sets the shared blend amount for its own lifetime, raises the
 * counter, opens an undo transaction, writes its draws and flushes the state. Mutation and the
 * matrix set no blend amount: they rely on it resting at 1, so that values already scaled, and
 * whole-number slot choices, are written in full. Where one setting decides which others matter,
 * it is settled first and read back before the dependent parameters are chosen.
 */
#include "core/Randomiser.h"

#include "core/ModulationTargets.h"
#include "core/ParameterEdits.h"
#include "core/ParameterLayout.h"

namespace Quendral
{
namespace
{
// Shared by every processor of the process; only section randomisers move it, and only while
// they run on the message thread.
float randomiseBlendAmount = 1.0f;

// Switches are read as raw floats, so the halfway point separates off (0) from on (1).
bool isOn (float raw) noexcept
{
    return raw >= 0.5f;
}

// Ids that the mutation loop leaves as they are. They are compared as whole strings, so an entry
// must match the parameter id exactly.
constexpr const char* keptByMutation[] = {
    "layer1.output.gain",         "layer1.amp.attack",       "layer1.amp.release",
    "layer1.output.pan",          "global.outputGain",       "layer1.sample.bypassEngine",
    "layer1.sample.playbackLoop", "layer1.sample.normalise", "layer1.sample.loop",
    "layer1.sample.reloop",       "layer1.sample.loopShift", "layer1.spectral.freeze",
};
} // namespace

// Keeps references only. The processor declares the state, undo manager, random source and counter
// ahead of its randomiser, so they are built before it and destroyed after it.
Randomiser::Randomiser (juce::AudioProcessorValueTreeState& s, juce::UndoManager& um, juce::Random& r,
                        std::atomic<int>& c)
    : state (s), undoManager (um), random (r), counter (c)
{
}

//==============================================================================
float Randomiser::blendAmountForSetting (int setting) noexcept
{
    return setting == 0 ? 0.08f : (setting == 1 ? 0.28f : 1.0f);
}

float Randomiser::getRandomiseBlendAmount() noexcept
{
    return randomiseBlendAmount;
}

// The old amount is saved before the body overwrites it, so nested scopes unwind in the right
// order and the resting value of 1 comes back on every exit path.
Randomiser::ScopedRandomiseAmount::ScopedRandomiseAmount (float amount) : kept (randomiseBlendAmount)
{
    randomiseBlendAmount = amount;
}

Randomiser::ScopedRandomiseAmount::~ScopedRandomiseAmount()
{
    randomiseBlendAmount = kept;
}

// Moves a parameter part of the way to a normalised target. With the blend at 0.28, a current
// value of 0.5 and a target of 0.9 give 0.5 + 0.28 * 0.4 = 0.612. An id the state does not know is
// ignored.
void Randomiser::setParameterBlended (juce::AudioProcessorValueTreeState& s, const juce::String& id,
                                      float target)
{
    auto* parameter = s.getParameter (id);
    if (parameter == nullptr)
        return;

    const float current = parameter->getValue();
    // At full blend the target is taken directly, so it is reached without rounding from the
    // subtraction.
    float value = randomiseBlendAmount < 1.0f ? current + randomiseBlendAmount * (target - current) : target;
    value = juce::jlimit (0.0f, 1.0f, value);

    // A write that would change nothing sends the host no gesture.
    if (std::abs (current - value) <= 1.0e-7f)
        return;

    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (value);
    parameter->endChangeGesture();
}

// Takes a value in the parameter's own units, such as a slot's source number. The blend still
// applies after conversion, so the exact value lands only while the amount is 1.
void Randomiser::setParameterRealValue (juce::AudioProcessorValueTreeState& s, const juce::String& id,
                                        float value)
{
    if (auto* parameter = s.getParameter (id))
        setParameterBlended (s, id, parameter->convertTo0to1 (value));
}

float Randomiser::readRawParameter (const juce::AudioProcessorValueTreeState& s, const juce::String& id)
{
    if (auto* raw = s.getRawParameterValue (id))
        return raw->load();
    return 0.0f;
}

// The numbers returned match the rounded engine mode: 0 granular, 1 spectral, 2 transwave.
// Mutation compares the two directly, and -1 marks an id tied to no engine.
int Randomiser::engineSectionOfParameterId (const juce::String& id)
{
    if (id.contains (".grain."))
        return 0;
    if (id.contains (".spectral."))
        return 1;
    if (id.contains (".transwave."))
        return 2;
    return -1;
}

int Randomiser::engineModeForParameterId (const juce::AudioProcessorValueTreeState& s, const juce::String& id)
{
    // The prefix up to and including the first dot names the layer: "layer1.grain.size" leads to
    // "layer1.engine.mode". If no such parameter exists the result is -1, which matches no engine
    // section.
    const int dot = id.indexOfChar ('.');
    const auto modeId = (dot >= 0 ? id.substring (0, dot + 1) : id) + "engine.mode";
    if (s.getRawParameterValue (modeId) == nullptr)
        return -1;
    return juce::roundToInt (readRawParameter (s, modeId));
}

bool Randomiser::isModSlotParameterId (const juce::String& id)
{
    const auto& t = ParameterLayout::slotIds;
    for (int i = 0; i < ParameterLayout::numSlots; ++i)
        if (id == t.enabled[(size_t) i] || id == t.source[(size_t) i] || id == t.destination[(size_t) i] ||
            id == t.amount[(size_t) i])
            return true;
    return false;
}

// Strength 2 replaces the value with the draw; otherwise the draw becomes an offset of at most
// amount either way. With amount 0.28, a draw of 0.75 adds 0.14, so 0.5 becomes 0.64. One number
// is taken from the generator in either case.
float Randomiser::mutateValue (const juce::RangedAudioParameter& parameter, int strength, float amount,
                               juce::Random& r)
{
    const float current = parameter.getValue();
    const float draw = r.nextFloat();
    if (strength == 2)
        return draw;
    return juce::jlimit (0.0f, 1.0f, current + (2.0f * draw - 1.0f) * amount);
}

//==============================================================================
// Each action is one named undo step; see ScopedUndoStep for why the state is flushed around it.
void Randomiser::beginTransaction (const juce::String& name)
{
    // Flushing comes before the new transaction opens, so edits made earlier are not recorded
    // under this action's name.
    flushParameterChanges (state);
    undoManager.beginNewTransaction (name);
}

void Randomiser::finishTransaction()
{
    flushParameterChanges (state);
}

void Randomiser::randomiseLfo (int index, int blendSetting)
{
    const ScopedRandomiseAmount blend (blendAmountForSetting (blendSetting));
    // An index out of range is clamped to the nearest LFO. The undo name counts from one, so index
    // 0 reads "Randomise LFO 1".
    const auto n = (size_t) juce::jlimit (0, ParameterLayout::numLfos - 1, index);
    ++counter;
    beginTransaction ("Randomise LFO " + juce::String ((int) n + 1));

    const auto& ids = ParameterLayout::lfoIds;
    setToDraw (ids.shape[n]);
    // Only the rate control in use is drawn: the division when the mode switch is on, the free
    // rate when it is off.
    setToDraw (isOn (readRawParameter (state, ids.mode[n])) ? ids.division[n] : ids.rate[n]);
    finishTransaction();
}

void Randomiser::randomiseWanderSource (int index, int blendSetting)
{
    const ScopedRandomiseAmount blend (blendAmountForSetting (blendSetting));
    const auto n = (size_t) juce::jlimit (0, ParameterLayout::numWanderers - 1, index);
    ++counter;
    beginTransaction (juce::String ("Randomise ") + ParameterLayout::wanderNames[n]);

    const auto& ids = ParameterLayout::wanderIds;
    setToDraw (isOn (readRawParameter (state, ids.mode[n])) ? ids.division[n] : ids.rate[n]);
    finishTransaction();
}

void Randomiser::randomiseFilter (int blendSetting)
{
    const ScopedRandomiseAmount blend (blendAmountForSetting (blendSetting));
    ++counter;
    beginTransaction ("Randomise Filter");

    setToDraw ("layer1.filter.type");
    // The target lies in the middle of the range, from 0.4 up to 0.6, but a gentle blend may stop
    // well short of it: at 0.08, a cutoff of 1.0 with target 0.5 only falls to 0.96.
    setParameterBlended (state, "layer1.filter.cutoff", 0.4f + 0.2f * random.nextFloat());
    setParameterBlended (state, "layer1.filter.resonance", 0.5f * random.nextFloat());
    setParameterBlended (state, "layer1.filter.drive", 0.5f * random.nextFloat());
    finishTransaction();
}

void Randomiser::randomiseDelay (int blendSetting)
{
    const ScopedRandomiseAmount blend (blendAmountForSetting (blendSetting));
    ++counter;
    beginTransaction ("Randomise Delay");

    setToDraw ("layer1.delay.mode");
    // Reads the mode back after the draw above, so the time controls chosen belong to the new mode
    // and not the old one.
    if (isOn (readRawParameter (state, "layer1.delay.mode")))
    {
        setToDraw ("layer1.delay.division");
        setToDraw ("layer1.delay.modifier");
    }
    else
    {
        setToDraw ("layer1.delay.time");
    }
    // The factor limits the target, not the result: at blend 0.08, feedback of 1.0 with a target
    // of 0.43 ends near 0.954.
    setParameterBlended (state, "layer1.delay.feedback", 0.86f * random.nextFloat());
    setParameterBlended (state, "layer1.delay.pingPong", random.nextBool() ? 1.0f : 0.0f);
    setToDraw ("layer1.delay.mix");
    finishTransaction();
}

void Randomiser::randomiseReverb (int blendSetting)
{
    const ScopedRandomiseAmount blend (blendAmountForSetting (blendSetting));
    ++counter;
    beginTransaction ("Randomise Reverb");

    // The reverb engine is read but never drawn here, so the action varies the engine in use and
    // leaves the other one's settings alone.
    if (isOn (readRawParameter (state, "layer1.reverb.engine")))
    {
        setParameterBlended (state, "layer1.reverb.trim", random.nextBool() ? 1.0f : 0.0f);
        setParameterBlended (state, "layer1.reverb.normalise", random.nextBool() ? 1.0f : 0.0f);
        setParameterBlended (state, "layer1.reverb.level", 0.15f + 0.7f * random.nextFloat());
        setParameterBlended (state, "layer1.reverb.cpuSaver", random.nextBool() ? 1.0f : 0.0f);
    }
    else
    {
        for (auto* id :
             { "layer1.reverb.model", "layer1.reverb.size", "layer1.reverb.damping", "layer1.reverb.width" })
            setToDraw (id);
    }
    setParameterBlended (state, "layer1.reverb.mix", 0.75f * random.nextFloat());
    finishTransaction();
}

void Randomiser::randomiseEngine (int blendSetting)
{
    const ScopedRandomiseAmount blend (blendAmountForSetting (blendSetting));
    ++counter;

    const float modeRaw = readRawParameter (state, "layer1.engine.mode");
    if (juce::roundToInt (modeRaw) == 2)
    {
        beginTransaction ("Randomise Transwave Engine");
        for (auto* id : { "layer1.transwave.position", "layer1.transwave.cycle", "layer1.transwave.scan",
                          "layer1.transwave.seam" })
            setToDraw (id);
    }
    else if (modeRaw < 0.5f)
    {
        beginTransaction ("Randomise Granular Engine");
        for (auto* id :
             { "layer1.grain.position", "layer1.grain.size", "layer1.grain.density", "layer1.grain.scanRate",
               "layer1.grain.positionJitter", "layer1.grain.pitchJitter", "layer1.grain.stereoSpread" })
            setToDraw (id);
        // Spacing and reverse probability are alternatives; the spacing switch decides which one
        // is drawn.
        setToDraw (isGrainSpacingMode() ? "layer1.grain.spacing" : "layer1.grain.reverseProbability");
    }
    else
    {
        beginTransaction ("Randomise Spectral Engine");
        for (auto* id : { "layer1.spectral.stretch", "layer1.spectral.windowSize", "layer1.spectral.smear",
                          "layer1.spectral.phaseRandomness", "layer1.spectral.scanRate" })
            setToDraw (id);
    }
    finishTransaction();
}

void Randomiser::randomiseModulationMatrix()
{
    ++counter;
    randomiseModulationSlots (true);
}

// Refills the whole matrix. Mutation passes false because it already has a transaction open, and a
// second one would split it into two undo steps.
void Randomiser::randomiseModulationSlots (bool withTransaction)
{
    if (withTransaction)
        beginTransaction ("Randomise Modulation Matrix");

    const auto& slots = ParameterLayout::slotIds;
    // Must be worked out before the slots are rewritten below, since it looks at the routing the
    // user has now. Sources 6, 7 and 8 join the pool only if an enabled slot already uses a
    // performance source.
    bool performanceInUse = false;
    for (int i = 0; i < ParameterLayout::numSlots && !performanceInUse; ++i)
        performanceInUse =
            isOn (readRawParameter (state, slots.enabled[(size_t) i])) &&
            isPerformanceSource (juce::roundToInt (readRawParameter (state, slots.source[(size_t) i])));

    juce::Array<int> sources { 1, 2, 3, 4, 5, 9, 10, 11 };
    if (performanceInUse)
        sources.addArray ({ 6, 7, 8 });

    const bool spacingMode = isGrainSpacingMode();
    const bool delaySynced = isOn (readRawParameter (state, "layer1.delay.mode"));
    const int engineMode = juce::roundToInt (readRawParameter (state, "layer1.engine.mode"));

    juce::Array<int> destinations;
    for (int d = 1; d <= 40; ++d)
    {
        if (d == 25 || d == 26 || d == 35 || d == 36 || d == 37)
            continue;

        // Destinations tied to an engine are offered only while that engine is selected. Of the
        // paired ones, 33 needs spacing mode on and 7 needs it off; 34 needs a synced delay and 32
        // an unsynced one.
        if (const int section = engineSectionOfDestination (d); section >= 0)
        {
            if (section != engineMode || (d == 7 && spacingMode) || (d == 33 && !spacingMode))
                continue;
        }
        else if ((d == 32 && delaySynced) || (d == 34 && !delaySynced))
        {
            continue;
        }
        destinations.add (d);
    }

    // Gives 1 to 16. With 3, slots 0 to 2 are filled and the rest are cleared, so no old routing
    // survives. Picks are independent, so a pairing can repeat.
    const int toFill = random.nextInt (16) + 1;
    for (int k = 0; k < ParameterLayout::numSlots; ++k)
    {
        const auto i = (size_t) k;
        if (k < toFill && !sources.isEmpty() && !destinations.isEmpty())
        {
            const int source = sources[random.nextInt (sources.size())];
            const int destination = destinations[random.nextInt (destinations.size())];
            float depth = 2.0f * random.nextFloat() - 1.0f;
            // Keeps each filled slot's depth at 0.12 or more in size with its sign preserved: 0.05
            // becomes 0.12 and -0.05 becomes -0.12.
            if (std::abs (depth) < 0.12f)
                depth = depth < 0.0f ? -0.12f : 0.12f;

            setParameterRealValue (state, slots.source[i], (float) source);
            setParameterRealValue (state, slots.destination[i], (float) destination);
            setParameterRealValue (state, slots.amount[i], depth);
            setParameterRealValue (state, slots.enabled[i], 1.0f);
        }
        else
        {
            // Switched off before its fields are cleared, just as a filled slot is enabled last,
            // so a slot that is off is not on with half its routing written.
            setParameterRealValue (state, slots.enabled[i], 0.0f);
            setParameterRealValue (state, slots.source[i], 0.0f);
            setParameterRealValue (state, slots.destination[i], 0.0f);
            setParameterRealValue (state, slots.amount[i], 0.0f);
        }
    }

    if (withTransaction)
        finishTransaction();
}

void Randomiser::mutateAllParameters (int strength)
{
    ++counter;
    const juce::String name =
        strength == 0 ? "Mild Mutation" : (strength == 1 ? "Medium Mutation" : "Wild Randomise");
    const float amount = blendAmountForSetting (strength);
    beginTransaction (name);

    // The engine mode changes before the loop, because the loop reads it to decide which engine's
    // parameters to touch.
    if (auto* mode = state.getParameter ("layer1.engine.mode"))
        setParameterBlended (state, "layer1.engine.mode", mutateValue (*mode, strength, amount, random));

    for (auto* rawId : ParameterLayout::allParameterIds)
    {
        const juce::String id (rawId);
        if (id == "layer1.engine.mode" || isModSlotParameterId (id))
            continue;

        if (const int section = engineSectionOfParameterId (id);
            section >= 0 && engineModeForParameterId (state, id) != section)
            continue;

        if (std::any_of (std::begin (keptByMutation), std::end (keptByMutation),
                         [&] (auto* kept) { return id == kept; }))
            continue;

        if (auto* parameter = state.getParameter (id))
            setParameterBlended (state, id, mutateValue (*parameter, strength, amount, random));
    }

    // Runs after the loop so that destinations are chosen for the mutated engine, delay and
    // spacing modes.
    randomiseModulationSlots (false);

    // A mutated window that closed up opens again where it can be heard.
    const float start = readRawParameter (state, "layer1.sample.start");
    const float end = readRawParameter (state, "layer1.sample.end");
    if (end <= start + 0.001f)
    {
        // A start above 0.8 leaves no room for a window of 0.2, so it moves back: start 0.9 with
        // end 0.7 becomes 0.65 to 0.85. Start 0.4 with end 0.3 keeps its start and ends at 0.6.
        const float newStart = start > 0.8f ? 0.65f : start;
        setParameterRealValue (state, "layer1.sample.start", newStart);
        setParameterRealValue (state, "layer1.sample.end", juce::jmin (newStart + 0.2f, 1.0f));
    }
    finishTransaction();
}

void Randomiser::toggleGrainSpacingMode()
{
    // The step is named after the control about to appear, so the mode is read before it is
    // flipped.
    beginTransaction (isGrainSpacingMode() ? "Show Reverse" : "Show Grain Spacing");
    setParameterRealValue (state, "layer1.grain.spacingMode", isGrainSpacingMode() ? 0.0f : 1.0f);
    finishTransaction();
}

bool Randomiser::isGrainSpacingMode() const
{
    return isOn (readRawParameter (state, "layer1.grain.spacingMode"));
}
} // namespace Quendral
