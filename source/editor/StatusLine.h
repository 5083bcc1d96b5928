#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Quendral
{
// What the status line reads from the processor on each editor tick.
struct StatusReadings
{
    juce::String statusText;
    float spectralFill = 1.0f;      // 0 .. 1
    bool updateAvailable = false;   // only while automatic update checks are on
    bool underrunRecovered = false; // read-and-clear of the spectral underrun flag
    bool loading = false;
};

juce::String composeStatusLine (const StatusReadings& readings);

// The LIMIT indicator for a limiter gain reduction in dB.
struct LimitIndicator
{
    juce::String text;
    juce::Colour designedColour;
};

LimitIndicator limitIndicatorFor (float gainReductionDb);

// The one-line hint the status line shows for a control's tooltip.
juce::String statusHintText (const juce::String& tooltip);

// The hint of the first tooltip client from the component under the mouse up to, not including, the
// editor; empty when that component is not inside the editor.
juce::String hoverHintFor (juce::Component* underMouse, const juce::Component& editor);

// What the status line shows: the disco message over a hover hint over the composed status.
class StatusLine
{
public:
    struct Shown
    {
        juce::String text;
        juce::Colour designedColour;
    };

    static constexpr juce::uint32 statusColour = 0xff91a9ca, hintColour = 0xff65eaff,
                                  discoColour = 0xffff55db;
    static constexpr int discoMessageTicks = 50;

    // The disco message shows for the next discoMessageTicks ticks.
    void startDiscoMessage() noexcept { discoTicksLeft = discoMessageTicks; }
    int discoTicksRemaining() const noexcept { return discoTicksLeft; }

    // One editor tick.
    Shown tick (const StatusReadings& readings, const juce::String& hint, bool discoOn);

private:
    int discoTicksLeft = 0;
};
} // namespace Quendral
