/*
 * Shows either the free time control or the synced division and feel controls, following the
 * timing parameter. Each poll goes through timerCallback to updateVisibility, which reads the
 * parameter, sets what is visible, retargets the time button and then lays the page out. resized()
 * takes the mode from the division box's visibility and not from the parameter, so visibility has
 * to be set before any layout.
 */
#include "editor/DelayTab.h"

#include "core/QuendralAudioProcessor.h"
#include "core/Randomiser.h"
#include "editor/TabPanel.h"
#include "theme/ThemedColours.h"

namespace Quendral
{
DelayTab::DelayTab (juce::AudioProcessorValueTreeState& s, QuendralAudioProcessor& p)
    : state (s), processor (p), enabled (s, "layer1.delay.enabled", "Delay enabled"),
      pingPong (s, "layer1.delay.pingPong", "Ping-pong"),
      timing (s, "layer1.delay.mode", "Timing", { "Free", "Sync" }), time (s, "layer1.delay.time", "Time"),
      division (s, "layer1.delay.division", "Division",
                { "1/1", "1/2", "1/4", "1/8", "1/16", "1/32", "1/64" }),
      feel (s, "layer1.delay.modifier", "Feel", { "Straight", "Dotted", "Triplet" }),
      feedback (s, "layer1.delay.feedback", "Feedback"), mix (s, "layer1.delay.mix", "Wet / dry"),
      timeButton (s, freeTimeDestination), feedbackButton (s, 16), mixButton (s, 17)
{
    // This makes both modes' controls visible; updateVisibility() at the end of the constructor
    // hides the set not in use.
    for (auto* c : std::initializer_list<juce::Component*> { &enabled, &pingPong, &timing, &time, &division,
                                                             &feel, &feedback, &mix, &timeButton,
                                                             &feedbackButton, &mixButton, &tempoHint })
        addAndMakeVisible (c);

    // The time slider serves free mode alone, so its destination stays fixed, whereas timeButton
    // serves both modes and is retargeted in updateVisibility.
    time.setModulationDestination (&processor, freeTimeDestination);
    feedback.setModulationDestination (&processor, 16);
    mix.setModulationDestination (&processor, 17);

    tempoHint.setText ("Sync follows the host tempo; 120 BPM is used when a host tempo is unavailable.",
                       juce::dontSendNotification);
    tempoHint.setFont (juce::Font (12.0f));
    tempoHint.setJustificationType (juce::Justification::centredRight);
    QuenTheme::setThemedColour (tempoHint, juce::Label::textColourId, juce::Colour (0xff91a9c9));

    updateVisibility();
}

// The ticker is declared last and so is destroyed first, before the widgets its callback uses.
DelayTab::~DelayTab() = default;

void DelayTab::timerCallback()
{
    updateVisibility();
}

void DelayTab::updateVisibility()
{
    // Free is item 0 and Sync item 1, so 0.5 splits the two.
    const bool synced = Randomiser::readRawParameter (state, "layer1.delay.mode") >= 0.5f;
    time.setVisible (!synced);
    division.setVisible (synced);
    feel.setVisible (synced);
    timeButton.setDestination (synced ? syncedDivisionsDestination : freeTimeDestination);
    // Called directly because a change of mode leaves the page's size as it was, and nothing else
    // would trigger a new layout.
    resized();
}

void DelayTab::paint (juce::Graphics& g)
{
    paintTabPanel (g, getLocalBounds());
}

void DelayTab::resized()
{
    const bool compact = getHeight() < compactHeight;
    auto area = getLocalBounds().reduced (compact ? 12 : 18);
    area.setSize (juce::jmax (0, area.getWidth()), juce::jmax (0, area.getHeight()));

    // Slices are capped at the height left, so a very short page gives empty areas and not
    // overlapping ones.
    auto row = area.removeFromTop (juce::jmin (area.getHeight(), compact ? 50 : 58));
    enabled.setBounds (takeRowCell (row, compact ? 136 : 160));
    pingPong.setBounds (takeRowCell (row, compact ? 126 : 150));
    timing.setBounds (takeRowCell (row, compact ? 176 : 200).reduced (4));
    tempoHint.setBounds (row.reduced (4, 0));

    // Cut off before the knob area is taken, which keeps the quick buttons' strip clear of the
    // controls above it.
    const auto strip = area.removeFromBottom (juce::jmin (area.getHeight(), 28));
    const auto knobArea = area;

    if (!division.isVisible())
    {
        // Hidden controls get empty bounds, so no stale position from the other mode remains.
        division.setBounds ({});
        feel.setBounds ({});
        layoutKnobRow ({ &time, &feedback, &mix }, knobArea, 210, 220);
        layoutQuickButtons ({ &time, &feedback, &mix }, { &timeButton, &feedbackButton, &mixButton }, strip,
                            194);
        return;
    }

    time.setBounds ({});
    // Only division goes into the row; it stands in for the pair, and its cell is split between
    // the two below.
    layoutKnobRow ({ &division, &feedback, &mix }, knobArea, 210, 220);
    layoutQuickButtons ({ &division, &feedback, &mix }, { &timeButton, &feedbackButton, &mixButton }, strip,
                        194);

    // Division above feel, the pair centred in the first cell.
    const auto divisionCell = division.getBounds();
    // The full block is 48 + 8 + 48 = 104 px. In a cell 80 px high, division keeps 48, the gap 8,
    // and feel gets the remaining 24.
    auto block = divisionCell.withSizeKeepingCentre (divisionCell.getWidth(),
                                                     juce::jmin (divisionCell.getHeight(), 104));
    division.setBounds (block.removeFromTop (juce::jmin (block.getHeight(), 48)));
    block.removeFromTop (juce::jmin (block.getHeight(), 8));
    feel.setBounds (block.removeFromTop (juce::jmin (block.getHeight(), 48)));

    // Keeps 4 px between feel and the button: with feel ending at 200 and the button at 198, the
    // button moves to 204.
    if (timeButton.getY() < feel.getBottom() + 4)
        timeButton.setTopLeftPosition (timeButton.getX(), feel.getBottom() + 4);
}
} // namespace Quendral
