/*
 * Draws and edits the 16-step, eight-level pattern of one of two step sequencers, and lays out the
 * controls around it. The parameters hold the pattern: painting and the dice write to them through
 * setParameter, and drawing reads them back through stepLevel, so the grid keeps no copy of the
 * levels beyond a text signature. A timer tick compares that signature and the playing step with
 * the last ones seen and repaints on a difference. The panel ties its other controls to the same
 * parameter table through binding objects, made when the context has a state.
 */
#include "modulation_ui/StepSequencerPanel.h"

#include "core/EmbeddedResources.h"
#include "core/ParameterEdits.h"
#include "editor/ParameterWidgets.h"
#include "theme/ThemedColours.h"

#include <algorithm>

namespace Quendral::ModUi
{
namespace
{
constexpr int numSteps = 16, numLevels = 8;
constexpr juce::uint32 captionDesigned = 0xffa8c9ea, playingHighlight = 0xffffe49b;

// Index 0 takes the first colour and any other index the second; both classes clamp their index to
// 0 or 1 beforehand.
juce::Colour colourOfSequencer (int sequencer)
{
    return QuenTheme::remapColour (juce::Colour (sequencer == 0 ? 0xff26dfff : 0xff9d78ff));
}

// Names count from 1, so index 0 gives "Step Seq 1", as used in the names of the undo steps.
juce::String sequencerName (int sequencer)
{
    return "Step Seq " + juce::String (sequencer + 1);
}
} // namespace

//==============================================================================
StepGrid::StepGrid (ContextPtr contextToUse, int sequencerIndex)
    : context (std::move (contextToUse)), sequencer (juce::jlimit (0, 1, sequencerIndex))
{
    setMouseCursor (juce::MouseCursor::CrosshairCursor);
    setTooltip ("A 16-step modulation pattern with eight levels per step. Drag across the grid to paint "
                "steps; the vertical position chooses the level.");
}

// The ticker is declared last and so is destroyed first, before the fields that its callback
// reads.
StepGrid::~StepGrid() = default;

bool StepGrid::autoOn() const
{
    return parameterValue (*context, id (seqAuto)) >= 0.5f;
}

// The parameter counts from the shortest loop of 2 steps: 0 gives 2, 6 gives 8 and 14 gives 16.
// Anything higher stays at 16, and a negative value falls back to 2.
int StepGrid::loopLength() const
{
    const auto length = juce::roundToInt (parameterValue (*context, id (seqLength)));
    return length < 0 ? 2 : std::min (numSteps, length + 2);
}

int StepGrid::stepLevel (int step) const
{
    step = juce::jlimit (0, numSteps - 1, step);

    // With AUTO on, the level comes from the context's callback and the painted parameters are
    // left alone; without a callback the painted level is shown even then. Both routes clamp to
    // 0..7.
    if (context->autoStepLevel && autoOn())
        return juce::jlimit (0, numLevels - 1, context->autoStepLevel (sequencer, step));

    return juce::jlimit (0, numLevels - 1,
                         juce::roundToInt (parameterValue (*context, id (seqStep01 + step))));
}

void StepGrid::paintStepAt (juce::Point<int> position)
{
    // The painted pattern is kept, not edited, while AUTO plays random ones.
    if (getWidth() <= 0 || getHeight() <= 0 || autoOn())
        return;

    // Integer scaling finds the cell: in a 320 by 160 grid, the point (100, 30) gives step 100 *
    // 16 / 320 = 5 and row 30 * 8 / 160 = 1, hence level 6, as rows count down from the top. The
    // clamps let a drag that leaves the grid go on painting its edge cells.
    const auto step =
        juce::jlimit (0, numSteps - 1, position.x * numSteps / (getWidth() < 2 ? 1 : getWidth()));
    const auto row =
        juce::jlimit (0, numLevels - 1, position.y * numLevels / (getHeight() < 2 ? 1 : getHeight()));
    const auto level = numLevels - 1 - row;

    // Movement inside one cell writes once. A step just entered is written even if it already has
    // this level, because lastPaintedStep still differs.
    if (stepLevel (step) == level && step == lastPaintedStep)
        return;

    setParameter (*context, id (seqStep01 + step), (float) level);
    lastPaintedStep = step;
    repaint();
}

void StepGrid::mouseDown (const juce::MouseEvent& e)
{
    lastPaintedStep = -1;
    // An earlier stroke must end before the next begins; assignment alone would construct the new
    // undo step before destroying the old one.
    stroke.reset();

    // One stroke, however many steps it crosses, is one undo step.
    if (context->state != nullptr && !autoOn())
        stroke = std::make_unique<ScopedUndoStep> (*context->state, "Edit " + sequencerName (sequencer));

    paintStepAt (e.getPosition());
}

void StepGrid::mouseDrag (const juce::MouseEvent& e)
{
    paintStepAt (e.getPosition());
}

// Destroying the stroke closes the undo step that mouseDown opened.
void StepGrid::mouseUp (const juce::MouseEvent&)
{
    lastPaintedStep = -1;
    stroke.reset();
}

// Without a callback the result is -1, which matches no step, so paint highlights nothing.
int StepGrid::currentPlayingStep() const
{
    return context->currentStep ? context->currentStep (sequencer) : -1;
}

// Everything the tick must notice goes into one string: 16 digits, the loop length and an "a" for
// AUTO. Levels are single digits from 0 to 7, so they need no separator. A new field that changes
// the drawing must be added here, or the tick will not repaint for it.
juce::String StepGrid::patternSignature() const
{
    juce::String s;

    for (int i = 0; i < numSteps; ++i)
        s << stepLevel (i);

    s << ":" << loopLength();

    if (autoOn())
        s << "a";

    return s;
}

void StepGrid::timerCallback()
{
    // Returning before the stored values are touched means that the first tick after the grid is
    // uncovered still sees what changed meanwhile.
    if (!isShowing() || isOverlayOpen (*this))
        return;

    const auto playing = currentPlayingStep();
    auto pattern = patternSignature();

    if (playing != playingStep || pattern != signature)
    {
        playingStep = playing;
        signature = std::move (pattern);
        repaint();
    }
}

void StepGrid::paint (juce::Graphics& g)
{
    auto r = getLocalBounds().toFloat().reduced (1.0f);
    r.setSize (std::max (0.0f, r.getWidth()), std::max (0.0f, r.getHeight()));

    const auto playing = currentPlayingStep();
    const auto stepWidth = r.getWidth() / (float) numSteps;
    const auto rowHeight = r.getHeight() / (float) numLevels;
    const auto length = loopLength();
    const auto colour = colourOfSequencer (sequencer);
    const auto highlight = QuenTheme::remapColour (juce::Colour (playingHighlight));

    g.setColour (QuenTheme::remapColour (juce::Colour (0xff070916)));
    g.fillRoundedRectangle (r, 8.0f);

    for (int i = 0; i < numSteps; ++i)
    {
        const bool inLoop = i < length;
        // A playing step beyond a shortened loop is not highlighted.
        const bool isPlaying = i == playing && inLoop;
        const auto x = r.getX() + (float) i * stepWidth;

        if (isPlaying)
        {
            g.setColour (highlight.withAlpha (0.12f));
            g.fillRect (juce::Rectangle<float> (x, r.getY(), stepWidth, r.getHeight()));
        }

        const auto level = stepLevel (i);
        // The number of unlit rows above the bar. Level 3 leaves 4 unlit and lights the lower 4;
        // level 0 still lights the bottom row.
        const auto off = numLevels - 1 - level;

        for (int j = 0; j < numLevels; ++j)
        {
            const juce::Rectangle<float> cell (x + 1.5f, r.getY() + (float) j * rowHeight + 1.5f,
                                               stepWidth - 3.0f, rowHeight - 3.0f);

            if (j < off)
            {
                g.setColour (juce::Colours::white.withAlpha (inLoop ? 0.055f : 0.02f));
            }
            else
            {
                // The lit cells brighten downwards, to 0.9 at the bottom.
                const auto a = (float) (j - off + 1) * 0.48f / (float) (level + 1) + 0.42f;
                // For level 3 the alpha runs from 0.54 at the top lit cell to 0.9 at the bottom.
                // Steps outside the loop keep their shape at 0.23 of that, about 0.21 at the
                // bottom, so the stored pattern stays visible.
                g.setColour (isPlaying ? highlight.withAlpha (a) : colour.withAlpha (inLoop ? a : a * 0.23f));
            }

            g.fillRoundedRectangle (cell, 2.5f);
        }
    }

    g.setColour (colour.withAlpha (0.45f));
    g.drawRoundedRectangle (r, 8.0f, 1.0f);
}

//==============================================================================
StepSequencerPanel::StepSequencerPanel (ContextPtr contextToUse, int sequencerIndex)
    : context (std::move (contextToUse)), sequencer (juce::jlimit (0, 1, sequencerIndex)),
      grid (context, sequencer)
{
    setUpField (rateField, "Step rate", seqDivision);
    setUpField (feelField, "Feel", seqModifier);
    setUpField (lengthField, "Length", seqLength);
    lengthField.box.setTooltip ("Number of steps in the loop (2 to 16). All 16 programmed values are kept "
                                "when the loop is shortened.");

    smoothLabel.setText ("Slew / smooth", juce::dontSendNotification);
    smoothLabel.setFont (juce::Font (12.0f));
    QuenTheme::setThemedColour (smoothLabel, juce::Label::textColourId, juce::Colour (captionDesigned));
    addAndMakeVisible (smoothLabel);

    smoothSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    smoothSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 50, 22);
    smoothSlider.learnParameterId =
        id (seqSmooth) != nullptr ? juce::String (id (seqSmooth)) : juce::String();
    // The learn slider appends its own right-click hint.
    smoothSlider.setTooltip ("Glides between steps instead of jumping.");
    addAndMakeVisible (smoothSlider);

