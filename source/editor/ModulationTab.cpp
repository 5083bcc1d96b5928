/*
 * Builds the modulation page from four LFO and four wander panels, which are handed to one
 * workspace as its source pages and share one context. Each panel polls its parameters in
 * timerCallback; updateVisibility packs what matters for the layout into a small bit mask and lays
 * out again only when that mask changes. Both kinds of panel place their controls with the same
 * helpers, starting from startSourcePanelLayout. The order of the pages also decides which source
 * a right-click on a header randomises.
 */
#include "editor/ModulationTab.h"

#include "core/QuendralAudioProcessor.h"
#include "editor/ModulationContextBuilder.h"
#include "editor/TabPanel.h"

namespace Quendral
{
namespace
{
const juce::StringArray divisionItems { "1/1",    "1/2",    "1/4",    "1/8",     "1/16",    "1/32",   "1/64",
                                        "2 bars", "4 bars", "8 bars", "16 bars", "32 bars", "64 bars" };
const juce::StringArray timingItems { "Free", "Sync" };
const juce::StringArray feelItems { "Straight", "Dotted", "Triplet" };
const std::array<const char*, 4> wanderKeys { "wander", "ramble", "meander", "deviate" };

// LFO ids count from 1: index 0 with "rate" gives "mod.lfo1.rate".
juce::String lfoId (int index, const char* field)
{
    return "mod.lfo" + juce::String (index + 1) + "." + field;
}

// Wander ids use a key instead of a number: index 1 with "rate" gives "mod.ramble.rate". An index
// outside 0 to 3 would read past wanderKeys, so the panel clamps it first.
juce::String wanderId (int index, const char* field)
{
    return juce::String ("mod.") + wanderKeys[(size_t) index] + "." + field;
}

float load (const std::atomic<float>* value)
{
    return value != nullptr ? value->load (std::memory_order_relaxed) : 0.0f;
}

// The scope's column on the right, when shown; what is left of the usable width.
int placeScope (ModUi::ScopeDisplay& scope, int width, int height, int usable, int reserved)
{
    // The scope's visibility is set here and not in updateVisibility, which therefore has to call
    // resized when the hidden flag changes.
    scope.setVisible (!scope.isLiveOutputHidden());
    if (!scope.isVisible())
        return usable;
    // The scope takes the width beyond the reserved part, but at least 172 and at most what is
    // usable. With width 1000 and 666 reserved, usable is 984 and s is 334: the scope starts at x
    // = 662, 326 wide, and 984 - 334 - 8 = 642 is returned.
    const int s = std::min (std::max (width - reserved, 172), usable);
    scope.setBounds (usable - s + 12, 10, s - 8, std::max (0, height - 20));
    usable -= s;
    return usable - std::min (std::max (usable, 0), 8);
}

// What both source pages share: the scope column, the header row and the knob height of the body.
struct SourcePanelGrid
{
    int usable = 0, rowHeight = 0, gap = 0, body = 0, knob = 0, left = 0;
    juce::Rectangle<int> row;

