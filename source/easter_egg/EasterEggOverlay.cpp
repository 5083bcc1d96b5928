/*
 * Runs a playful layer over the editor: a thread hangs from the logo after a randomise, can be
 * pulled, and springs back with a caption, while moths, larvae and damage share the same tick. The
 * timer callback advances the state, then requests repaints of the old and new areas; painting
 * reads that state and does not advance it. Thread geometry uses the tick's stored time, so the
 * area requested and the line drawn agree on the moment. Mouse handlers change the hold state and
 * leave redrawing to the next tick. The hooks used here are optional, and missing ones fall back
 * to defaults or skip their effect.
 */
#include "easter_egg/EasterEggOverlay.h"

#include "core/EmbeddedResources.h"
#include "modulation_ui/Workspace.h"
#include "theme/ThemedColours.h"

#include <cmath>

namespace Quendral
{
namespace
{
// The timer runs once a second while nothing moves and 40 times a second while something does;
// isAnimating picks between the two at the end of a tick.
constexpr int idlePeriodMs = 1000;
constexpr int animatingPeriodMs = 25;
constexpr double threadLifeSeconds = 60.0;
// Used for both the glow stroke and the reach returned by threadPath, so a wider glow also widens
// the area repainted.
constexpr float glowWidth = 4.0f;

const juce::Colour threadColour { 0xff57d8ff };
const juce::Colour pullColour { 0xffff55db };
const juce::Colour captionBackground { 0xff04060e };

// Eases from 0 to 1 with a flat start and finish. The clamp lets callers pass times outside the
// fade: x = 0.25 gives 0.156, x = 0.5 gives 0.5, x = -3 gives 0.
float smoothstep (double x)
{
    const auto s = (float) juce::jlimit (0.0, 1.0, x);
    return s * s * (3.0f - 2.0f * s);
}
} // namespace

// Choice 2 gives a negative value instead of a delay, so its sign has to be tested before it is
// compared with elapsed time. Values not listed, 0 included, give 180.
double EasterEggOverlay::idleDelayForSetting (int choice)
{
    switch (choice)
    {
        case 1:
            return 420.0;
        case 2:
            return -1.0;
        case 3:
            return 60.0;
        case 4:
            return 30.0;
        default:
            return 180.0;
    }
}

EasterEggOverlay::EasterEggOverlay (Hooks h, Senses s) : hooks (std::move (h)), senses (std::move (s))
{
    random.setSeedRandomly();
    setInterceptsMouseClicks (true, false);
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
    setOpaque (false);
    loadMothImages();

    // Both times start at the present, so the first tick measures a short step and idleness is
    // counted from construction. now() reads senses, which the initialiser list has already
    // filled.
    lastActivityTime = lastTickTime = now();
    // The counter's current value is not news: the thread waits for the next randomise.
    if (hooks.randomiseCount)
        lastRandomiseCount = hooks.randomiseCount();
    startTimer (idlePeriodMs);
}

EasterEggOverlay::~EasterEggOverlay()
{
    // Stopping the timer first means no tick can touch labels or moths during teardown. The editor
    // may already be gone by now, hence the null test before the listener is removed.
    stopTimer();
    restoreTrackedLabels();
    if (auto* e = editor.get())
        e->removeMouseListener (&watcher);
}

void EasterEggOverlay::loadMothImages()
{
    // A missing resource gives a null image instead of a failure.
    const auto decode = [] (const char* name)
    {
        const auto resource = findEmbeddedResource (name);
        return resource.isValid() ? juce::ImageFileFormat::loadFrom (resource.data, (size_t) resource.size)
                                  : juce::Image();
    };
    openMothImage = decode ("QuenMoth_open.png");
    restMothImage = decode ("QuenMoth_rest.png");
}

// Searches depth first for a workspace that is showing, skipping invisible branches, and maps its
// page number to a scene. Pages outside 0 to 10 give None, as does finding no workspace.
EasterEggOverlay::Scene EasterEggOverlay::modulationScene (juce::Component& root)
{
    // Held in a std::function captured by reference so that the lambda can call itself.
    const std::function<ModUi::Workspace*(juce::Component&)> find =
        [&] (juce::Component& c) -> ModUi::Workspace*
    {
        if (auto* w = dynamic_cast<ModUi::Workspace*> (&c); w != nullptr && w->isShowing())
            return w;
        for (auto* child : c.getChildren())
            if (child->isVisible())
                if (auto* w = find (*child))
                    return w;
        return nullptr;
    };
    auto* workspace = find (root);
    if (workspace == nullptr)
        return Scene::None;
    const auto page = workspace->getCurrentPage();
    if (page >= 0 && page <= 3)
        return Scene::Lfo;
    if (page >= 4 && page <= 7)
        return Scene::Wandering;
    if (page == 8 || page == 9)
        return Scene::StepSequencer;
    if (page == 10)
        return Scene::Matrix;
    return Scene::None;
}

void EasterEggOverlay::attachTo (juce::Component& e)
{
    editor = &e;
    // The index -1 puts the overlay in front of the children already there. Clicks still reach
    // them, because hitTest refuses points away from the thread.
    e.addAndMakeVisible (*this, -1);
    // The true asks for events from nested children as well, so activity on any control in the
    // editor reaches the watcher. The destructor undoes this registration.
    e.addMouseListener (&watcher, true);
}

// Seconds, from the supplied clock if there is one. Every time stored in this class must come from
// here, or differences between them mean nothing.
double EasterEggOverlay::now() const
{
    return senses.clock ? senses.clock() : juce::Time::getMillisecondCounterHiRes() / 1000.0;
}

juce::Point<int> EasterEggOverlay::mouseScreenPosition() const
{
    return senses.mouseScreenPosition
               ? senses.mouseScreenPosition()
               : juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().roundToInt();
}

// Without a hook the result is empty; the thread's code treats a logo narrower than 40 px as no
// logo, so an empty one hides the thread.
juce::Rectangle<int> EasterEggOverlay::logo() const
{
    return hooks.logoBounds ? hooks.logoBounds() : juce::Rectangle<int>();
}

void EasterEggOverlay::noteActivity (bool scare)
{
    lastActivityTime = now();
    // A healRequestTime of zero or less means no request is pending. Later activity leaves a
    // pending request alone, so continued movement does not keep postponing the healing.
    if (hasDamage() && healRequestTime <= 0.0)
    {
        healRequestTime = lastActivityTime;
        // Static damage waits at the idle rate; the user's return heals it on time, not a second late.
        if (getTimerInterval() != animatingPeriodMs)
            startTimer (animatingPeriodMs);
    }
    if (scare)
        scareMoths (getLocalPoint (nullptr, mouseScreenPosition()).toFloat());
}

bool EasterEggOverlay::isSuppressed() const
{
    if (!isShowing())
        return true;
    static const juce::Identifier openProperty ("quenOverlayOpen");
    // The nearest ancestor that has the property decides: true suppresses at once, false ends the
    // climb without looking further up. Even then the hook below can still suppress.
    for (auto* p = getParentComponent(); p != nullptr; p = p->getParentComponent())
    {
        if (p->getProperties().contains (openProperty))
        {
            if ((bool) p->getProperties()[openProperty])
                return true;
            break;
        }
    }
    return hooks.isEditorOverlayOpen && hooks.isEditorOverlayOpen();
}

bool EasterEggOverlay::isAnimating() const
{
    // A thread just hung counts from its first tick, so it fades in at once rather than at the next
    // idle wake-up.
    const auto age = lastTickTime - threadAppearTime;
    // The age test includes 0 because a thread hung during this tick has threadAppearTime equal to
    // lastTickTime. Its visibility is still 0 then, so visibility could not serve as the test
    // here.
    const bool threadAlive =
        hooks.logoBounds && logo().getWidth() >= 40 && age >= 0.0 && age <= threadLifeSeconds;
    return threadHeld || threadRecoiling || threadAlive || !moths.empty() || damageIsAnimating();
}

// An observer in senses sees the same non-empty areas that are passed to repaint.
void EasterEggOverlay::requestRepaint (juce::Rectangle<int> area)
{
    if (area.isEmpty())
        return;
    repaint (area);
    if (senses.onRepaint)
        senses.onRepaint (area);
}

//==============================================================================
void EasterEggOverlay::timerCallback()
{
    const auto t = now();
    // Limits one simulation step to 0.1 s. The first tick after an idle second therefore moves
    // things by 0.1 s, not by a full second, and a clock that steps back gives 0.
    const auto dt = juce::jlimit (0.0, 0.1, t - lastTickTime);
    lastTickTime = t;

    // Without a scene hook the scene is Engine; active disco overrides whatever the hook returned.
    scene = hooks.currentScene ? hooks.currentScene() : Scene::Engine;
    if (hooks.isDiscoActive && hooks.isDiscoActive())
        scene = Scene::Disco;

    // A pointer resting still counts once, at the tick it arrived; one outside the window not at all.
    const auto mouse = mouseScreenPosition();
    if (mouse != lastMouseScreenPosition)
    {
        lastMouseScreenPosition = mouse;
        if (isShowing() && getScreenBounds().contains (mouse))
        {
            lastActivityTime = t;
            if (hasDamage() && healRequestTime <= 0.0)
                healRequestTime = t;
        }
    }
    const auto mousePoint = getLocalPoint (nullptr, mouse).toFloat();

    if (hooks.randomiseCount)
    {
        const auto count = hooks.randomiseCount();
        // Any difference counts, so a counter that restarts from zero also hangs a thread. The new
        // value is stored even while the thread is held, so a randomise during a hold is not acted
        // on afterwards.
        if (count != lastRandomiseCount)
        {
            lastRandomiseCount = count;
            if (!threadHeld)
            {
                threadAppearTime = t;
                threadFadeStart = -1.0;
            }
        }
    }

    // An overlay opening during a pull takes the thread out of the user's hand. The forced flag
    // keeps the logo and header effects from following.
    if (threadHeld && isSuppressed())
        releaseThread (true);
    handleThreadTimeline (t);

    // The thread is erased where it was and drawn where it is.
    const auto area = threadArea();
    auto merged =
        area.isEmpty() ? lastThreadArea : (lastThreadArea.isEmpty() ? area : area.getUnion (lastThreadArea));
    if (!merged.isEmpty())
        requestRepaint (merged.expanded (4));
    lastThreadArea = area;

    const bool captionShown = threadHeld || threadRecoiling;
    // The extra pass through captionWasDirty repaints the strip once after the caption has ended,
    // which erases its last frame.
    if (captionShown || captionWasDirty)
        requestRepaint (captionStrip());
    captionWasDirty = captionShown;

    if (scene == Scene::Disco && hooks.discoLevel)
    {
        const auto level = juce::jlimit (0.0f, 1.0f, hooks.discoLevel());
        discoLevel = level;
        // The average closes 2 * dt of the gap to the level, 5% on a 25 ms tick. From 0.4 with a
        // level of 0.6 it becomes 0.41, so the beat threshold is 0.533 and this counts as a beat.
        // A steady level soon lifts the average until it no longer does, and beats stay more than
        // 0.22 s apart.
        smoothedDiscoLevel += (level - smoothedDiscoLevel) * (float) juce::jmin (2.0 * dt, 1.0);
        if (level > 0.12f && level > 1.3f * smoothedDiscoLevel && t - lastBeatTime > 0.22)
            lastBeatTime = t;
    }

    updateMoths (t, dt, mousePoint);
    updateEggsAndLarvae (t, dt);
    updateDamageAndHealing (dt);
    scheduleLogoFlicker (t);

    // Whatever moved is erased where it was and drawn where it is.
    for (const auto& area : dirtyAreas)
        requestRepaint (area);
    // The areas collected now stay in the list until the next tick, where the loop above uses them
    // to erase.
    dirtyAreas.clear();
    collectMothAreas (dirtyAreas);
    collectDamageAreas (dirtyAreas);
    for (const auto& area : dirtyAreas)
        requestRepaint (area);

    // Decided last, after moths, damage and thread have been updated, so the rate fits the state
    // this tick leaves behind.
    const auto period = isAnimating() ? animatingPeriodMs : idlePeriodMs;
    if (getTimerInterval() != period)
        startTimer (period);
}

// Ends a spring-back, applies its consequences once and then retires the thread. A 12 s hold only
// shakes the logo; a 25 s hold also nudges the header parameters.
void EasterEggOverlay::handleThreadTimeline (double t)
{
    if (threadRecoiling && t - releaseTime > recoilDuration())
    {
        threadRecoiling = false;
        if (!releaseForced)
        {
            if (holdDuration >= 10.0 && hooks.shakeLogo)
                hooks.shakeLogo();
            if (holdDuration >= 20.0 && hooks.nudgeHeaderParameters)
                hooks.nudgeHeaderParameters();
        }
        threadFadeStart = t + 3.0;
    }
    // The fade takes 1.5 s, so waiting 1.6 s clears the thread only once it is invisible. With a
    // recoil ending at 10 s, the fade starts at 13 s and the state resets just after 14.6 s.
    if (threadFadeStart > 0.0 && t > threadFadeStart + 1.6 && !threadHeld && !threadRecoiling)
    {
        // Far enough back that the thread's age exceeds its life for any clock that starts at zero
        // or later.
        threadAppearTime = -1000.0;
        threadFadeStart = -1.0;
    }
}

//==============================================================================
double EasterEggOverlay::recoilDuration() const
{
    return holdDuration >= 20.0 ? 0.35 : 0.9;
}

// A fixed fraction of the logo's bounds, so the thread keeps its place when the logo moves or is
// resized.
juce::Point<float> EasterEggOverlay::threadAnchor() const
{
    const auto r = logo().toFloat();
    return { r.getX() + 0.687f * r.getWidth(), r.getY() + 0.62f * r.getHeight() };
}

juce::Point<float> EasterEggOverlay::threadRestPoint() const
{
    const auto r = logo().toFloat();
    // Scales the sway with the logo: a height of 220 gives 1.5 px either side, and the limits keep
    // it between 0.75 and 3 px.
    const auto k = juce::jlimit (0.5f, 2.0f, r.getHeight() / 220.0f);
    const auto sway = 1.5f * k * (float) std::sin (1.7 * lastTickTime);
    return threadAnchor() + juce::Point<float> (0.019f * r.getWidth() + sway, 0.1f * r.getHeight());
}

juce::Point<float> EasterEggOverlay::threadEnd() const
{
    if (threadHeld)
        return heldEnd;
    const auto rest = threadRestPoint();
    if (!threadRecoiling)
        return rest;
    // Clamped because a release can happen after the last tick, which would make the elapsed time
    // negative until the next one.
    const auto p = juce::jlimit (0.0, 1.0, (lastTickTime - releaseTime) / recoilDuration());
    // Swing is 1 at the release point and 0 at rest. The sine term adds a wobble that dies out
    // with 1 - p: at p = 0.2 it lowers 0.896 to 0.8, at p = 0.6 it raises 0.352 to 0.4.
    const auto swing = 1.0f - smoothstep (p) -
                       (float) (0.12 * (1.0 - p) * std::sin (2.5 * juce::MathConstants<double>::pi * p));
    return rest + (releaseEnd - rest) * swing;
}

float EasterEggOverlay::threadVisibility() const
{
    // A held or recoiling thread ignores its 60 s life, so it cannot vanish in the user's hand.
    if (threadHeld || threadRecoiling)
        return 1.0f;
    if (!hooks.logoBounds || logo().getWidth() < 40)
        return 0.0f;
    const auto age = lastTickTime - threadAppearTime;
    if (age < 0.0 || age > threadLifeSeconds)
        return 0.0f;
    // Fades in over the first 0.5 s and out over the last 3 s; ages of 0.25 s and 58.5 s both give
    // 0.5. A fade scheduled after a recoil multiplies this, and has no effect before its start
    // time.
    auto v = juce::jmin (smoothstep ((threadLifeSeconds - age) / 3.0), smoothstep (2.0 * age));
    if (threadFadeStart > 0.0)
        v *= 1.0f - smoothstep ((lastTickTime - threadFadeStart) / 1.5);
    return v;
}

float EasterEggOverlay::pullProgress() const
{
    if (threadHeld)
    {
        // In an overlay 1000 px wide a full pull is 550 px, so 176 px gives 0.32. The floor of 200
        // px keeps small windows from reaching the end with a slight tug.
        const auto range = juce::jmax (0.55f * (float) getWidth(), 200.0f);
        return juce::jlimit (0.0f, 1.0f, heldEnd.getDistanceFrom (threadAnchor()) / range);
    }
    if (threadRecoiling)
    {
        const auto p = juce::jlimit (0.0, 1.0, (lastTickTime - releaseTime) / recoilDuration());
        // Progress runs back to 0 from where it was let go, so captions and colours retrace the
        // pull.
        return releaseProgress * (1.0f - smoothstep (p));
    }
    return 0.0f;
}

void EasterEggOverlay::releaseThread (bool forced)
{
    // Makes a mouse-up after a forced release harmless: the hold has already ended and
    // releaseForced stays true.
    if (!threadHeld)
        return;
    const auto t = now();
    holdDuration = t - pressTime;
    // Must be read while threadHeld is still true; after the flags change, pullProgress would take
    // the recoil branch, which depends on this very value.
    releaseProgress = pullProgress();
    releaseEnd = heldEnd;
    threadHeld = false;
    threadRecoiling = true;
    releaseForced = forced;
    releaseTime = t;
}

// The rippled line from the anchor to the end; strokeReach is how far its drawing reaches past the
// path (the glow's half width, the frayed end and a pixel of antialiasing).
juce::Path EasterEggOverlay::threadPath (float& strokeReach) const
{
    const auto a = threadAnchor();
    const auto e = threadEnd();
    const auto length = a.getDistanceFrom (e);
    // Anchor and end can coincide, so a near-zero length falls back to pointing straight down
    // instead of dividing by it.
    const auto d = length > 0.001f ? (e - a) / length : juce::Point<float> (0.0f, 1.0f);
    const juce::Point<float> n (-d.y, d.x);
    const auto u = pullProgress();
    const auto t = lastTickTime;

    const auto steps = (int) (length / 8.0f);
    // One segment per 8 px, between 6 and 60: 40 px gives 6, 160 px gives 20, 2000 px gives 60.
    const auto m = steps > 5 ? juce::jmin (steps, 60) : 6;
    juce::Path path;
    path.startNewSubPath (a);
    for (int i = 1; i <= m; ++i)
    {
        const auto g = (double) i / m;
        // Zero at both ends, so the ripple leaves the anchor and the held point in place. In
        // between it moves the line by at most 2.5 px at rest and 8.5 px at full pull.
        const auto envelope = std::sin (juce::MathConstants<double>::pi * g);
        const auto o =
            (std::sin (9.0 * g + 3.1 * t) * (6.0 * u + 1.5) + std::sin (23.0 * g - 5.3 * t)) * envelope;
        path.lineTo (a + (e - a) * (float) g + n * (float) o);
    }
    strokeReach = glowWidth * 0.5f + 1.0f;
    return path;
}

juce::Rectangle<int> EasterEggOverlay::threadArea() const
{
    // These are the conditions paintThread uses to skip drawing; the two must stay in step, or the
    // thread is drawn without being erased later.
    if (threadVisibility() <= 0.0f || isSuppressed())
        return {};
    float reach = 0.0f;
    auto bounds = threadPath (reach).getBounds();
    // The frayed end sticks out 4 px along the thread and 2.5 px either side of it.
    bounds = bounds.getUnion (juce::Rectangle<float> (threadEnd(), threadEnd()).expanded (4.8f));
    return bounds.expanded (reach).getSmallestIntegerContainer();
}

juce::Rectangle<int> EasterEggOverlay::captionStrip() const
{
    const auto local = getLocalBounds();
    // A width of 960 gives 30 px. The outer minimum keeps the strip inside an overlay shorter than
    // that.
    const auto h = juce::jmin (local.getHeight(), juce::jlimit (22, 38, local.getWidth() / 32));
    return local.withTop (local.getBottom() - h);
}

// Reveal is the fraction of letters shown. The first caption starts at a pull of 0.03 and is
// complete at 0.25, the second runs from 0.32 to 0.40, and the last grows evenly from 0.48 to
// 0.94.
EasterEggOverlay::Caption EasterEggOverlay::captionFor (float u)
{
    if (u < 0.32f)
        return { "DO NOT PULL THIS THREAD", smoothstep ((u - 0.03) / 0.22) };
    if (u < 0.48f)
        return { "SERIOUSLY", smoothstep ((u - 0.32) / 0.08) };
    return { "YOU HAVE COMPROMISED THE FABRIC OF THIS DIMENSION AND PUT THE RICH SPECTRAL FLEECE OF "
             "ENCHANTMENT IN PERIL.",
             juce::jlimit (0.0f, 1.0f, (u - 0.48f) / 0.46f) };
}

//==============================================================================
bool EasterEggOverlay::hitTest (int x, int y)
{
    // During a hold the whole overlay takes the mouse. Otherwise only 13 px around the end and 6
    // px around the anchor do, and the rest falls through to the controls below.
    if (threadHeld)
        return true;
    if (threadVisibility() <= 0.2f || isSuppressed())
        return false;
    const juce::Point<float> p ((float) x, (float) y);
    return p.getDistanceFrom (threadEnd()) <= 13.0f || p.getDistanceFrom (threadAnchor()) <= 6.0f;
}

void EasterEggOverlay::mouseDown (const juce::MouseEvent& e)
{
    threadHeld = true;
    // A grab during the spring-back starts a fresh hold; the old one has no consequences left.
    threadRecoiling = false;
    threadFadeStart = -1.0;
    pressTime = now();
    // The end jumps to the pointer, which may be several pixels away or up at the anchor.
    heldEnd = e.position;
    startTimer (animatingPeriodMs);
}

void EasterEggOverlay::mouseDrag (const juce::MouseEvent& e)
{
    // Keeps the end 2 px inside the overlay when the pointer leaves the window. The jmax calls
    // keep each upper limit from falling below its lower one.
    const auto inner = getLocalBounds().toFloat().reduced (2.0f);
    heldEnd = { juce::jlimit (inner.getX(), inner.getX() + juce::jmax (inner.getWidth(), 0.0f), e.position.x),
                juce::jlimit (inner.getY(), inner.getY() + juce::jmax (inner.getHeight(), 0.0f),
                              e.position.y) };
}

void EasterEggOverlay::mouseUp (const juce::MouseEvent&)
{
    releaseThread (false);
}

void EasterEggOverlay::paint (juce::Graphics& g)
{
    // Drawn from back to front, so holes lie under the labels and moths pass over everything, the
    // caption included.
    paintLogoFlicker (g);
    paintHoles (g);
    paintTrackedLabels (g);
    paintEggsAndLarvae (g);
    paintThread (g);
    paintThreadCaption (g);
    for (const auto& moth : moths)
        paintMoth (g, moth);
}

//==============================================================================
juce::AffineTransform EasterEggOverlay::transformToOverlay (const juce::Component& c) const
{
    // The affine map carrying three of the component's points into the overlay, so scaled or
    // transformed parents are followed.
    const auto o = getLocalPoint (&c, juce::Point<float>());
    const auto x = getLocalPoint (&c, juce::Point<float> (100.0f, 0.0f));
    const auto y = getLocalPoint (&c, juce::Point<float> (0.0f, 100.0f));
    return juce::AffineTransform::fromTargetPoints (0.0f, 0.0f, o.x, o.y, 100.0f, 0.0f, x.x, x.y, 0.0f,
                                                    100.0f, y.x, y.y);
}

juce::Point<float> EasterEggOverlay::toOverlay (const juce::Component& c, juce::Point<float> local) const
{
    return local.transformedBy (transformToOverlay (c));
}

// Visible all the way up to the editor: the editor's own showing is the overlay's, checked once a tick
// by isSuppressed, and asking the window system again for every perch each tick costs a round trip.
bool EasterEggOverlay::isShownInEditor (const juce::Component* c) const
{
    const auto* root = editor.get();
    for (; c != nullptr && c != root; c = c->getParentComponent())
        if (!c->isVisible())
            return false;
    return c != nullptr && c == root;
}

juce::Component* EasterEggOverlay::showingWaveformPanel() const
{
    auto* panel = hooks.waveformPanel ? hooks.waveformPanel() : nullptr;
    return isShownInEditor (panel) ? panel : nullptr;
}

void EasterEggOverlay::collectPerchCandidates (std::vector<juce::Label*>& captions,
                                               std::vector<juce::Slider*>& knobs) const
{
    // Cleared before the early return, so a hidden or missing editor leaves empty lists, not stale
    // pointers.
    captions.clear();
    knobs.clear();
    // The walk enters visible children only, so one question to the window system about the editor
    // answers "showing" for every candidate (each isShowing() is a round trip to it).
    auto* root = editor.get();
    if (root == nullptr || !root->isShowing())
        return;

    // Each container offers at most one knob, with the last visible label as its caption; labels
    // and rotary sliders are not entered themselves. A knob can be added without a caption, so
    // equal indices in the two lists need not belong together.
    const std::function<void (juce::Component&)> walk = [&] (juce::Component& parent)
    {
        juce::Label* caption = nullptr;
        juce::Slider* knob = nullptr;
        for (auto* child : parent.getChildren())
        {
            if (child == this || !child->isVisible())
                continue;
            if (auto* label = dynamic_cast<juce::Label*> (child))
                caption = label;
            else if (auto* slider = dynamic_cast<juce::Slider*> (child);
                     slider != nullptr && slider->isRotary())
                knob = slider;
            else
                walk (*child);
        }
        if (knob == nullptr || knob->getWidth() <= 23)
            return;
        knobs.push_back (knob);
        if (caption != nullptr && caption->getWidth() > 15 && caption->getText().trim().isNotEmpty() &&
            caption->getText().length() <= 24)
            captions.push_back (caption);
    };
    walk (*root);
}

juce::GlyphArrangement EasterEggOverlay::layoutCaptionGlyphs (juce::Label& caption)
{
    // The same steps as the look-and-feel's label drawing, so the overlay's glyphs cover the caption's.
    const auto font = caption.getLookAndFeel().getLabelFont (caption);
    const auto area =
        caption.getLookAndFeel().getLabelBorderSize (caption).subtractedFrom (caption.getLocalBounds());
    // A 30 px area with a 14 px font gives 2 lines. The inner jmax avoids dividing by a tiny font
    // height, the outer one keeps at least one line.
    const auto lines = juce::jmax (1, (int) ((float) area.getHeight() / juce::jmax (font.getHeight(), 1.0f)));
    juce::GlyphArrangement glyphs;
    glyphs.addFittedText (font, caption.getText(), (float) area.getX(), (float) area.getY(),
                          (float) area.getWidth(), (float) area.getHeight(), caption.getJustificationType(),
                          lines, caption.getMinimumHorizontalScale());
    // Positions are in the caption's own coordinates and need toOverlay before they can be drawn
    // here.
    return glyphs;
}

juce::Point<float> EasterEggOverlay::glyphCentre (juce::Label& caption, const juce::PositionedGlyph& glyph)
{
    const auto font = caption.getLookAndFeel().getLabelFont (caption);
    // The height comes from the font and baseline, not the letter's shape, so letters on one line
    // share a centre. A baseline of 20 with ascent 11 and height 14 gives 16.
    return { glyph.getLeft() + glyph.getBounds().getWidth() / 2.0f,
             glyph.getBaselineY() - font.getAscent() + font.getHeight() / 2.0f };
}

void EasterEggOverlay::paintThread (juce::Graphics& g)
{
    const auto v = threadVisibility();
    if (v <= 0.0f || isSuppressed())
        return;

    float reach = 0.0f;
    const auto path = threadPath (reach);
    const auto u = pullProgress();
    // Remapped at each paint, so a theme change shows the next time the thread is drawn.
    const auto colour = QuenTheme::remapColour (threadColour);
    const juce::PathStrokeType::JointStyle joints = juce::PathStrokeType::curved;

    g.setColour (colour.withAlpha (0.18f * v));
    g.strokePath (path, juce::PathStrokeType (glowWidth, joints, juce::PathStrokeType::rounded));
    g.setColour (colour.interpolatedWith (QuenTheme::remapColour (pullColour), u).withAlpha (0.9f * v));
    g.strokePath (path, juce::PathStrokeType (1.3f, joints, juce::PathStrokeType::rounded));

    const auto a = threadAnchor();
    const auto e = threadEnd();
    const auto length = a.getDistanceFrom (e);
    const auto d = length > 0.001f ? (e - a) / length : juce::Point<float> (0.0f, 1.0f);
    const juce::Point<float> n (-d.y, d.x);
    g.setColour (juce::Colours::white.withAlpha (0.7f * v));
    // Three short strokes fan out from the end, offset by -2.5, 0 and 2.5 px across the thread.
    for (int k = -1; k <= 1; ++k)
        g.drawLine ({ e, e + d * 4.0f + n * (2.5f * (float) k) }, 0.8f);
}

void EasterEggOverlay::paintThreadCaption (juce::Graphics& g)
{
    if (!threadHeld && !threadRecoiling)
        return;
    const auto u = pullProgress();
    const auto caption = captionFor (u);
    if (caption.reveal <= 0.0f)
        return;

    // Everything stays inside the strip the tick repaints, the falling letter included.
    juce::Graphics::ScopedSaveState saved (g);
    g.reduceClipRegion (captionStrip());
    const auto strip = captionStrip().toFloat();
    const auto H = strip.getHeight(), W = strip.getWidth(), x0 = strip.getX();
    // The backing reaches its full 0.88 opacity at a pull of one twelfth, and fades the same way
    // as the thread returns.
    g.setColour (captionBackground.withAlpha (juce::jmin (12.0f * u, 1.0f) * 0.88f));
    g.fillRect (strip);
    g.setColour (QuenTheme::remapColour (pullColour).withAlpha (0.5f));
    g.drawLine (x0, strip.getY(), x0 + W, strip.getY());

    juce::Font font (0.56f * H, juce::Font::bold);
    auto w = font.getStringWidthFloat (caption.text);
    if (w > W - 30.0f && w > 0.0f)
    {
        // Shrinks a long caption to leave 30 px of the strip's width free. It is measured again
        // because the centring below needs the new width.
        font.setHeight (font.getHeight() * (W - 30.0f) / w);
        w = font.getStringWidthFloat (caption.text);
    }

    const auto length = caption.text.length();
    const auto shown = juce::jlimit (0, length, (int) ((float) length * caption.reveal));
    // The text trembles only in the last caption, by up to 1.56 px sideways at full pull.
    const auto s = u > 0.48f ? (u - 0.48f) * 3.0f : 0.0f;
    const auto t = lastTickTime;
    const juce::Point<float> jitter (s * (float) std::sin (37.0 * t), 0.6f * s * (float) std::cos (29.0 * t));
    const auto colour =
        QuenTheme::remapColour (threadColour).interpolatedWith (QuenTheme::remapColour (pullColour), u);

    g.setFont (font);
    g.setColour (colour);
    const juce::Rectangle<float> line (x0 + W / 2.0f - w / 2.0f + jitter.x, strip.getY() + jitter.y, w + 4.0f,
                                       H);
    const auto head = caption.text.substring (0, shown);
    g.drawText (head, line, juce::Justification::centredLeft, false);

    if (shown < length)
    {
        // The next letter drops into place as it fades in.
        const auto f = (float) length * caption.reveal - (float) shown;
        g.setColour (colour.withAlpha (f));
        const juce::Rectangle<float> next (line.getX() + font.getStringWidthFloat (head),
                                           line.getY() - (1.0f - f) * 0.6f * H, 1.5f * font.getHeight(), H);
        g.drawText (caption.text.substring (shown, shown + 1), next, juce::Justification::centredLeft, false);
    }
}
} // namespace Quendral
