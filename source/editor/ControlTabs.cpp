/*
 * Hosts the five pages and turns a right press on a tab header into a randomise call on the
 * processor. One table supplies each tab's header text, tooltip and randomise method. The
 * constructor builds the tabs from it and listens to their buttons, and mouseDown uses the pressed
 * button's index to find the method to call.
 */
#include "editor/ControlTabs.h"

#include "editor/TabPanel.h"
#include "theme/ThemedColours.h"

namespace Quendral
{
namespace
{
// The member-function pointer lets mouseDown call the right method by index, with no switch over
// the tabs.
struct TabEntry
{
    const char* header;
    const char* tooltip;
    void (QuendralAudioProcessor::*randomise)();
};

// Row order has to match both the Index enum and the pages array in the constructor; a swapped row
// would put a header above another section's page.
const std::array<TabEntry, ControlTabs::numTabs> tabEntries { {
    { "ENGINE",
      "Playback engine. Right-click this header to randomise the currently selected Granular or Spectral "
      "engine "
      "settings.",
      &QuendralAudioProcessor::randomiseEngine },
    { "FILTER",
      "Filter. Right-click this header to randomise its settings; Cutoff is constrained to the central "
      "40-60% of "
      "its parameter range.",
      &QuendralAudioProcessor::randomiseFilter },
    { "DELAY", "Delay. Right-click this header to randomise delay settings.",
      &QuendralAudioProcessor::randomiseDelay },
    { "REVERB",
      "Reverb. Right-click this header to randomise settings for the currently selected "
      "algorithmic/convolution "
      "engine.",
      &QuendralAudioProcessor::randomiseReverb },
    { "MODULATION",
      "Modulation. Right-click this header to randomise the matrix. External sources are only included when "
      "an "
      "external source is already in use.",
      &QuendralAudioProcessor::randomiseModulationMatrix },
} };
} // namespace

ControlTabs::ControlTabs (juce::AudioProcessorValueTreeState& state, QuendralAudioProcessor& p)
    : juce::TabbedComponent (juce::TabbedButtonBar::TabsAtTop), processor (p), engineTab (state, p),
      filterTab (state, p), delayTab (state, p), reverbTab (state, p), modulationTab (state, p)
{
    setTabBarDepth (tabBarDepth);

    const std::array<juce::Component*, numTabs> pages { &engineTab, &filterTab, &delayTab, &reverbTab,
                                                        &modulationTab };
    const auto tabColour = QuenTheme::remapColour (juce::Colour (0xff0a0d1b));
    // The false tells the tab component not to delete the page, which is a member of this class.
    for (size_t i = 0; i < pages.size(); ++i)
        addTab (tabEntries[i].header, tabColour, pages[i], false);

    // Done after the tabs are added, because the buttons do not exist before that.
    for (int i = 0; i < getNumTabs(); ++i)
        if (auto* button = getTabbedButtonBar().getTabButton (i))
        {
            button->addMouseListener (this, false);
            button->setTooltip (tabEntries[(size_t) i].tooltip);
        }
}

ControlTabs::~ControlTabs()
{
    // The listeners come off first, since clearTabs() deletes the buttons.
    for (int i = 0; i < getNumTabs(); ++i)
        if (auto* button = getTabbedButtonBar().getTabButton (i))
            button->removeMouseListener (this);
    // The tab component only refers to the pages; let it go of them before they go.
    clearTabs();
}

// Presses on this component itself arrive here too; they match no button and do nothing.
void ControlTabs::mouseDown (const juce::MouseEvent& e)
{
    if (!e.mods.isRightButtonDown())
        return;

    // eventComponent is the button that was pressed: a right press on the third header matches
    // index 2 and calls randomiseDelay.
    for (int i = 0; i < getNumTabs() && i < numTabs; ++i)
        if (e.eventComponent == getTabbedButtonBar().getTabButton (i))
        {
            (processor.*tabEntries[(size_t) i].randomise)();
            return;
        }
}
} // namespace Quendral
