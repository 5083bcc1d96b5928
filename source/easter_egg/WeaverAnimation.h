#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace Quendral
{
// The About page's banner, woven in front of the user each time the page shows: warp threads, then
// a shuttle laying the banner's cells row by row in alternating directions, then one loose thread
// that draws itself out through the top. The finished banner stays. Takes no mouse input.
// Message thread.
class WeaverAnimation : public juce::Component, public juce::Timer
{
public:
    // The clock (seconds) is the test's to give; empty means the system's high-resolution clock.
    explicit WeaverAnimation (std::function<double()> clock = {});
    ~WeaverAnimation() override;

    // Fits the banner (aspect 66 : 19) centred inside the area; a fitted height of 35 px or less
    // draws nothing. A new area restarts the run when the component is showing.
    void setBannerArea (juce::Rectangle<int> area);
    juce::Rectangle<int> getBannerArea() const noexcept { return bannerArea; }

    void startRun();
    // Moves a run in progress to the given time into it at once (a still picture of a later moment).
    void jumpTo (double secondsIntoRun);

    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    bool isRunning() const noexcept { return running; }
    int getWarpsDone() const noexcept { return warpsDone; }
    int getCellsDone() const noexcept { return cellsDone; }
    // The bounds of what the last tick asked to be repainted, in local coordinates.
    juce::Rectangle<int> getLastRepaintArea() const noexcept { return lastRepaintArea; }

    static constexpr double warpEnd = 2.5, weftStart = 2.0, secondsPerRow = 0.6;
    static constexpr double threadStart = 25.2, runLength = 29.4;
    static constexpr int idleHz = 2, runningHz = 30;

private:
    void weave();
    juce::Rectangle<float> cellBounds (int cellNumber) const;
    juce::Rectangle<int> warpBounds (int warp) const;
    juce::Rectangle<int> shuttleBounds() const;
    juce::RectangleList<int> threadAreas() const;
    juce::Point<float> threadPointAt (float fraction) const;
    float threadProgress() const;
    double now() const;

    juce::Rectangle<int> bannerArea;
    juce::Image frame;
    float pixelScale = 1.0f;
    bool wasShowing = false;
    bool running = false;
    double runStart = 0.0;
    double elapsed = 0.0;
    int warpsDone = 0;
    int cellsDone = 0;
    int lastWarps = 0, lastCells = 0;
    std::vector<juce::Point<float>> threadPath;

    std::function<double()> clock;
    juce::Rectangle<int> lastRepaintArea;

    JUCE_DECLARE_NON_COPYABLE (WeaverAnimation)
};
} // namespace Quendral
