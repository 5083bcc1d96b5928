/*
 * Splits mouse input between the slider and MIDI learn, and paints the learn state over the
 * slider. A right press is marked in mouseDown and withheld from the base class until its release,
 * while other presses pass straight through. Clicks and painting both reach the mapping model
 * through the nearest host among the parents, which is looked up on demand and dropped when the
 * hierarchy changes. Without a host or a parameter id the slider neither learns nor draws a badge.
 */
#include "midi/LearnSlider.h"

#include "midi/MidiManager.h"
#include "theme/ThemedColours.h"

namespace QuendralMidi
{
juce::Colour learnAccentColour()
{
    return QuenTheme::remapColour (juce::Colour (0xffff3fd0));
}

juce::String learnBadgeText (int controller)
{
    return controller == pitchBendController ? juce::String ("PB") : "CC" + juce::String (controller);
}

LearnSlider::LearnSlider() = default;
LearnSlider::~LearnSlider() = default;

bool LearnSlider::ownsRightClick() const
{
    return hasOwnRightClick && hasOwnRightClick();
}

void LearnSlider::mouseDown (const juce::MouseEvent& e)
{
    // Each press decides afresh, so a right press whose release never arrived cannot swallow the
    // next left drag.
    rightClickActive = false;
    if (!e.mods.isRightButtonDown())
    {
        juce::Slider::mouseDown (e);
        return;
    }

    // The press, its drag and its release belong to learn, not to the slider.
    rightClickActive = true;
    // The press is already marked here, so its drag and release stay away from the slider even
    // when the owner handles the click or nothing can be learned.
    if (ownsRightClick() || learnParameterId.isEmpty())
        return;

    if (auto* host = findLearnHost())
        host->handleLearnClick (learnParameterId, *this);
}

void LearnSlider::mouseDrag (const juce::MouseEvent& e)
{
    if (!rightClickActive)
        juce::Slider::mouseDrag (e);
}

void LearnSlider::mouseUp (const juce::MouseEvent& e)
{
    if (rightClickActive)
    {
        rightClickActive = false;
        return;
    }
    juce::Slider::mouseUp (e);
}

void LearnSlider::parentHierarchyChanged()
{
    juce::Slider::parentHierarchyChanged();
    // The cached pointer belongs to the old parent chain and could outlive that host, so the next
    // lookup walks again.
    cachedHost = nullptr;
    hostCached = false;
}

LearnHost* LearnSlider::findLearnHost()
{
    if (hostCached)
        return cachedHost;

    // The walk goes outward from the direct parent, so with nested hosts the innermost one
    // answers.
    for (auto* c = getParentComponent(); c != nullptr; c = c->getParentComponent())
        if (auto* host = dynamic_cast<LearnHost*> (c))
        {
            cachedHost = host;
            hostCached = true;
            return host;
        }
    return nullptr;
}

juce::String LearnSlider::getTooltip()
{
    auto text = juce::Slider::getTooltip();
    // The hint only extends an existing tooltip; a slider without one stays without one.
    if (text.isNotEmpty() && learnParameterId.isNotEmpty() && !ownsRightClick())
        text << learnHint;
    return text;
}

//==============================================================================
// Sliders whose parameter is neither learned nor mapped cost two quick queries, and nothing at
// all while no slot is mapped and no learn is armed.
void LearnSlider::paintOverChildren (juce::Graphics& g)
{
    if (learnParameterId.isEmpty())
        return;
    auto* host = findLearnHost();
    if (host == nullptr)
        return;

    const auto& manager = host->getMidiManager();
    const bool learning = manager.learningSlot() >= 0 && manager.learningTargetId() == learnParameterId;
    if (!learning && manager.countMappedSlots() == 0)
        return;
    const int cc = manager.findController (learnParameterId);
    // The controller is also negative for a slot that has this target but no controller yet, so
    // such a slider gets no badge.
    if (!learning && cc < 0)
        return;

    // The slider bounds leave out the text box, so frame and badge sit on the control itself.
    const auto area = getLookAndFeel().getSliderLayout (*this).sliderBounds.toFloat();
    const float x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    const auto accent = learnAccentColour();

    juce::String badge;
    if (learning)
    {
        const double seconds = juce::Time::getMillisecondCounterHiRes() / 1000.0;
        // Runs between 0 and 1 at 1.4 cycles a second. It follows the clock rather than a frame
        // count, so uneven repaints do not change its speed.
        const float pulse =
            0.5f + 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 1.4 * seconds);

        juce::Path frame;
        if (isRotary())
        {
            // The ring is a circle in the shorter side, inset by 5 pixels. With w 60 and h 48, d
            // is 48, the diameter 38 and the left edge x + 11, which is centred. The jmax keeps a
            // tiny slider from giving a negative size.
            const float d = juce::jmin (w, h);
            const float side = juce::jmax (d - 10.0f, 0.0f);
            frame.addEllipse (x + w / 2 - d / 2 + 5, y + h / 2 - d / 2 + 5, side, side);
            g.setColour (accent.withAlpha (0.10f + 0.16f * pulse));
            g.strokePath (frame, juce::PathStrokeType (6.0f));
        }
        else
        {
            const juce::Rectangle<float> box (x + 1.5f, y + 1.5f, juce::jmax (w - 3, 0.0f),
                                              juce::jmax (h - 3, 0.0f));
            frame.addRoundedRectangle (box, 5.0f);
            g.setColour (accent.withAlpha (0.06f + 0.10f * pulse));
            g.fillPath (frame);
        }

        const float dashes[] = { 5.0f, 4.0f };
        juce::Path dashed;
        // The dashed stroke comes back as an outline of the dashes, 5 pixels on and 4 off, which
        // is why it is filled and not stroked.
        juce::PathStrokeType (2.0f).createDashedStroke (dashed, frame, dashes, 2);
        g.setColour (accent.withAlpha (0.55f + 0.45f * pulse));
        g.fillPath (dashed);
        badge = "MIDI?";
    }
    else
    {
        badge = learnBadgeText (cc);
    }

    const juce::Font font (9.5f, juce::Font::bold);
    const float width = font.getStringWidthFloat (badge) + 8.0f;
    // The plate sits at the top right. When the badge is wider than the slider, its left edge
    // stays at x and it runs over on the right.
    const juce::Rectangle<float> plate (juce::jmax (x + w - width - 1.0f, x), y + 1.0f, width, 13.0f);
    g.setColour (QuenTheme::remapColour (juce::Colour (0xee0b0b10)));
    g.fillRoundedRectangle (plate, 6.0f);
    g.setColour (accent.withAlpha (0.92f));
    g.drawRoundedRectangle (plate, 6.0f, 1.0f);
    g.setFont (font);
    g.drawText (badge, plate, juce::Justification::centred, true);
}
} // namespace QuendralMidi
