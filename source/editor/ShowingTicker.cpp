#include "editor/ShowingTicker.h"

#include <algorithm>
#include <map>

namespace Quendral
{
namespace
{
// Every live rate, for the frames of a lent clock, and how many windows lend one.
std::vector<SharedTick*>& liveRates()
{
    static std::vector<SharedTick*> rates;
    return rates;
}

int frameClocks = 0;
} // namespace

bool isVisibleInWindow (const juce::Component& component) noexcept
{
    for (auto* c = &component; c != nullptr; c = c->getParentComponent())
        if (!c->isVisible())
            return false;
    return component.getPeer() != nullptr;
}

//==============================================================================
std::shared_ptr<SharedTick> SharedTick::forRate (int hz)
{
    static std::map<int, std::weak_ptr<SharedTick>> instances;
    auto& weak = instances[hz];
    auto shared = weak.lock();
    if (shared == nullptr)
    {
        shared = std::make_shared<SharedTick> (hz);
        weak = shared;
    }
    return shared;
}

SharedTick::SharedTick (int rate) : hz (juce::jmax (1, rate))
{
    liveRates().push_back (this);
}

SharedTick::~SharedTick()
{
    stopTimer();
    auto& rates = liveRates();
    rates.erase (std::remove (rates.begin(), rates.end(), this), rates.end());
}

void SharedTick::add (Client& client)
{
    if (contains (client))
        return;
    clients.push_back (&client);
    updateTimer();
}

void SharedTick::remove (Client& client)
{
    const auto found = std::find (clients.begin(), clients.end(), &client);
    if (found == clients.end())
        return;
    if (ticking)
        *found = nullptr; // compacted after the tick
    else
        clients.erase (found);
    updateTimer();
}

bool SharedTick::contains (const Client& client) const
{
    return std::find (clients.begin(), clients.end(), &client) != clients.end();
}

void SharedTick::tickAll()
{
    // A client may let go of the last holder of this rate.
    const auto keepAlive = weak_from_this().lock();
    ticking = true;
    // By index and up to the size at the start: a client may make others join or leave.
    const auto count = clients.size();
    for (size_t i = 0; i < count && i < clients.size(); ++i)
        if (auto* client = clients[i])
            client->sharedTick();
    ticking = false;
    clients.erase (std::remove (clients.begin(), clients.end(), nullptr), clients.end());
    updateTimer();
}

void SharedTick::updateTimer()
{
    const bool wanted = frameClocks == 0 && !clients.empty();
    if (wanted && !isTimerRunning())
        startTimerHz (hz);
    else if (!wanted)
        stopTimer();
}

// A rate ticks on the first frame at or after its due time (with a little slack for a frame that
// comes a moment early), then is due one period later; one that fell behind restarts from now.
void SharedTick::frameAt (double nowMs)
{
    if (clients.empty())
        return;
    constexpr double slackMs = 2.0;
    if (nowMs + slackMs < nextDueMs)
        return;
    const double periodMs = 1000.0 / hz;
    nextDueMs = nowMs - nextDueMs > periodMs ? nowMs + periodMs : nextDueMs + periodMs;
    tickAll();
}

void SharedTick::frame (double nowMs)
{
    // A copy: a tick may make a rate go or come.
    const auto rates = liveRates();
    for (auto* rate : rates)
        if (std::find (liveRates().begin(), liveRates().end(), rate) != liveRates().end())
            rate->frameAt (nowMs);
}

bool SharedTick::hasFrameClock()
{
    return frameClocks > 0;
}

void SharedTick::frameClockAdded()
{
    ++frameClocks;
    for (auto* rate : liveRates())
        rate->updateTimer();
}

void SharedTick::frameClockRemoved()
{
    frameClocks = juce::jmax (0, frameClocks - 1);
    for (auto* rate : liveRates())
        rate->updateTimer();
}

//==============================================================================
FrameClockSource::FrameClockSource (juce::Component& window)
    : juce::ComponentMovementWatcher (&window), owner (window)
{
    attach (owner.getPeer());
}

FrameClockSource::~FrameClockSource()
{
    stopTimer();
    attach (nullptr);
}

void FrameClockSource::timerCallback()
{
    if (attached != nullptr && !juce::ComponentPeer::isValidPeer (attached))
        attach (owner.getPeer());
}

void FrameClockSource::onVBlank()
{
    SharedTick::frame (juce::Time::getMillisecondCounterHiRes());
}

void FrameClockSource::attach (juce::ComponentPeer* peer)
{
    if (peer == attached)
        return;
    if (attached != nullptr)
    {
        // The old peer may already be gone (leaving the desktop deletes it before we hear of it).
        if (juce::ComponentPeer::isValidPeer (attached))
            attached->removeVBlankListener (this);
        SharedTick::frameClockRemoved();
    }
    attached = peer;
    if (attached != nullptr)
    {
        attached->addVBlankListener (this);
        SharedTick::frameClockAdded();
        startTimerHz (peerCheckHz);
    }
    else
    {
        stopTimer();
    }
}

//==============================================================================
ShowingTicker::ShowingTicker (juce::Component& c, int hz, std::function<void()> callback)
    : juce::ComponentMovementWatcher (&c), owner (c), onTick (std::move (callback)),
      tick (SharedTick::forRate (hz))
{
    update();
}

ShowingTicker::~ShowingTicker()
{
    tick->remove (*this);
}

bool ShowingTicker::isTicking() const
{
    return joined;
}

void ShowingTicker::sharedTick()
{
    // A window leaving the desktop tells its children nothing; the next tick notices.
    if (!isVisibleInWindow (owner))
        update();
    else
        onTick();
}

void ShowingTicker::update()
{
    const bool showing = isVisibleInWindow (owner);
    if (showing == joined)
        return;
    joined = showing;
    if (showing)
    {
        tick->add (*this);
        onTick();
    }
    else
    {
        tick->remove (*this);
    }
}

//==============================================================================
SharedTicker::SharedTicker (int hz, std::function<void()> callback)
    : onTick (std::move (callback)), tick (SharedTick::forRate (hz))
{
    tick->add (*this);
}

SharedTicker::~SharedTicker()
{
    tick->remove (*this);
}
} // namespace Quendral
