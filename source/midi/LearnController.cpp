/*
 * Turns a right-click on a control into learn, unlearn or cancel, and reports each outcome in a
 * banner placed near that control. The manager holds the learn state, which is armed here and
 * captured on the audio thread. The timer tick then polls for the capture, writes it through the
 * manager and shows the result at the remembered control. The same tick repaints the parent when
 * the learn slot or the mapping generation moves, and counts the banner down.
 */
#include "midi/LearnController.h"

#include "core/ParameterEdits.h"
#include "midi/MidiManager.h"
#include "theme/ThemedColours.h"

namespace QuendralMidi
{
LearnController::LearnController (Manager& m) : manager (m)
{
    setInterceptsMouseClicks (false, false);

    banner.setJustificationType (juce::Justification::centred);
    banner.setFont (juce::Font (12.5f, juce::Font::bold));
    QuenTheme::setThemedColour (banner, juce::Label::backgroundColourId, juce::Colour (0xf20b0b14));
    QuenTheme::setThemedColour (banner, juce::Label::outlineColourId,
                                juce::Colour (0xffff3fd0).withAlpha (0.85f));
    QuenTheme::setThemedColour (banner, juce::Label::textColourId, juce::Colours::white);
    banner.setInterceptsMouseClicks (false, false);
    // Added hidden: the banner first appears when showBanner makes it visible.
    addChildComponent (banner);

    // Starting from the current generation keeps the first tick from taking existing mappings for
    // a change.
    lastGeneration = manager.getGeneration();
    startTimerHz (timerHz);
}

LearnController::~LearnController()
{
    // With nobody left to poll, an armed slot would still swallow the next controller message, so
    // the learn ends with the overlay.
    manager.cancelLearn();
}

juce::String LearnController::displayNameFor (const juce::String& parameterId) const
{
    const int index = manager.indexOfTarget (parameterId);
    const auto& targets = manager.getTargets();
    if (index >= 0 && index < (int) targets.size())
        return targets[(size_t) index].name;
    return parameterId;
}

void LearnController::handleRightClick (const juce::String& parameterId, juce::Component* source)
{
    const auto name = displayNameFor (parameterId);
    int channel = 0;
    // Controller and channel are read before unlearn empties the slot, because the banner names
    // them afterwards.
    const int cc = manager.findController (parameterId, &channel);
    const bool learningThis = manager.learningSlot() >= 0 && manager.learningTargetId() == parameterId;

    juce::String text;
    flushParameterState();
    // A parameter being learned is never unlearned here, even if it already has a controller: the
    // click falls through to beginLearn, which cancels.
    const bool unlearned = !learningThis && cc >= 0 && manager.unlearn (parameterId);
    flushParameterState();
    if (unlearned)
    {
        text = "MIDI UNLEARNED: " + name + " (was " + describeSource (cc, channel) + ") - UNDO AVAILABLE";
    }
    else
    {
        const int result = manager.beginLearn (parameterId);
        if (result >= 0)
            text = "MIDI LEARN: move a controller for " + name;
        else if (result == -2)
            text = "MIDI LEARN CANCELLED";
        else
            text = "MIDI MAP FULL (" + juce::String (slotCapacity) +
                   " ASSIGNMENTS) - clear one in Settings > MIDI";
    }
    showBanner (text, source);
}

void LearnController::showBanner (const juce::String& text, juce::Component* anchorComponent)
{
    // Held weakly, since the control may be deleted before the learn completes; the later banner
    // then appears at the centre.
    anchor = anchorComponent;
    banner.setText (text, juce::dontSendNotification);

    const int width =
        juce::jmin (juce::roundToInt (banner.getFont().getStringWidthFloat (text)) + 28, getWidth() - 8);

    juce::Rectangle<int> area (getWidth() / 2, getHeight() / 2, 0, 0);
    if (anchorComponent != nullptr)
        area = getLocalArea (anchorComponent, anchorComponent->getLocalBounds());

    // The banner is centred under the control and kept 4 pixels inside. In a 400 pixel overlay, a
    // 200 pixel banner for a control centred at 380 would start at 280 and is moved to 196. The
    // inner jmax keeps the limits in order when the overlay is too small.
    const int x = juce::jlimit (4, juce::jmax (4, getWidth() - width - 4),
                                area.getX() + area.getWidth() / 2 - width / 2);
    const int y = juce::jlimit (4, juce::jmax (4, getHeight() - 30), area.getBottom() + 2);
    banner.setBounds (x, y, juce::jmax (width, 40), 26);
    banner.setVisible (true);
    toFront (false);
    ticksLeft = bannerTicks;

    if (onBannerText)
        onBannerText (text);
    if (auto* parent = getParentComponent())
        parent->repaint();
}

void LearnController::flushParameterState()
{
    if (parameterState != nullptr)
        Quendral::flushParameterChanges (*parameterState);
}

void LearnController::timerCallback()
{
    juce::String id;
    int controller = -1, channel = 0;
    // Only an armed learn can complete, and only then is its undo step opened.
    const bool armed = manager.learningSlot() >= 0;
    // Armed is sampled before the poll, because a completed poll clears the learning slot and the
    // second flush still has to run.
    if (armed)
        flushParameterState();
    const bool learned = manager.pollLearned (id, controller, channel);
    if (armed)
        flushParameterState();
    if (learned)
        showBanner ("MIDI LEARNED: " + displayNameFor (id) + " = " + describeSource (controller, channel),
                    anchor.get());

    const int slot = manager.learningSlot();
    const int generation = manager.getGeneration();
    // While a learn is armed every tick repaints, which animates the pulsing frame; one more
    // repaint follows when it ends.
    if (slot >= 0 || slot != lastLearningSlot || generation != lastGeneration)
        if (auto* parent = getParentComponent())
            parent->repaint();
    lastLearningSlot = slot;
    lastGeneration = generation;

    // The countdown stands still while a learn is armed, so its prompt stays up; afterwards 45
    // ticks at 15 Hz give about three seconds.
    if (banner.isVisible() && slot < 0 && --ticksLeft <= 0)
        banner.setVisible (false);
}
} // namespace QuendralMidi
