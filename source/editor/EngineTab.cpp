/*
 * Shows the controls of one sample engine at a time, bound to the parameters of layer 1. The
 * constructor creates the widgets and pairs most knobs with a modulation quick button. From then
 * on control runs one way: the poll calls updateVisibility(), which reads the parameters and sets
 * which components are visible, and then resized(), which picks its layout from that visibility.
 * Mouse handlers therefore only change parameters and leave the page to the next poll. The
 * positions in the button arrays are shared knowledge between the constructor, updateVisibility()
 * and resized().
 */
#include "editor/EngineTab.h"

#include "core/QuendralAudioProcessor.h"
#include "core/Randomiser.h"
#include "editor/TabPanel.h"
#include "theme/ThemedColours.h"

namespace Quendral
{
namespace
{
// Gives the knob and its button the same destination number, so that both refer to one modulation
// target. The page only holds the button as a child; the caller must keep the returned pointer, or
// the button is destroyed at once.
std::unique_ptr<ModulationQuickButton>
makeQuickButton (juce::Component& page, juce::AudioProcessorValueTreeState& state, LabeledSlider& knob,
                 QuendralAudioProcessor& processor, ModulationDestination destination)
{
    auto button = std::make_unique<ModulationQuickButton> (state, destination);
    page.addAndMakeVisible (*button);
    knob.setModulationDestination (&processor, destination);
    return button;
}

} // namespace

EngineTab::EngineTab (juce::AudioProcessorValueTreeState& s, QuendralAudioProcessor& p)
    : state (s), processor (p),
      engineMode (s, "layer1.engine.mode", "Playback Engine", { "Granular", "Spectral", "Transwave" }),
      loopRegion (s, "layer1.sample.loop", "Loop region"),
      reverse (s, "layer1.sample.reverse", "Reverse direction"),
      normalise (s, "layer1.sample.normalise", "Normalise sample"),
      playbackLoop (s, "layer1.sample.playbackLoop", "Loop playback"),
      bypass (s, "layer1.sample.bypassEngine", "Bypass engine"),
      grainPosition (s, "layer1.grain.position", "Position"),
      grainSize (s, "layer1.grain.size", "Grain size"), density (s, "layer1.grain.density", "Density"),
      grainScan (s, "layer1.grain.scanRate", "Scan"),
      positionJitter (s, "layer1.grain.positionJitter", "Pos jitter"),
      pitchJitter (s, "layer1.grain.pitchJitter", "Pitch jitter"),
      reverseProbability (s, "layer1.grain.reverseProbability", "Reverse %"),
      grainSpacing (s, "layer1.grain.spacing", "Grain spacing"),
      stereoSpread (s, "layer1.grain.stereoSpread", "Spread"),
      stretch (s, "layer1.spectral.stretch", "Stretch"),
      fftWindow (s, "layer1.spectral.windowSize", "FFT window", { "2048", "4096", "8192" }),
      smear (s, "layer1.spectral.smear", "Smear"),
      phaseChaos (s, "layer1.spectral.phaseRandomness", "Phase chaos"),
      spectralScan (s, "layer1.spectral.scanRate", "Scan"),
      freeze (s, "layer1.spectral.freeze", "Freeze position"),
      transwavePosition (s, "layer1.transwave.position", "Position"),
      cycle (s, "layer1.transwave.cycle", "Cycle"), transwaveScan (s, "layer1.transwave.scan", "Scan"),
      seam (s, "layer1.transwave.seam", "Seam"), morph (s, "layer1.transwave.morph", "Morph")
{
    for (auto* c : std::initializer_list<juce::Component*> {
             &engineMode,         &loopRegion,   &reverse,      &normalise,     &playbackLoop,   &bypass,
             &grainSize,          &density,      &grainScan,    &grainPosition, &positionJitter, &pitchJitter,
             &reverseProbability, &grainSpacing, &stereoSpread, &stretch,       &fftWindow,      &smear,
             &phaseChaos,         &spectralScan, &freeze })
        addAndMakeVisible (c);

    normalise.setTooltip (
        "Match the active-signal RMS toward -18 dBFS, with a -1 dBFS peak guard and a +24 dB "
        "maximum boost. The gain change is smoothed. Already-hot or transient-heavy samples "
        "may change only slightly because the peak guard takes precedence.");
    playbackLoop.setTooltip (
        "Repeat the selected region, or the full file when Loop region is off. Disable for "
        "one-shot playback. This also applies when the granular/spectral engine is bypassed.");
    bypass.setTooltip (
        "Use direct sample playback instead of the granular or spectral engine. Effects and layer "
        "controls remain active.");
    reverseProbability.slider.setTooltip (
        "Reverse probability for each new grain. Right-click this knob to "
        "replace it with Grain Spacing; the Reverse value is remembered while "
        "hidden.");
    grainSpacing.slider.setTooltip (
        "Source-time distance added between successive grain launches. Density still "
        "controls launch timing. Right-click to return to Reverse %; the spacing value "
        "is remembered while hidden.");
    transwavePosition.slider.setTooltip (
        "Where the cycle is taken from, across the loop region (or the whole "
        "sample when Loop region is off). Also the handle on the waveform.");
    cycle.slider.setTooltip (
        "Length of one cycle in samples of the source file. The cycle is always tuned to the "
        "played key, whatever its length.");
    transwaveScan.slider.setTooltip ("Lets the position travel through the region on its own. 1 x is the "
                                     "sample's own speed; negative values travel backwards.");
    morph.slider.setTooltip ("Frame interpolation: how the sound is filled in between two neighbouring "
                             "frames. Step jumps from frame "
                             "to frame (gritty, vintage sampler). Linear crossfades their amplitude (liquid, "
                             "vocal sweeps). Spectral "
                             "interpolates their harmonics with the phases aligned, so complex frames do not "
                             "cancel or dip in level; "
                             "it also keeps the cycle band-limited to the played note.");
    seam.slider.setTooltip (
        "How much of the cycle is used to smooth the join where it repeats. 0 leaves the raw "
        "cycle, which can buzz.");

    // The position in this table becomes the index in granularButtons, while the number beside
    // each knob is its modulation destination. Grain spacing is at index 8 although it shares the
    // seventh place on screen with reverse probability at index 6. updateVisibility() and
    // resized() use these indices directly, so a changed order here has to be carried over to
    // both.
    const std::array<std::pair<LabeledSlider*, ModulationDestination>, 9> granular { {
        { &grainSize, 1 },
        { &density, 2 },
        { &grainScan, 3 },
        { &grainPosition, 4 },
        { &positionJitter, 5 },
        { &pitchJitter, 6 },
        { &reverseProbability, 7 },
        { &stereoSpread, 8 },
        { &grainSpacing, 33 },
    } };
    for (size_t i = 0; i < granular.size(); ++i)
        granularButtons[i] =
            makeQuickButton (*this, state, *granular[i].first, processor, granular[i].second);

    // The FFT window and the freeze toggle get no quick button, so indices 0 to 3 follow the four
    // spectral knobs from left to right.
    const std::array<std::pair<LabeledSlider*, ModulationDestination>, 4> spectral {
        { { &stretch, 9 }, { &smear, 10 }, { &phaseChaos, 11 }, { &spectralScan, 12 } }
    };
    for (size_t i = 0; i < spectral.size(); ++i)
        spectralButtons[i] =
            makeQuickButton (*this, state, *spectral[i].first, processor, spectral[i].second);

    for (auto* knob : { &transwavePosition, &cycle, &transwaveScan, &seam, &morph })
        addAndMakeVisible (knob);
    // Seam and morph are shown with the other transwave knobs but have no modulation destination
    // here, which is why this table is shorter than the list above.
    const std::array<std::pair<LabeledSlider*, ModulationDestination>, 3> transwave {
        { { &transwavePosition, 38 }, { &cycle, 39 }, { &transwaveScan, 40 } }
    };
    for (size_t i = 0; i < transwave.size(); ++i)
        transwaveButtons[i] =
            makeQuickButton (*this, state, *transwave[i].first, processor, transwave[i].second);

    // Both knobs call the same toggle, so a right-click works in either direction. Nothing is laid
    // out here; updateVisibility() picks up the change when it next reads the spacingMode
    // parameter.
    reverseProbability.onRightClick = [this] { processor.toggleGrainSpacingMode(); };
    grainSpacing.onRightClick = [this] { processor.toggleGrainSpacingMode(); };

    directPlaybackNotice.setText (
        "DIRECT SAMPLE PLAYBACK  -  region, tuning, envelope, effects and layer controls remain active",
        juce::dontSendNotification);
    directPlaybackNotice.setFont (juce::Font (14.0f));
    directPlaybackNotice.setJustificationType (juce::Justification::centred);
    QuenTheme::setThemedColour (directPlaybackNotice, juce::Label::textColourId, juce::Colour (0xff65eaff));
    addChildComponent (directPlaybackNotice);

    // This has to come last: it ends in resized(), which dereferences the quick buttons created
    // above.
    updateVisibility();
}

EngineTab::~EngineTab() = default;

void EngineTab::timerCallback()
{
    updateVisibility();
}

void EngineTab::updateVisibility()
{
    // Raw parameter values are floats, so a switch counts as on from 0.5 and the mode is rounded
    // to its index; 1.0 selects the spectral engine.
    const bool bypassed = Randomiser::readRawParameter (state, "layer1.sample.bypassEngine") >= 0.5f;
    const int mode = juce::roundToInt (Randomiser::readRawParameter (state, "layer1.engine.mode"));
    const bool spacingMode = Randomiser::readRawParameter (state, "layer1.grain.spacingMode") >= 0.5f;
    // At most one of these three flags is true, and bypass clears them all, whatever the mode is.
    const bool granular = mode == 0 && !bypassed;
    const bool spectral = mode == 1 && !bypassed;
    const bool transwave = mode == 2 && !bypassed;

    // Index 6 is left out of this list because it belongs to reverse probability, which depends on
    // the spacing mode as well. Index 7 is stereo spread.
    showComponents ({ &grainSize, &density, &grainScan, &grainPosition, &positionJitter, &pitchJitter,
                      &stereoSpread, granularButtons[0].get(), granularButtons[1].get(),
                      granularButtons[2].get(), granularButtons[3].get(), granularButtons[4].get(),
                      granularButtons[5].get(), granularButtons[7].get() },
                    granular);
    // The two conditions exclude each other, so with the granular engine on exactly one of the two
    // knobs is visible, together with its own button.
    showComponents ({ &reverseProbability, granularButtons[6].get() }, granular && !spacingMode);
    showComponents ({ &grainSpacing, granularButtons[8].get() }, granular && spacingMode);
    showComponents ({ &stretch, &fftWindow, &smear, &phaseChaos, &spectralScan, &freeze,
                      spectralButtons[0].get(), spectralButtons[1].get(), spectralButtons[2].get(),
                      spectralButtons[3].get() },
                    spectral);
    showComponents ({ &transwavePosition, &cycle, &transwaveScan, &seam, &morph, transwaveButtons[0].get(),
                      transwaveButtons[1].get(), transwaveButtons[2].get() },
                    transwave);
    directPlaybackNotice.setVisible (bypassed);

    // The layout depends on the visibility just set, so it must be redone even when the page keeps
    // its size.
    resized();
}

void EngineTab::paint (juce::Graphics& g)
{
    paintTabPanel (g, getLocalBounds());
}

// Empties the bounds only; the visible flags stay with updateVisibility().
void EngineTab::hideAllQuickButtons()
{
    for (auto& b : granularButtons)
        b->setBounds ({});
    for (auto& b : spectralButtons)
        b->setBounds ({});
    for (auto& b : transwaveButtons)
        b->setBounds ({});
}

void EngineTab::resized()
{
    // One short side is enough: a page of 1300 x 250 is compact because 250 is below
    // compactHeight.
    const bool compact = getHeight() < compactHeight || getWidth() < compactWidth;
    auto area = getLocalBounds().reduced (compact ? 10 : 14);
    // Keeps the size at zero or above, since the jmin() limits below would pass a negative height
    // on.
    area.setSize (juce::jmax (0, area.getWidth()), juce::jmax (0, area.getHeight()));

    auto row = area.removeFromTop (juce::jmin (area.getHeight(), compact ? 48 : 54));
    engineMode.setBounds (takeRowCell (row, compact ? 150 : 200).reduced (4));
    // A hidden FFT window takes no cell from the row, so the toggles then follow the engine choice
    // without a gap.
    if (fftWindow.isVisible())
        fftWindow.setBounds (takeRowCell (row, compact ? 110 : 150).reduced (4));
    else
        fftWindow.setBounds ({});

    // Each pair holds the normal width first and the compact width second. The normal widths add
    // up to 738, which makes 1088 px with the 200 and 150 of the two combos; a 1250 px page has
    // 1222 px between its margins. Freeze takes a cell even while hidden, and as the last entry it
    // leaves no hole between the others.
    const std::array<std::pair<juce::Component*, std::pair<int, int>>, 6> toggles { {
        { &loopRegion, { 108, 92 } },
        { &reverse, { 132, 110 } },
        { &normalise, { 132, 115 } },
        { &playbackLoop, { 124, 105 } },
        { &bypass, { 112, 100 } },
        { &freeze, { 130, 110 } },
    } };
    for (const auto& [toggle, widths] : toggles)
        toggle->setBounds (takeRowCell (row, compact ? widths.second : widths.first).reduced (5));

    area.removeFromTop (juce::jmin (area.getHeight(), compact ? 2 : 5));
    auto body = area;

    // While bypassed the notice takes the whole body. The engine knobs are already hidden and may
    // keep their old bounds, so only the quick buttons are emptied before returning.
    if (directPlaybackNotice.isVisible())
    {
        directPlaybackNotice.setBounds (body.reduced (20));
        hideAllQuickButtons();
        return;
    }

    // The button strip is cut off first and the knobs get what is left. A compact page 250 px high
    // leaves 180 px of body: 28 for the strip, 2 for the gap and 150 for the knobs. A body of only
    // 20 px would go to the strip entirely.
    const auto strip = body.removeFromBottom (juce::jmin (body.getHeight(), 28));
    body.removeFromBottom (juce::jmin (body.getHeight(), 2));
    const auto knobArea = body;

    // Collects the buttons in the order of the given indices. Each call below lists them in the
    // same order as its knobs, so that a button and its knob share a position.
    auto buttonsOf = [] (auto& array, std::initializer_list<size_t> indices)
    {
        std::vector<juce::Component*> list;
        for (auto i : indices)
            list.push_back (array[i].get());
        return list;
    };

    // The engine is recognised by one knob that only it shows: transwave position here, grain
    // position below, and spectral when neither is visible. Reading visibility instead of the
    // parameters keeps this in step with updateVisibility().
    if (transwavePosition.isVisible())
    {
        for (auto& b : granularButtons)
            b->setBounds ({});
        for (auto& b : spectralButtons)
            b->setBounds ({});
        layoutKnobRow ({ &transwavePosition, &cycle, &transwaveScan, &seam, &morph }, knobArea, 190, 220);
        layoutQuickButtons ({ &transwavePosition, &cycle, &transwaveScan },
                            buttonsOf (transwaveButtons, { 0, 1, 2 }), strip, 194);
    }
    else if (!grainPosition.isVisible())
    {
        for (auto& b : granularButtons)
            b->setBounds ({});
        layoutKnobRow ({ &stretch, &smear, &phaseChaos, &spectralScan }, knobArea, 210, 220);
        layoutQuickButtons ({ &stretch, &smear, &phaseChaos, &spectralScan },
                            buttonsOf (spectralButtons, { 0, 1, 2, 3 }), strip, 194);
    }
    else
    {
        // The seventh place holds either grain spacing with button 8 or reverse probability with
        // button 6. In spacing mode the button order is therefore 0 to 5, then 8, then 7.
        const bool spacing = grainSpacing.isVisible();
        juce::Component* seventh =
            spacing ? static_cast<juce::Component*> (&grainSpacing) : &reverseProbability;
        const size_t seventhButton = spacing ? 8 : 6;
        // The button of the knob that is not shown gives up its bounds, because the other one
        // takes its place in the strip.
        granularButtons[spacing ? 6 : 8]->setBounds ({});
        for (auto& b : spectralButtons)
            b->setBounds ({});
        const std::vector<juce::Component*> knobs {
            &grainSize,      &density,     &grainScan, &grainPosition,
            &positionJitter, &pitchJitter, seventh,    &stereoSpread
        };
        layoutKnobRow (knobs, knobArea, 164, 208);
        layoutQuickButtons (knobs, buttonsOf (granularButtons, { 0, 1, 2, 3, 4, 5, seventhButton, 7 }), strip,
                            148);
    }
}
} // namespace Quendral
