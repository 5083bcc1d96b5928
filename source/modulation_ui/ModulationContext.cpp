/*
 * Ties the modulation sources to the instrument's parameters and moves settings between them.
 * assignParameterIds has to run first: it fills the id tables whose columns the field enums name,
 * and the other functions reach parameters through those tables. A drop between sources of one
 * kind walks two id lists in step, while a drop between kinds goes through SharedSettings, a
 * record that belongs to neither kind. Both ways write parameters as host gestures inside one undo
 * step.
 */
#include "modulation_ui/ModulationContext.h"

#include "core/ParameterEdits.h"
#include "core/ParameterLayout.h"
#include "theme/ThemedColours.h"

#include <cmath>

namespace Quendral::ModUi
{
namespace
{
// Beats for each division choice. The position is the parameter's plain value, so the table must
// not be sorted: choice 6 is 0.0625 beats and choice 7 is 8 beats.
constexpr std::array<double, 13> divisionTable { 4.0, 2.0,  1.0,  0.5,  0.25,  0.125, 0.0625,
                                                 8.0, 16.0, 32.0, 64.0, 128.0, 256.0 };
// Beats for each sequencer division choice. All six values also occur in divisionTable, so a
// sequencer's division can always be carried to an LFO or Wander, but 4 beats, for example, has no
// place here.
constexpr std::array<double, 6> stepDivisionTable { 0.0625, 0.125, 0.25, 0.5, 1.0, 2.0 };

// The timing a source shares with sources of another kind; -1 marks a value not carried.
struct SharedSettings
{
    float mode = -1.0f, rate = -1.0f;
    double divisionBeats = -1.0;
    float modifier = -1.0f, unipolar = -1.0f, retrigger = -1.0f, playSync = -1.0f;
};

// Choices are stored as floats, so they are rounded and not truncated: 2.9998 has to give 3. The
// limits keep the result usable as a table position.
int clampedRound (float value, int low, int high)
{
    return juce::jlimit (low, high, (int) std::lround (value));
}

// Finds the choice with the same length in another kind's table. Gives -1 when there is none, and
// also for the unset length of -1, so callers need just one test.
template <size_t N> int indexOfBeats (const std::array<double, N>& table, double beats)
{
    for (size_t i = 0; i < N; ++i)
        if (std::abs (table[i] - beats) <= 1.0e-9)
            return (int) i;
    return -1;
}

// Expects a clamped source, since the index goes straight into the id tables. Fields the kind does
// not have keep their -1: Wander sets no playSync, a sequencer no rate or retrigger.
SharedSettings readShared (const Context& c, SourceRef s)
{
    SharedSettings out;
    if (s.kind == SourceKind::lfo)
    {
        const auto& ids = c.lfoIds[(size_t) s.index];
        out.mode = parameterValue (c, ids[lfoMode]);
        out.rate = parameterValue (c, ids[lfoRate]);
        out.divisionBeats =
            divisionTable[(size_t) clampedRound (parameterValue (c, ids[lfoDivision]), 0, 12)];
        out.modifier = parameterValue (c, ids[lfoModifier]);
        out.unipolar = parameterValue (c, ids[lfoUnipolar]);
        out.retrigger = parameterValue (c, ids[lfoRetrigger]);
        out.playSync = parameterValue (c, ids[lfoPlaySync]);
    }
    else if (s.kind == SourceKind::wander)
    {
        const auto& ids = c.wanderIds[(size_t) s.index];
        out.mode = parameterValue (c, ids[wanderMode]);
        out.rate = parameterValue (c, ids[wanderRate]);
        out.divisionBeats =
            divisionTable[(size_t) clampedRound (parameterValue (c, ids[wanderDivision]), 0, 12)];
        out.modifier = parameterValue (c, ids[wanderModifier]);
        out.unipolar = parameterValue (c, ids[wanderUnipolar]);
        out.retrigger = parameterValue (c, ids[wanderRetrigger]);
    }
    else
    {
        const auto& ids = c.sequencerIds[(size_t) s.index];
        out.mode = 1.0f; // a sequencer always follows the tempo
        out.divisionBeats =
            stepDivisionTable[(size_t) clampedRound (parameterValue (c, ids[seqDivision]), 0, 5)];
        out.modifier = parameterValue (c, ids[seqModifier]);
        const bool hasBipolar = ids[seqBipolar] != nullptr && c.state != nullptr &&
                                c.state->getParameter (ids[seqBipolar]) != nullptr;
        // The sequencer stores the opposite flag: bipolar 1 becomes unipolar 0. Without a bipolar
        // parameter it counts as unipolar.
        out.unipolar = (hasBipolar && parameterValue (c, ids[seqBipolar]) >= 0.5f) ? 0.0f : 1.0f;
        out.playSync = parameterValue (c, ids[seqSync]);
    }
    return out;
}

// Writes only the fields that were carried, so a setting the other kind lacks stays as it was.
void applyShared (const Context& c, SourceRef s, const SharedSettings& in)
{
    if (s.kind == SourceKind::sequencer)
    {
        const auto& ids = c.sequencerIds[(size_t) s.index];
        // The division is taken only from a source that follows the tempo, and only if the
        // sequencer has the same length. LFO choice 4 (0.25 beats) becomes step choice 2; LFO
        // choice 0 (4 beats) leaves the sequencer's division alone.
        if (in.mode >= 0.5f)
            if (const int division = indexOfBeats (stepDivisionTable, in.divisionBeats); division >= 0)
                setParameter (c, ids[seqDivision], (float) division);
        if (in.modifier >= 0.0f)
            setParameter (c, ids[seqModifier], in.modifier);
        if (in.unipolar >= 0.0f)
            setParameter (c, ids[seqBipolar], in.unipolar >= 0.5f ? 0.0f : 1.0f);
        if (in.playSync >= 0.0f)
            setParameter (c, ids[seqSync], in.playSync);
        return;
    }

    const bool lfo = s.kind == SourceKind::lfo;
    // LFO and Wander share these settings but keep them in different columns, so each write names
    // both fields and the kind picks one.
    const auto id = [&] (int lfoField, int wanderField)
    {
        return lfo ? c.lfoIds[(size_t) s.index][(size_t) lfoField]
                   : c.wanderIds[(size_t) s.index][(size_t) wanderField];
    };
    if (in.mode >= 0.0f)
        setParameter (c, id (lfoMode, wanderMode), in.mode);
    if (in.rate >= 0.0f)
        setParameter (c, id (lfoRate, wanderRate), in.rate);
    // The choice number is looked up again by length, as the tables differ in order: a sequencer's
    // choice 4 is 1 beat, which is choice 2 here.
    if (const int division = indexOfBeats (divisionTable, in.divisionBeats); division >= 0)
        setParameter (c, id (lfoDivision, wanderDivision), (float) division);
    if (in.modifier >= 0.0f)
        setParameter (c, id (lfoModifier, wanderModifier), in.modifier);
    if (in.unipolar >= 0.0f)
        setParameter (c, id (lfoUnipolar, wanderUnipolar), in.unipolar);
    if (in.retrigger >= 0.0f)
        setParameter (c, id (lfoRetrigger, wanderRetrigger), in.retrigger);
    if (lfo && in.playSync >= 0.0f)
        setParameter (c, c.lfoIds[(size_t) s.index][lfoPlaySync], in.playSync);
}

juce::RangedAudioParameter* findParameter (const Context& c, ParameterId id)
{
    if (c.state == nullptr || id == nullptr)
        return nullptr;
    return c.state->getParameter (id);
}

// Takes the normalised 0 to 1 value. The begin and end calls tell the host that the change is one
// complete touch, which automation recording relies on.
void writeAsGesture (juce::RangedAudioParameter& parameter, float normalised)
{
    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost (normalised);
    parameter.endChangeGesture();
}
} // namespace

void assignParameterIds (Context& context, juce::AudioProcessorValueTreeState* state)
{
    namespace L = Quendral::ParameterLayout;
    context.state = state;
    for (size_t i = 0; i < 4; ++i)
    {
        const auto& l = L::lfoIds;
        // Filled by position, so the order here must match LfoField; the Wander list below must
        // match WanderField in the same way.
        context.lfoIds[i] = {
            l.shape[i],    l.mode[i],      l.rate[i], l.division[i], l.modifier[i],        l.phase[i],
            l.unipolar[i], l.retrigger[i], l.fade[i], l.playSync[i], l.randomSmoothness[i]
        };
        const auto& w = L::wanderIds;
        context.wanderIds[i] = { w.mode[i],       w.rate[i],  w.division[i], w.modifier[i],
                                 w.smoothness[i], w.range[i], w.unipolar[i], w.retrigger[i] };
    }
    for (size_t i = 0; i < 2; ++i)
    {
        const auto& s = L::sequencerIds;
        auto& ids = context.sequencerIds[i];
        ids[seqDivision] = s.division[i];
        ids[seqModifier] = s.modifier[i];
        ids[seqSmooth] = s.smooth[i];
        ids[seqBipolar] = s.bipolar[i];
        ids[seqSync] = s.sync[i];
        ids[seqLength] = s.length[i];
        // The 16 steps take positions 6 to 21, directly before seqAuto at 22.
        for (size_t step = 0; step < 16; ++step)
            ids[seqStep01 + step] = s.steps[i][step];
        ids[seqAuto] = s.autoPattern[i];
    }
    for (size_t i = 0; i < (size_t) Context::numSlots; ++i)
        context.slotIds[i] = { L::slotIds.enabled[i], L::slotIds.source[i], L::slotIds.destination[i],
                               L::slotIds.amount[i] };
    // The choice numbers have a gap, 5 being followed by 9, so a source's number has to be looked
    // up and cannot be calculated from its index.
    context.sourceIndices = { 1, 2, 3, 4, 5, 9, 10, 11, 12, 13 };
}

// Sequencers have indices 0 and 1, the other kinds 0 to 3. An index outside goes to the nearest
// end, so a sequencer index of 3 becomes 1.
SourceRef clamped (SourceRef source) noexcept
{
    const int last = source.kind == SourceKind::sequencer ? 1 : 3;
    source.index = juce::jlimit (0, last, (int) source.index);
    return source;
}

// sourceIndices holds four LFOs, four Wander sources and two sequencers in a row, hence the
// offsets 0, 4 and 8. Wander index 2 reads position 6, which is choice 10.
int sourceIndexOf (const Context& c, SourceRef s)
{
    s = clamped (s);
    switch (s.kind)
    {
        case SourceKind::lfo:
            return c.sourceIndices[(size_t) s.index];
        case SourceKind::wander:
            return c.sourceIndices[(size_t) (4 + s.index)];
        case SourceKind::sequencer:
        default:
            return c.sourceIndices[(size_t) (8 + juce::jlimit (0, 1, (int) s.index))];
    }
}

juce::String sourceName (SourceRef s)
{
    if (s.kind == SourceKind::lfo)
        return "LFO " + juce::String (s.index + 1);
    if (s.kind == SourceKind::sequencer)
        return "Step Seq " + juce::String (s.index + 1);
    return Quendral::ParameterLayout::wanderNames[(size_t) juce::jlimit (0, 3, (int) s.index)];
}

juce::Colour sourceKindColour (SourceKind kind)
{
    const juce::uint32 designed = kind == SourceKind::wander      ? 0xffff55db
                                  : kind == SourceKind::sequencer ? 0xff26dfff
                                                                  : 0xff57d8ff;
    return QuenTheme::remapColour (juce::Colour (designed));
}

// The second sequencer has a colour of its own; the other sources share the colour of their kind.
juce::Colour sourceColour (SourceRef s)
{
    if (s.kind == SourceKind::sequencer && s.index != 0)
        return QuenTheme::remapColour (juce::Colour (0xff9d78ff));
    return sourceKindColour (s.kind);
}

// The raw value is in the parameter's own units, not normalised, and is the counterpart of what
// setParameter takes.
float parameterValue (const Context& c, ParameterId id)
{
    if (c.state == nullptr || id == nullptr)
        return 0.0f;
    if (auto* raw = c.state->getRawParameterValue (id))
        return raw->load (std::memory_order_relaxed);
    return 0.0f;
}

void setParameter (const Context& c, ParameterId id, float plainValue)
{
    auto* parameter = findParameter (c, id);
    if (parameter == nullptr)
        return;
    const float normalised = parameter->convertTo0to1 (plainValue);
    // Compared after normalising, so the tolerance means the same for a parameter of any range,
    // and an unchanged value sends the host no empty gesture.
    if (std::abs (normalised - parameter->getValue()) < 1.0e-7f)
        return;
    writeAsGesture (*parameter, normalised);
}

std::vector<ParameterId> sourceParameterIds (const Context& c, SourceRef s)
{
    s = clamped (s);
    if (s.kind == SourceKind::lfo)
    {
        const auto& ids = c.lfoIds[(size_t) s.index];
        return { ids.begin(), ids.end() };
    }
    if (s.kind == SourceKind::wander)
    {
        const auto& ids = c.wanderIds[(size_t) s.index];
        return { ids.begin(), ids.end() };
    }
    const auto& ids = c.sequencerIds[(size_t) s.index];
    // Gives positions 0 to 5, then 22, then 6 to 21. Both lists in a copy are built this way, so
    // equal places hold equal settings.
    std::vector<ParameterId> out (ids.begin(), ids.begin() + seqStep01);
    out.push_back (ids[seqAuto]);
    out.insert (out.end(), ids.begin() + seqStep01, ids.begin() + seqAuto);
    return out;
}

void copyOrSwapSource (const Context& c, SourceRef from, SourceRef to, bool swap)
{
    from = clamped (from);
    to = clamped (to);
    if (c.state == nullptr || from.kind != to.kind || from.index == to.index)
        return;

    const auto fromIds = sourceParameterIds (c, from);
    const auto toIds = sourceParameterIds (c, to);
    const auto name = swap ? "Swap " + sourceName (from) + " and " + sourceName (to)
                           : "Copy " + sourceName (from) + " to " + sourceName (to);
    // Has to stay in scope until the loop ends, so that all the writes fall into this one step.
    const ScopedUndoStep step (*c.state, name);

    for (size_t i = 0; i < std::min (fromIds.size(), toIds.size()); ++i)
    {
        auto* source = findParameter (c, fromIds[i]);
        auto* target = findParameter (c, toIds[i]);
        if (source == nullptr || target == nullptr)
            continue;
        // Both values are read before either is written; otherwise a swap would read back the
        // value it had just copied. They stay normalised, which needs no conversion as the two
        // parameters are the same setting.
        const float sourceValue = source->getValue();
        const float targetValue = target->getValue();
        writeAsGesture (*target, sourceValue);
        if (swap)
            writeAsGesture (*source, targetValue);
    }
}

// The swap flag counts only within one kind. Between kinds the call copies one way even when swap
// is set.
void copySharedSettings (const Context& c, SourceRef from, SourceRef to, bool swap)
{
    from = clamped (from);
    to = clamped (to);
    if (from == to)
        return;
    if (from.kind == to.kind)
    {
        copyOrSwapSource (c, from, to, swap);
        return;
    }
    // Must come before the undo step, which dereferences the state.
    if (c.state == nullptr)
        return;
    const ScopedUndoStep step (*c.state, "Copy " + sourceName (from) + " timing to " + sourceName (to));
    applyShared (c, to, readShared (c, from));
}

// Choice 3 is 0.5 beats: modifier 1 makes it 0.75 (dotted), modifier 2 makes it 0.333 (triplet),
// and other modifiers leave it alone.
double divisionBeats (int division, int modifier)
{
    const double beats = divisionTable[(size_t) juce::jlimit (0, 12, division)];
    if (modifier == 1)
        return beats * 1.5;
    if (modifier == 2)
        return beats * 2.0 / 3.0;
    return beats;
}

juce::String makeDragDescription (SourceRef s, bool swap)
{
    return "qdmod:" + juce::String ((int) s.kind) + ":" + juce::String (s.index) + ":" +
           (swap ? "swap" : "copy");
}

// Gives nothing for text that is not a dragged source, so targets can call it on any drag.
// "qdmod:2:3:swap" gives sequencer index 1 with swap set, as the index is clamped to the kind.
std::optional<DraggedSource> parseDragDescription (const juce::var& description)
{
    juce::StringArray tokens;
    tokens.addTokens (description.toString(), ":", "");
    if (tokens.size() != 4 || tokens[0] != "qdmod")
        return std::nullopt;
    // As unsigned, a negative kind becomes a huge number, so the single test below rejects both
    // ends before the cast to SourceKind.
    const auto kind = (unsigned int) tokens[1].getIntValue();
    if (kind > 2u)
        return std::nullopt;
    DraggedSource out;
    out.source.kind = (SourceKind) kind;
    out.source.index = juce::jlimit (0, kind == 2u ? 1 : 3, tokens[2].getIntValue());
    out.swap = tokens[3] == "swap";
    return out;
}
} // namespace Quendral::ModUi
