#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "easter_egg/BannerWeave.h"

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

    // The scene of the modulation workspace showing under root: None without one.
    static Scene modulationScene (juce::Component& root);

    //==============================================================================
    // Directions: a heading h points along (sin h, -cos h), 0 up, clockwise. Positions are in the
    // overlay's coordinates, sizes in pixels, speeds in pixels per second, times in seconds.
    struct Moth
    {
        enum Kind : int
        {
            plain = 0,
            firstOfPair,
            secondOfPair,
            intruder,
            disco
        };
        enum State : int
        {
            seek = 0,
            bump,
            flee,
            approach,
            dive,
            chase
        };
        enum PerchKind : int
        {
            freePoint = 0,
            caption,
            waveform,
            knob,
            logoInk
        };

        int id = 0;
        int kind = plain;
        int mate = -1;
        float size = 20.0f;
        juce::Point<float> position, velocity;
        float heading = 0.0f;
        float wobble = 0.0f;
        double nextFlutterTime = 0.0;
        bool flying = true;
        int state = seek;
        juce::Point<float> target;
        int targetMoth = -1;
        int perchKind = freePoint;
        juce::WeakReference<juce::Component> perchComponent;
        juce::Point<float> crawlTarget;
        bool crawling = false;
        double actionTime = 0.0;
        double perchUntil = 0.0;
        double twitchTime = -10.0;
        double nextTwitchTime = 0.0;
        int glyph = -1;
        int glyphStep = 1;
        int bumpsLeft = 0;
        double nextBumpTime = 0.0;
        float scale = 1.0f;
        float alpha = 1.0f;
        double diveArrivalTime = -1.0;
        bool dead = false;
        bool scared = false;
        double restWithMateUntil = -1.0;
        double takeOffAt = -1.0;
        int partner = -1;
        double chaseUntil = 0.0;
        int eggsLeft = 0;
        double nextEggTime = 0.0;
        double leaveTime = 0.0;
    };

    // A caption whose text the overlay draws itself while it is eaten.
    struct TrackedLabel
    {
        juce::WeakReference<juce::Component> label;
        juce::String savedText;
        juce::Colour savedColour;
        bool hadOwnColour = false; // restored as it was: removed again when it had none of its own
        std::vector<float> eaten;
        std::vector<int> biteSide;
        std::vector<bool> healingFlags;
    };

    struct Hole
    {
        juce::WeakReference<juce::Component> component;
        juce::Point<float> centre; // in the component's coordinates, as the radius
        float radius = 0.0f;
        float maxRadius = 0.0f;
        int seed = 0;
        float alpha = 1.0f;
    };

    struct Egg
    {
        juce::Point<float> position;
        double hatchTime = -1.0; // -1: never
        double hatchedTime = -1.0;
        float alpha = 1.0f;
    };

    struct Larva
    {
        juce::Point<float> position;
        float heading = 0.0f;
        float size = 8.0f;
        float phase = 0.0f;
        float alpha = 1.0f;
        juce::WeakReference<juce::Component> label;
        juce::WeakReference<juce::Component> component;
        int glyph = -1;
        juce::Point<float> crawlTarget;
        bool crawling = false;
        double nextActionTime = 0.0;
    };

    static constexpr int maxEggs = 90;
    static constexpr int maxLarvae = 24;
    // Beyond this many holes on one component, chewing grows the nearest one.
    static constexpr int maxHolesPerComponent = 24;

    const std::vector<Moth>& getMoths() const noexcept { return moths; }
    const std::vector<Egg>& getEggs() const noexcept { return eggs; }
    const std::vector<Larva>& getLarvae() const noexcept { return larvae; }
    const std::vector<Hole>& getHoles() const noexcept { return holes; }
    const std::vector<TrackedLabel>& getTrackedLabels() const noexcept { return trackedLabels; }
    int mothCount() const noexcept { return (int) moths.size(); }
    bool hasMothImages() const noexcept { return openMothImage.isValid() && restMothImage.isValid(); }

    //==============================================================================
    // Damage, done by perched moths and larvae (and by tests).
    TrackedLabel& trackLabel (juce::Label&);
    void eatGlyph (juce::Label&, int glyph, float amount, float headX);
    void chewHole (juce::Component&, juce::Point<float> overlayPoint, float radius, float rate);
    // Adds an egg unless maxEggs exist; hatchTime -1 never hatches.
    void layEgg (juce::Point<float> position, double hatchTime);
    bool hasDamage() const;
    // The caption's glyphs laid out exactly as its look-and-feel draws its text, in its coordinates.
    static juce::GlyphArrangement layoutCaptionGlyphs (juce::Label&);
    // A glyph's centre in the caption's coordinates.
    static juce::Point<float> glyphCentre (juce::Label&, const juce::PositionedGlyph&);

    //==============================================================================
    bool isAnimating() const;
    double getLastActivityTime() const noexcept { return lastActivityTime; }
    double getLastTickTime() const noexcept { return lastTickTime; }
    Scene getScene() const noexcept { return scene; }
    bool isHealing() const noexcept { return healing; }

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
    void loadMothImages();
    // The component the overlay is attached to, and points of other components in overlay coordinates.
    juce::Point<float> toOverlay (const juce::Component&, juce::Point<float> local) const;
    juce::AffineTransform transformToOverlay (const juce::Component&) const;
    // Knob captions and knobs that moths perch on and larvae eat: a caption is taken only beside a knob.
    void collectPerchCandidates (std::vector<juce::Label*>& captions,
                                 std::vector<juce::Slider*>& knobs) const;
    juce::Component* showingWaveformPanel() const;
    // Visible all the way up to the editor; the editor's own showing is checked once a tick.
    bool isShownInEditor (const juce::Component*) const;

    // Moths (flight, spawning, target and perch choices).
    void updateMoths (double now, double dt, juce::Point<float> mouse);
    void spawnMoth (double now, Scene);
    void chooseTarget (Moth&, double now, Scene);
    bool findPerch (Moth&, Scene);
    bool perchNearMate (Moth&, float minimumFactor, float maximumFactor);
    bool perchBesideCaption (Moth&);
    juce::Point<float> wanderPoint (Moth&);
    juce::Point<float> bannerPoint (juce::Point<float> near, float radius);
    juce::Point<float> logoPoint (float fx, float fy) const;
    void steer (Moth&, juce::Point<float> target, double dt, float speedFactor, float wobbleFactor);
    void land (Moth&, double now, Scene);
    void takeOff (Moth&, double now);
    void flee (Moth&, juce::Point<float> from);
    // Sends every moth that is neither fleeing nor diving away from a point.
    void scareMoths (juce::Point<float> from);
    Moth* findMoth (int id);
    void updatePerched (Moth&, double now, double dt, Scene);
    void collectMothAreas (std::vector<juce::Rectangle<int>>&) const;
    void paintMoth (juce::Graphics&, const Moth&);
    // Moths: the flight and perch half's own steps.
    void updateFlight (Moth&, double now, double dt);
    void bumpOffTheLogo (Moth&, double now);
    void leave (Moth&, double now, Scene);
    bool restlessBesideMate (Moth&, Moth& mate, double now, Scene);
    void crawlTo (Moth&, juce::Point<float> target);
    int nextGlyphToEat (Moth&, juce::Label&) const;
    void meetDefenders (double now);
    void runGroupEvent (double now, bool suppressed);
    juce::Rectangle<float> boundsInOverlay (const juce::Component&) const;
    bool isEater (const Moth&, Scene) const;
    // The moth images at half size, tinted, and the resting one in black for its shadow: drawn as
    // they are, with no alpha-mask clip per moth.
    void prepareMothSprites (juce::Colour tint);
    juce::Image openSprite, restSprite, shadowSprite;
    juce::Colour spriteTint;

    // Damage and healing.
    void updateEggsAndLarvae (double now, double dt);
    void chooseLarvaTarget (Larva&, bool allowWaveform);
    void updateDamageAndHealing (double dt);
    void scheduleLogoFlicker (double now);
    bool damageIsAnimating() const;
    void collectDamageAreas (std::vector<juce::Rectangle<int>>&) const;
    // Gives every tracked caption its colour state back, as it was before it was eaten.
    void restoreTrackedLabels();
    void paintLogoFlicker (juce::Graphics&);
    void paintHoles (juce::Graphics&);
    void paintTrackedLabels (juce::Graphics&);
    void paintEggsAndLarvae (juce::Graphics&);

    // Damage and healing: own helpers.
    const TrackedLabel* findTrackedLabel (const juce::Label&) const;
    // The areas of what moves or fades this tick, before clusters are joined. What only changes when
    // bitten, chewed or laid notes its area then, so damage left alone repaints nothing.
    void collectEachDamageArea (std::vector<juce::Rectangle<int>>&) const;
    void noteChangedArea (juce::Rectangle<int>);
    juce::Rectangle<int> captionArea (const juce::Component&) const;
    juce::Rectangle<int> holeArea (const Hole&) const;
    static juce::Rectangle<int> eggArea (const Egg&);
    // The caption's colour state as it was before it was eaten: its own colour, or none.
    static void restoreCaption (const TrackedLabel&);
    // Tests reach the moths and the flicker schedule through this door.
    friend struct EasterEggDamageTestDoor;

    Hooks hooks;
    Senses senses;
    ActivityWatcher watcher { *this };
    juce::WeakReference<juce::Component> editor;
    juce::Image openMothImage, restMothImage;
    juce::Random random;
    double lastActivityTime = 0.0;
    double lastTickTime = 0.0;
    double nextSpawnCheckTime = 0.0;
    double spawnBoostUntil = 0.0;
    double healRequestTime = -1.0;
    juce::Point<int> lastMouseScreenPosition;
    std::vector<Moth> moths;
    std::vector<Egg> eggs;
    std::vector<Larva> larvae;
    Scene scene = Scene::Engine;
    juce::Point<float> homePoint;
    bool homeSet = false;
    float discoLevel = 0.0f, smoothedDiscoLevel = 0.0f;
    double lastBeatTime = -10.0;
    double nextGroupCheckTime = 0.0;
    bool healing = false;
    int nextMothId = 1;
    std::vector<TrackedLabel> trackedLabels;
    std::vector<Hole> holes;
    std::vector<juce::Rectangle<int>> dirtyAreas;
    double flickerStart = -100.0, flickerDuration = 0.0, nextFlickerTime = 0.0;
    int flickerSeed = 0;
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
