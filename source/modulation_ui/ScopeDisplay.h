#pragma once

#include "editor/ShowingTicker.h"
#include "modulation_ui/LiveHistory.h"
#include "modulation_ui/ModulationContext.h"
#include "theme/ThemeManager.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace Quendral::ModUi
{
// The large live display of a source page: the recent output as a scrolling trace, the LFO's shape
// (or a sequencer's pattern), or the output as a level bar; a click cycles through them. It records
// at 60 Hz whether or not it shows, and repaints only while showing and only when what it draws has
// moved. Message thread.
class ScopeDisplay : public juce::Component, public juce::SettableTooltipClient
{
public:
    ScopeDisplay (ContextPtr context, SourceRef source);
    ~ScopeDisplay() override;

    enum View
    {
        liveWaveform = 0,
        shapeOrPattern = 1,
        liveOutput = 2
    };

    // True when the interface settings hide this kind's live output (never for a sequencer).
    bool isLiveOutputHidden() const;

    int getView() const noexcept { return view; }
    juce::String viewTitle() const;
    SourceRef getSource() const noexcept { return source; }

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    // One 60 Hz tick; tests call it directly.
    void timerCallback();

    // Seconds; the high-resolution clock unless a test sets its own.
    std::function<double()> clock = historyNow;

private:
    ContextPtr context;
    SourceRef source;
    std::shared_ptr<QuenTheme::Manager> theme;
    int view = liveWaveform;
    bool lastStaticDisplays = false;
    LiveHistory history;

    // What the last repaint showed, so that a still display is not redrawn.
    double lastChangeTime = -1.0e9;
    juce::int64 lastSignature = 0;

    // The view and hidden state the last repaint request drew, so a tick can ask for the plot alone.
    int lastPaintedFrame = -1;

    // The rounded frame, and the plot inside it under the title (empty when too small to draw).
    juce::Rectangle<float> frameArea() const;
    juce::Rectangle<float> plotArea() const;
    bool isUnipolar() const;
    float liveValue() const;
    juce::int64 paintSignature (double now) const;
    void paintLiveWaveform (juce::Graphics&, juce::Rectangle<float> plot, double now);
    void paintShape (juce::Graphics&, juce::Rectangle<float> plot);
    void paintLiveOutput (juce::Graphics&, juce::Rectangle<float> plot);

    SharedTicker ticker { 60, [this] { timerCallback(); } };

    JUCE_DECLARE_NON_COPYABLE (ScopeDisplay)
};
} // namespace Quendral::ModUi