    // The top of a control block of height c, centred in the body.
    int blockTop (int c) const { return rowHeight + gap + (body - c) / 2 + 8; }
};

SourcePanelGrid startSourcePanelLayout (ModUi::ScopeDisplay& scope, int width, int height, int scopeReserve)
{
    width = std::max (0, width);
    height = std::max (0, height);
    SourcePanelGrid grid;
    grid.usable = placeScope (scope, width, height, width - 16, scopeReserve);
    // A height of 216 gives h = 200, a row of 48, a gap of 4 and a body of 148. The minimums
    // shrink the row first and then the gap to what is there, so the body does not become
    // negative.
    const int h = std::max (0, height - 16);
    grid.rowHeight = std::min (h, 48);
    grid.row = { 10, 10, std::max (0, grid.usable), grid.rowHeight };
    grid.gap = std::min (h - grid.rowHeight, 4);
    grid.body = h - grid.rowHeight - grid.gap;
    // The knob leaves 28 of the body free, up to a size of 132. The branches meet at a body of
    // 112, where 112 - 28 = 84; below that the knob stays at 84 and may be taller than the body.
    grid.knob = grid.body < 112 ? 84 : std::min (grid.body - 28, 132);
    grid.left = std::min (grid.usable, 190);
    return grid;
}

void placeToggle (juce::Component& c, juce::Rectangle<int>& row, int maxWidth, int rowHeight)
{
    const auto cell = takeRowCell (row, maxWidth);
    c.setBounds (cell.getX() + 1, 11, std::max (0, cell.getWidth() - 6), std::max (0, rowHeight - 6));
}

void placeCombo (juce::Component& c, juce::Rectangle<int>& row, int maxWidth, int rowHeight)
{
    const auto cell = takeRowCell (row, maxWidth);
    c.setBounds (cell.getX(), 10, std::max (0, cell.getWidth() - 4), std::max (0, rowHeight - 4));
}

// Division and feel stacked in the left column, or the rate knob centred there.
void placeTiming (bool synced, LabeledSlider& rate, LabeledCombo& division, LabeledCombo& feel, int left,
                  int top, int space, int knob)
{
    if (!synced)
    {
        // Centred in the left column: with left = 190 the knob starts at x = 8 + 39 = 47. The
        // controls of the other mode get empty bounds, so they keep no stale area.
        rate.setBounds (8 + (left - 112) / 2, top, 112, std::min (space, knob));
        division.setBounds ({});
        feel.setBounds ({});
        return;
    }
    rate.setBounds ({});
    // When space is short the division keeps its height and the feel gives way: of 80, the
    // division takes 48, the gap 6 and the feel the remaining 26.
    const int divisionH = std::min (space, 48);
    division.setBounds (12, top, left - 8, divisionH);
    int rest = space - divisionH;
    const int gap = std::min (rest, 6);
    rest -= gap;
    feel.setBounds (12, top + divisionH + gap, left - 8, std::min (rest, 48));
}

void placeKnobs (std::initializer_list<LabeledSlider*> knobs, int x, int right, int top, int knob)
{
    for (auto* k : knobs)
    {
        // A hidden knob uses up no cell, so the knobs after it close the gap. isVisible reads the
        // component's own flag, so this also works before the panel is on screen.
        if (!k->isVisible())
        {
            k->setBounds ({});
            continue;
        }
        // A cell is at most 112 wide and ends at right; once the space is used up, further knobs
        // get width 0.
        const int cell = std::max (0, std::min (right - x, 112));
        k->setBounds (x, top, std::max (0, cell - 8), knob);
        x += cell;
    }
}
} // namespace

//==============================================================================
LfoSourcePanel::LfoSourcePanel (juce::AudioProcessorValueTreeState& s, QuendralAudioProcessor& processor,
                                int i, ModUi::ContextPtr context)
    : index (juce::jlimit (0, 3, i)),
      shape (s, lfoId (index, "shape"), "Shape",
             { "Sine", "Triangle", "Saw Up", "Saw Down", "Square", "Sample & Hold", "Smooth Random" }),
      timing (s, lfoId (index, "mode"), "Timing", timingItems), rate (s, lfoId (index, "rate"), "Rate"),
      division (s, lfoId (index, "division"), "Division", divisionItems,
                { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 }),
      feel (s, lfoId (index, "modifier"), "Feel", feelItems), phase (s, lfoId (index, "phase"), "Phase"),
      fade (s, lfoId (index, "fade"), "Fade in"),
      randomSmooth (s, lfoId (index, "randomSmoothness"), "Random smooth"),
      unipolar (s, lfoId (index, "unipolar"), "Unipolar"),
      noteRetrigger (s, lfoId (index, "retrigger"), "Note retrigger"),
      playSync (s, lfoId (index, "playSync"), "Play Sync"), rateButton (s, index + 28),
      scope (std::move (context), { ModUi::SourceKind::lfo, index }),
      modeValue (s.getRawParameterValue (lfoId (index, "mode"))),
      shapeValue (s.getRawParameterValue (lfoId (index, "shape"))),
      playSyncValue (s.getRawParameterValue (lfoId (index, "playSync")))
{
    // The rate knob and rateButton must name the same destination, 28 + index; index 2 gives 30.
    rate.setModulationDestination (&processor, index + 28);
    noteRetrigger.setTooltip (
        "Restart this LFO on MIDI note-on. This is ignored while Play Sync is enabled.");
    playSync.setTooltip ("Restart this LFO from its phase setting when host playback starts. Play Sync takes "
                         "precedence over Note Retrigger while enabled.");
    for (auto* c : std::initializer_list<juce::Component*> { &shape, &timing, &rate, &division, &feel, &phase,
                                                             &fade, &randomSmooth, &unipolar, &noteRetrigger,
                                                             &playSync, &rateButton, &scope })
        addAndMakeVisible (c);
    // Has to follow addAndMakeVisible, which has just made every control visible, including those
    // the current mode hides.
    updateVisibility();
}

LfoSourcePanel::~LfoSourcePanel() = default;

void LfoSourcePanel::updateVisibility()
{
    // The values come from the parameters and not from the controls, so changes made by automation
    // or a preset are followed too.
    const bool synced = load (modeValue) >= 0.5f;
    const bool smoothRandom = juce::roundToInt (load (shapeValue)) == 6;
    const bool retriggerOn = load (playSyncValue) < 0.5f;
    const bool scopeHidden = scope.isLiveOutputHidden();
    // One bit for each condition: a synced LFO with smooth random shape, Play Sync on and a
    // visible scope gives 1 + 2 = 3. Anything new that affects the layout needs its own bit, or
    // the early return below will swallow its change.
    const int shown =
        (synced ? 1 : 0) | (smoothRandom ? 2 : 0) | (retriggerOn ? 4 : 0) | (scopeHidden ? 8 : 0);
    if (shown == shownState)
        return;
    shownState = shown;
    rate.setVisible (!synced);
    division.setVisible (synced);
    feel.setVisible (synced);
    randomSmooth.setVisible (smoothRandom);
    noteRetrigger.setEnabled (retriggerOn);
    // The panel's size has not changed, so the framework would not call this by itself.
    resized();
}

// Nothing to paint: the panel lies transparent over the workspace, so the timer only lays out again
// when a control appeared or went, and never repaints what lies below.
void LfoSourcePanel::timerCallback()
{
    updateVisibility();
}

void LfoSourcePanel::resized()
{
    auto grid = startSourcePanelLayout (scope, getWidth(), getHeight(), 666);
    const int r = grid.rowHeight, k = grid.knob, usable = grid.usable, left = grid.left;
    placeCombo (shape, grid.row, 184, r);
    placeCombo (timing, grid.row, 112, r);
    placeToggle (unipolar, grid.row, 104, r);
    placeToggle (noteRetrigger, grid.row, 126, r);
    placeToggle (playSync, grid.row, 112, r);

    // The block holds the timing controls with the rate button beneath. A body of 148 gives k =
    // 120 and c = 148, so t = 60, d = 124 and the button lies at y = 184 to 208. For small knobs
    // 132 still leaves 108 above the button, enough for two 48 high combos and their gap of 6.
    const int c = std::min (k < 104 ? 132 : k + 28, grid.body);
    const int t = grid.blockTop (c);
    const int d = c - std::min (c, 24);

    placeTiming (division.isVisible(), rate, division, feel, left, t, d, k);
    // If the block is lower than the button's 24, the button is centred on it instead of being set
    // at its bottom.
    rateButton.setBounds (8 + (left - 92) / 2, c >= 24 ? t + c - 24 : t + (c - 24) / 2, 92, 24);
    // The gap beside the left column is up to 12 and shrinks to 0 when no width is left.
    const int knobsX = left + std::min (std::max (usable - left, 0), 12) + 12;
    placeKnobs ({ &phase, &fade, &randomSmooth }, knobsX, usable + 10, t, k);
}

//==============================================================================
WanderSourcePanel::WanderSourcePanel (juce::AudioProcessorValueTreeState& s, QuendralAudioProcessor&, int i,
                                      ModUi::ContextPtr context)
    : index (juce::jlimit (0, 3, i)), timing (s, wanderId (index, "mode"), "Timing", timingItems),
      rate (s, wanderId (index, "rate"), "Rate"),
      division (s, wanderId (index, "division"), "Division", divisionItems,
                { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 }),
      feel (s, wanderId (index, "modifier"), "Feel", feelItems),
      smoothness (s, wanderId (index, "smoothness"), "Smoothness"),
      range (s, wanderId (index, "range"), "Range"), unipolar (s, wanderId (index, "unipolar"), "Unipolar"),
      noteRetrigger (s, wanderId (index, "retrigger"), "Note retrigger"),
      scope (std::move (context), { ModUi::SourceKind::wander, index }),
      modeValue (s.getRawParameterValue (wanderId (index, "mode")))
{
    for (auto* c : std::initializer_list<juce::Component*> { &timing, &rate, &division, &feel, &smoothness,
                                                             &range, &unipolar, &noteRetrigger, &scope })
        addAndMakeVisible (c);
    updateVisibility();
}

WanderSourcePanel::~WanderSourcePanel() = default;

void WanderSourcePanel::updateVisibility()
{
    const bool synced = load (modeValue) >= 0.5f;
    // Play Sync and the shape do not exist here, so two bits are enough; they are numbered apart
    // from those of the LFO panel.
    const int shown = (synced ? 1 : 0) | (scope.isLiveOutputHidden() ? 2 : 0);
    if (shown == shownState)
        return;
    shownState = shown;
    rate.setVisible (!synced);
    division.setVisible (synced);
    feel.setVisible (synced);
    resized();
}

void WanderSourcePanel::timerCallback()
{
    updateVisibility();
}

void WanderSourcePanel::resized()
{
    auto grid = startSourcePanelLayout (scope, getWidth(), getHeight(), 454);
    const int r = grid.rowHeight, k = grid.knob, usable = grid.usable, left = grid.left;
    placeCombo (timing, grid.row, 118, r);
    placeToggle (unipolar, grid.row, 112, r);
    placeToggle (noteRetrigger, grid.row, 146, r);

    // There is no rate button here, so the timing controls get the whole block. The minimum of 104
    // holds the two stacked combos, 48 + 6 + 48 = 102, as long as the body is that high.
    const int c = std::min (std::max (k, 104), grid.body);
    const int t = grid.blockTop (c);
    placeTiming (division.isVisible(), rate, division, feel, left, t, c, k);
    const int knobsX = left + std::min (std::max (usable - left, 0), 12) + 12;
    placeKnobs ({ &smoothness, &range }, knobsX, usable + 10, t, k);
}

//==============================================================================
ModulationTab::ModulationTab (juce::AudioProcessorValueTreeState& state, QuendralAudioProcessor& p)
    : processor (p), context (makeModulationContext (state, p))
{
    std::vector<ModUi::Workspace::SourcePage> pages;
    // The LFOs have to be added before the wander sources: onHeaderRightClick relies on pages 0 to
    // 3 and 4 to 7.
    for (int i = 0; i < 4; ++i)
    {
        lfoPanels[(size_t) i] = std::make_unique<LfoSourcePanel> (state, p, i, context);
        pages.push_back (
            { "LFO " + juce::String (i + 1),
              lfoPanels[(size_t) i].get(),
              { ModUi::SourceKind::lfo, i },
              "LFO source. Right-click this header to randomise its waveform and current Free Rate or "
              "synced Division." });
    }
    // Same order as wanderKeys, since index i picks both the caption here and the parameter ids in
    // the panel.
    const std::array<const char*, 4> names { "WANDER", "RAMBLE", "MEANDER", "DEVIATE" };
    for (int i = 0; i < 4; ++i)
    {
        wanderPanels[(size_t) i] = std::make_unique<WanderSourcePanel> (state, p, i, context);
        pages.push_back (
            { names[(size_t) i],
              wanderPanels[(size_t) i].get(),
              { ModUi::SourceKind::wander, i },
              "Wandering source. Right-click this header to randomise its current Free Rate or synced "
              "Division." });
    }
    workspace = std::make_unique<ModUi::Workspace> (context, pages);
    workspace->onHeaderRightClick = [this] (int page)
    {
        // Page 6 randomises wander source 2, the one captioned "MEANDER". Pages that match none of
        // the branches are ignored.
        if (page >= 0 && page <= 3)
            processor.randomiseLfo (page);
        else if (page >= 4 && page <= 7)
            processor.randomiseWanderSource (page - 4);
        else if (page == ModUi::Workspace::matrixTab)
            processor.randomiseModulationMatrix();
    };
    addAndMakeVisible (*workspace);
}

ModulationTab::~ModulationTab()
{
    // The workspace was given raw pointers to the panels, so it has to go before they are deleted.
    workspace.reset();
    for (auto& panel : wanderPanels)
        panel.reset();
    for (auto& panel : lfoPanels)
        panel.reset();
}

void ModulationTab::paint (juce::Graphics& g)
{
    paintTabPanel (g, getLocalBounds());
}

void ModulationTab::resized()
{
    workspace->setBounds (10, 8, std::max (0, getWidth() - 20), std::max (0, getHeight() - 16));
}
} // namespace Quendral