    bipolarToggle.setTooltip ("On: steps run from -1 to +1. Off: steps run from 0 to 1.");
    syncToggle.setTooltip ("Restart the pattern from step 1 when host playback starts.");
    addAndMakeVisible (bipolarToggle);
    addAndMakeVisible (syncToggle);

    autoButton.setClickingTogglesState (true);
    autoButton.setColour (juce::TextButton::buttonOnColourId, sequencerColour().withAlpha (0.55f));
    autoButton.setTooltip (
        "AUTO: a fresh random pattern is played on every pass of the loop. The pattern you "
        "painted is kept and comes back when AUTO is switched off.");
    addAndMakeVisible (autoButton);

    // Without a state the controls are still shown and laid out but stay unbound. A missing
    // parameter id likewise leaves just its own control without a binding.
    if (auto* state = context->state)
    {
        const auto bindButton = [state] (ParameterId parameterId, juce::Button& button) {
            return parameterId != nullptr ? std::make_unique<ButtonBinding> (*state, parameterId, button)
                                          : nullptr;
        };

        if (id (seqSmooth) != nullptr)
            smoothBinding = std::make_unique<SliderBinding> (*state, id (seqSmooth), smoothSlider);

        bipolarBinding = bindButton (id (seqBipolar), bipolarToggle);
        syncBinding = bindButton (id (seqSync), syncToggle);
        autoBinding = bindButton (id (seqAuto), autoButton);
    }

