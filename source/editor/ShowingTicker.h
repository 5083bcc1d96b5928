#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace Quendral
{
// Whether the component and all its parents are visible in a window. Unlike Component::isShowing it
// asks the window system nothing (on Linux that is a round trip to the X server per call), so timers
// can ask it many times a second.
bool isVisibleInWindow (const juce::Component& component) noexcept;

// The clock of every live display of one rate in the process. Each wake-up of the message thread
// costs a context switch, which outweighs a small callback, so the displays share as few as possible:
// while a window lends its frame clock (FrameClockSource) every rate ticks inside the window's
// vertical-blank callbacks, which JUCE runs anyway; without one, each rate has one timer of its own.
// Message thread.
class SharedTick : public std::enable_shared_from_this<SharedTick>, private juce::Timer
{
public:
    class Client
    {
    public:
        virtual ~Client() = default;
        virtual void sharedTick() = 0;
    };

    // The instance for this rate, made anew once its last holder has gone.
    static std::shared_ptr<SharedTick> forRate (int hz);

    explicit SharedTick (int hz);
    ~SharedTick() override;

    // Clients may join and leave at any time, also from inside a tick.
    void add (Client& client);
    void remove (Client& client);
    bool contains (const Client& client) const;

    // One tick: every client joined before it starts is called once.
    void tickAll();

    // One frame of a lent frame clock at the given time: every rate whose next tick is due ticks.
    static void frame (double nowMs);
    // Whether some window lends its frame clock (then no rate runs a timer of its own).
    static bool hasFrameClock();

private:
    friend class FrameClockSource;
    static void frameClockAdded();
    static void frameClockRemoved();

    void timerCallback() override { tickAll(); }
    void frameAt (double nowMs);
    void updateTimer();

    const int hz;
    std::vector<Client*> clients;
    bool ticking = false;
    double nextDueMs = 0.0;
};

// Lends a window's vertical-blank callbacks to every SharedTick while the window is on the desktop.
// The editor holds one. JUCE says nothing when a window leaves the desktop, so a slow check finds a
// peer that has gone and gives the rates their own timers back. Message thread.
class FrameClockSource : private juce::ComponentMovementWatcher,
                         private juce::ComponentPeer::VBlankListener,
                         private juce::Timer
{
public:
    explicit FrameClockSource (juce::Component& window);
    ~FrameClockSource() override;

private:
    void componentMovedOrResized (bool, bool) override {}
    void componentPeerChanged() override { attach (owner.getPeer()); }
    void componentVisibilityChanged() override {}
    void onVBlank() override;
    void timerCallback() override;
    void attach (juce::ComponentPeer* peer);

    static constexpr int peerCheckHz = 4;

    juce::Component& owner;
    juce::ComponentPeer* attached = nullptr;

    JUCE_DECLARE_NON_COPYABLE (FrameClockSource)
};

// Calls back at a steady rate while its component is visible in a window and not at all while it (or
// a page or window around it) is hidden; when it shows again it calls back at once, so the first
// frame holds the live value rather than the one from when it was hidden. Declare it last in the
// owner, so it stops before the members its callback reads go. Message thread.
class ShowingTicker : private juce::ComponentMovementWatcher, private SharedTick::Client
{
public:
    ShowingTicker (juce::Component& owner, int hz, std::function<void()> onTick);
    ~ShowingTicker() override;

    // True while the callbacks run (the component is visible in a window).
    bool isTicking() const;

private:
    void componentMovedOrResized (bool, bool) override { update(); }
    void componentPeerChanged() override { update(); }
    void componentVisibilityChanged() override { update(); }
    void sharedTick() override;
    void update();

    juce::Component& owner;
    std::function<void()> onTick;
    std::shared_ptr<SharedTick> tick;
    bool joined = false;

    JUCE_DECLARE_NON_COPYABLE (ShowingTicker)
};

// Calls back at a steady rate for its whole life, on the shared clock of that rate, for displays
// that must keep recording while hidden. Declare it last in the owner. Message thread.
class SharedTicker : private SharedTick::Client
{
public:
    SharedTicker (int hz, std::function<void()> onTick);
    ~SharedTicker() override;

private:
    void sharedTick() override { onTick(); }

    std::function<void()> onTick;
    std::shared_ptr<SharedTick> tick;

    JUCE_DECLARE_NON_COPYABLE (SharedTicker)
};
} // namespace Quendral
