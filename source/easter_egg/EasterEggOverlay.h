#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace Quendral
{
// A transparent layer over the whole editor that lets every click through except on the thread that
// hangs from the logo after a randomise. It knows the editor and the processor only through Hooks and
// the component tree ("quenOverlayOpen"). Idle it wakes once a second and paints nothing; while
// something moves it ticks at 40 Hz and repaints only the areas it collected. Message thread only.
class EasterEggOverlay : public juce::Component, public juce::Timer
{
public:
    enum class Scene : int
    {
        Engine = 0,
        Filter,
        Delay,
        Reverb,
        Lfo,
        Wandering,
        StepSequencer,
        Matrix,
        None,
        Disco
    };

    // Every callback may be empty; the overlay then uses the default noted beside it.
    struct Hooks
    {
        std::function<juce::Rectangle<int>()> logoBounds; // empty: no thread
        std::function<juce::Component*()> waveformPanel;  // empty: none
        std::function<int()> randomiseCount;              // empty: not polled
        std::function<bool()> isEditorOverlayOpen;        // empty: false
        std::function<Scene()> currentScene;              // empty: Engine
        std::function<void()> shakeLogo;
        std::function<void()> nudgeHeaderParameters;
        std::function<bool()> isDiscoActive;      // empty: false
        std::function<float()> discoLevel;        // empty: level not updated
        std::function<double()> idleDelaySeconds; // empty: 180; negative: never
    };

    // What the overlay reads from the world; tests give their own. Empty members read the
    // high-resolution clock (seconds) and the desktop's mouse.
    struct Senses
    {
        std::function<double()> clock;
        std::function<juce::Point<int>()> mouseScreenPosition;
        // Told of every area the overlay asks to repaint, in its own coordinates.
        std::function<void (juce::Rectangle<int>)> onRepaint;
    };

    // The idle delay for the interface setting's choice: 3, 7, never (negative), 1 minute or 30 s.
    static double idleDelayForSetting (int choice);

    explicit EasterEggOverlay (Hooks hooks, Senses senses = {});
    ~EasterEggOverlay() override;

    // Puts the overlay in front of the editor's children and watches every mouse event below it.
    void attachTo (juce::Component& editor);

    void noteActivity (bool scare);
    bool isSuppressed() const;

    void setRandomSeed (juce::int64 seed) { random.setSeed (seed); }

    //==============================================================================
    bool hitTest (int x, int y) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    // One tick; tests call it directly.
    void timerCallback() override;

    //==============================================================================
    // The thread.
    float threadVisibility() const;
    juce::Point<float> threadEnd() const;
    juce::Point<float> threadRestPoint() const;
    juce::Point<float> threadAnchor() const;
    float pullProgress() const;
    // Lets go of a held thread. A forced release (a panel opened over it) springs back with no
    // consequences, so nothing lands inside a preset audition.
    void releaseThread (bool forced = false);
    bool isThreadHeld() const noexcept { return threadHeld; }
    bool isThreadRecoiling() const noexcept { return threadRecoiling; }
    // The area the thread paints in, its stroke included; empty when it is not shown.
    juce::Rectangle<int> threadArea() const;
    // The caption strip along the bottom edge, and its text and reveal for a pull progress.
    juce::Rectangle<int> captionStrip() const;
    struct Caption
    {
        juce::String text;
        float reveal = 0.0f;
    };
    static Caption captionFor (float progress);

    //==============================================================================
    bool isAnimating() const;
    double getLastActivityTime() const noexcept { return lastActivityTime; }
    Scene getScene() const noexcept { return scene; }
    int mothCount() const noexcept { return 0; }

private:
    class ActivityWatcher : public juce::MouseListener
    {
    public:
        explicit ActivityWatcher (EasterEggOverlay& o) : overlay (o) {}
        void mouseMove (const juce::MouseEvent&) override { overlay.noteActivity (false); }
        void mouseDown (const juce::MouseEvent&) override { overlay.noteActivity (true); }
        void mouseDrag (const juce::MouseEvent&) override { overlay.noteActivity (true); }
        void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override
        {
            overlay.noteActivity (true);
        }

    private:
        EasterEggOverlay& overlay;
    };

    double now() const;
    juce::Point<int> mouseScreenPosition() const;
    juce::Rectangle<int> logo() const;
    double recoilDuration() const;
    juce::Path threadPath (float& strokeReach) const;
    void handleThreadTimeline (double t);
    void requestRepaint (juce::Rectangle<int> area);
    void paintThread (juce::Graphics&);
    void paintThreadCaption (juce::Graphics&);

    Hooks hooks;
    Senses senses;
    ActivityWatcher watcher { *this };
    juce::WeakReference<juce::Component> editor;
    juce::Random random;
    double lastActivityTime = 0.0;
    double lastTickTime = 0.0;
    juce::Point<int> lastMouseScreenPosition;
    Scene scene = Scene::Engine;
    float discoLevel = 0.0f, smoothedDiscoLevel = 0.0f;
    double lastBeatTime = -10.0;
    int lastRandomiseCount = -1;
    double threadAppearTime = -1000.0, threadFadeStart = -1.0;
    bool threadHeld = false, threadRecoiling = false, releaseForced = false;
    double pressTime = 0.0, holdDuration = 0.0;
    juce::Point<float> heldEnd, releaseEnd;
    float releaseProgress = 0.0f;
    double releaseTime = 0.0;
    juce::Rectangle<int> lastThreadArea;
    bool captionWasDirty = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EasterEggOverlay)
};
} // namespace Quendral