    const auto dice = findEmbeddedResource ("dice_2.svg");
    diceButton = std::make_unique<SvgIconButton> ("Randomise step sequencer", dice.data, dice.size);
    diceButton->iconScale = 0.72f;
    diceButton->setTooltip ("Generate a new 16-step pattern.");
    diceButton->onClick = [this] { randomisePattern(); };
    addAndMakeVisible (*diceButton);

    addAndMakeVisible (grid);
}

// Members are destroyed in reverse order, so the bindings go before the controls they were built
// on; the same holds inside ChoiceField.
StepSequencerPanel::~StepSequencerPanel() = default;

juce::Colour StepSequencerPanel::sequencerColour() const
{
    return colourOfSequencer (sequencer);
}

void StepSequencerPanel::setUpField (ChoiceField& field, const char* caption, int parameterField)
{
    field.caption.setText (caption, juce::dontSendNotification);
    field.caption.setFont (juce::Font (12.0f));
    QuenTheme::setThemedColour (field.caption, juce::Label::textColourId, juce::Colour (captionDesigned));
    addAndMakeVisible (field.caption);

    auto* state = context->state;
    const auto parameterId = id (parameterField);
    auto* parameter =
        state != nullptr && parameterId != nullptr ? state->getParameter (parameterId) : nullptr;

    // The box is filled before it is bound, so the binding meets a complete list. Item ids start
    // at 1 because juce::ComboBox keeps 0 for no selection.
    if (parameter != nullptr)
    {
        int itemId = 1;

        for (const auto& text : parameter->getAllValueStrings())
            field.box.addItem (text, itemId++);

        field.binding = std::make_unique<ComboBinding> (*state, parameterId, field.box);
    }

    addAndMakeVisible (field.box);
}

// Writes all 16 steps, including those beyond the loop, and does not check AUTO as painting does.
// If AUTO levels are being shown, the new pattern appears in the grid once AUTO is off.
void StepSequencerPanel::randomisePattern()
{
    const auto randomise = [this]
    {
        auto& random = juce::Random::getSystemRandom();

        for (int i = 0; i < numSteps; ++i)
        {
            const auto level = random.nextInt (numLevels);
            setParameter (*context, id (seqStep01 + i), (float) level);
        }
    };

    if (context->state != nullptr)
        performUndoStep (*context->state, "Randomise " + sequencerName (sequencer), randomise);
    else
        randomise();

    // Shows the result at once instead of at the next tick.
    grid.repaint();
}

void StepSequencerPanel::paint (juce::Graphics& g)
{
    g.setColour (sequencerColour().withAlpha (0.82f));
    g.setFont (juce::Font (12.0f, juce::Font::bold));
    g.drawText ("STEP SEQUENCER " + juce::String (sequencer + 1), 12, 6, std::max (0, getWidth() - 24),
                std::min (16, std::max (0, getHeight() - 12)), juce::Justification::centredLeft, true);
}

// Each height is capped by what is left after the ones above it, so a small panel shrinks its
// parts to zero and not below.
void StepSequencerPanel::resized()
{
    const auto width = std::max (0, getWidth() - 20);
    const auto height = std::max (0, getHeight() - 12);
    const auto titleH = std::min (height, 18);
    const auto rowTop = titleH + 6;
    const auto rowH = std::min (height - titleH, 50);

    const auto blockWidth = std::min (width, 124);
    const auto blockLeft = 10 + width - blockWidth;
    // Centres the 40-pixel buttons on the row: with full heights the row spans 24 to 74 and the
    // buttons 29 to 69.
    const auto buttonTop = titleH + rowH / 2 - 14;
    diceButton->setBounds (blockLeft + blockWidth - 40, buttonTop, 40, 40);
    autoButton.setBounds (blockLeft, buttonTop, 76, 40);

    juce::Rectangle<int> rowArea (10, rowTop, width - blockWidth, rowH);

    // The row is used up from left to right. removeFromLeft gives no more than what remains, so in
    // a narrow panel the controls furthest right lose their width first.
    for (auto [field, taken] : { std::pair { &rateField, 112 }, { &feelField, 118 }, { &lengthField, 92 } })
    {
        const auto cell = rowArea.removeFromLeft (taken);
        const auto captionH = std::min (16, rowH);
        field->caption.setBounds (cell.getX() + 3, rowTop, std::max (0, cell.getWidth() - 6), captionH);
        field->box.setBounds (cell.getX() + 3, rowTop + captionH, std::max (0, cell.getWidth() - 6),
                              std::min (26, rowH - captionH));
    }

    {
        // Leaves 240 pixels for the two toggles, which take 216. With 434 left the slider gets
        // 194; below 390 it stays at its minimum of 150 and eats into the toggles' share.
        const auto cell = rowArea.removeFromLeft (juce::jlimit (150, 260, rowArea.getWidth() - 240));
        const auto captionH = std::min (16, rowH);
        smoothLabel.setBounds (cell.getX() + 6, rowTop, std::max (0, cell.getWidth() - 12), captionH);
        smoothSlider.setBounds (cell.getX() + 6, rowTop + captionH, std::max (0, cell.getWidth() - 12),
                                std::min (26, rowH - captionH));
    }

    for (auto [toggle, taken] : { std::pair { &bipolarToggle, 100 }, { &syncToggle, 116 } })
    {
        const auto cell = rowArea.removeFromLeft (taken);
        toggle->setBounds (cell.getX() + 3, rowTop + 12, std::max (0, cell.getWidth() - 6),
                           std::max (0, rowH - 24));
    }

    const auto rest = height - titleH - rowH;
    const auto gap = std::min (rest, 6);
    // The grid takes the remaining height. In a panel 200 high, the title and row use 18 + 50 of
    // 188, so the grid starts at 80, is 114 high and ends 6 above the bottom edge.
    grid.setBounds (10, titleH + rowH + gap + 6, width, rest - gap);
}
} // namespace Quendral::ModUi
