/*
 * Keeps the interface settings and colour palettes, and the one manager that the process shares.
 * Setters clamp a value, and a real change then runs through settingsChanged, which publishes it,
 * tells the listeners and arms a timer for the delayed save. Colour changes that come in quick
 * succession are merged into fewer notifications. The upper part hands out the shared manager and
 * sees that its deletion goes to the message thread where possible, since its timer and listeners
 * belong there. One spin lock guards that hand-over, but not the settings themselves.
 */
#include "theme/ThemeManager.h"

#include "theme/ColourProfiles.h"
#include "theme/ColourSchemes.h"
#include "theme/ThemedColours.h"
#include "theme/UiSettingsFile.h"

#include "core/UntrustedXml.h"

#include <cmath>

namespace QuenTheme
{
namespace
{
// A settings file is a few kilobytes; a larger one is damaged and is not read into memory.
constexpr juce::int64 maxSettingsBytes = 1024 * 1024;

// How long a thread other than the message thread waits for the message thread to build the manager.
// A host that blocks its message thread meanwhile gets a manager built on the asking thread instead.
constexpr int messageThreadWaitMs = 1000;

bool isGroupIndex (int g) noexcept
{
    return g >= 0 && g < numGroups;
}

// True where message-thread-only state may be touched: the message thread itself, a thread holding
// the message manager's lock, or a process without a message manager.
bool actsAsMessageThread()
{
    // Asks without creating, because making the message manager here would turn the calling thread
    // into the message thread.
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm == nullptr || mm->isThisTheMessageThread() || mm->currentThreadHasLockedMessageManager();
}

// Returns whether the field changed, so setters can skip publishing, notifying and saving when the
// value is the same.
template <typename T> bool assignIfDifferent (T& field, T value)
{
    if (field == value)
        return false;

    field = value;
    return true;
}

//==============================================================================
// The process-wide share. A manager is live (held through `live`) or retiring: its last share went on
// another thread and its deletion is queued for the message thread. A retiring manager asked for again
// is revived rather than replaced, so a fresh manager does not read a settings file that its
// predecessor has yet to save. Every queued deletion owns its manager until it runs or is revived.
struct Retiree
{
    Manager* manager = nullptr;
    // Read and written under the slot's lock. Once set, the manager belongs to a new share and the
    // queued deletion must leave it alone.
    bool revived = false;
};

struct SharedSlot
{
    // Not re-entrant: code that runs while it is held, the Manager constructor included, must not
    // ask for the shared manager.
    juce::SpinLock lock;
    std::weak_ptr<Manager> live;
    std::shared_ptr<Retiree> retiring;
};

SharedSlot& sharedSlot()
{
    static SharedSlot slot;
    return slot;
}

void releaseManager (Manager* manager);

// Shares of the process-wide manager are made here, so that the last one to go calls
// releaseManager instead of a plain delete.
std::shared_ptr<Manager> own (Manager* manager)
{
    return std::shared_ptr<Manager> (manager, &releaseManager);
}

void finishRetiring (const std::shared_ptr<Retiree>& retiree)
{
    auto& slot = sharedSlot();

    {
        const juce::SpinLock::ScopedLockType scoped (slot.lock);

        if (retiree->revived)
            return;

        // By now the slot may hold a different manager that retired later; that entry must stay.
        if (slot.retiring == retiree)
            slot.retiring.reset();
    }

    // Outside the lock, since the destructor may write the settings file. The slot was cleared
    // first, so nobody can revive the manager any more.
    delete retiree->manager;
}

// Deleting the token deletes the manager: after its message runs, or when shut-down drops the message.
struct RetireToken
{
    explicit RetireToken (std::shared_ptr<Retiree> r) : retiree (std::move (r)) {}
    ~RetireToken() { finishRetiring (retiree); }

    const std::shared_ptr<Retiree> retiree;

    JUCE_DECLARE_NON_COPYABLE (RetireToken)
};

// Runs when the last share goes, on whichever thread dropped it.
void releaseManager (Manager* manager)
{
    if (actsAsMessageThread())
    {
        delete manager;
        return;
    }

    auto retiree = std::make_shared<Retiree>();
    retiree->manager = manager;

    {
        auto& slot = sharedSlot();
        const juce::SpinLock::ScopedLockType scoped (slot.lock);
        // Entered before the message is posted. In the other order the message thread could delete
        // the manager first, and the slot would then offer a dangling pointer for revival. The
        // lock is released before posting too, because a failed post runs finishRetiring on this
        // thread, which takes the same lock.
        slot.retiring = retiree;
    }

    // Should posting fail, the token dies with the message here and the manager is deleted on this thread.
    auto token = std::make_shared<RetireToken> (std::move (retiree));
    // The lambda has no body; destroying its captured token does the work. The token is shared
    // because the callback must be copyable.
    juce::MessageManager::callAsync ([token = std::move (token)] {});
}

// The caller must hold the slot's lock. Returns null when there is neither a live nor a retiring
// manager.
std::shared_ptr<Manager> lockOrReviveLocked (SharedSlot& slot)
{
    if (auto existing = slot.live.lock())
        return existing;

    if (slot.retiring != nullptr)
    {
        const auto retiree = std::exchange (slot.retiring, nullptr);
        retiree->revived = true;
        // A second owner for the same pointer is correct here: the first one's deleter has already
        // run and only queued the deletion, which the revived flag now cancels.
        auto revived = own (retiree->manager);
        slot.live = revived;
        return revived;
    }

    return {};
}

std::shared_ptr<Manager> lockOrReviveSharedThemeManager()
{
    auto& slot = sharedSlot();
    const juce::SpinLock::ScopedLockType scoped (slot.lock);
    return lockOrReviveLocked (slot);
}

// Look-up and creation happen under one lock, so two threads asking together cannot each build a
// manager. The settings file is read while the lock is held.
std::shared_ptr<Manager> lockOrCreateSharedThemeManager()
{
    auto& slot = sharedSlot();
    const juce::SpinLock::ScopedLockType scoped (slot.lock);

    if (auto existing = lockOrReviveLocked (slot))
        return existing;

    auto created = own (new Manager());
    slot.live = created;
    return created;
}

std::shared_ptr<Manager> createOnMessageThread()
{
    struct Handoff
    {
        juce::WaitableEvent done;
        std::shared_ptr<Manager> result;
    };

    // Shared by both sides, because the asking thread may give up before the message runs. The
    // late message then still has a valid place for its result, and it finds the manager that the
    // asking thread has built meanwhile instead of making a second.
    auto handoff = std::make_shared<Handoff>();

    const bool posted = juce::MessageManager::callAsync (
        [handoff]
        {
            handoff->result = lockOrCreateSharedThemeManager();
            handoff->done.signal();
        });

    if (posted && handoff->done.wait (messageThreadWaitMs))
        return handoff->result;

    // Posting failed or the wait ran out; getShared then builds the manager on the asking thread.
    return {};
}
} // namespace

//==============================================================================
std::shared_ptr<Manager> Manager::getShared()
{
    if (auto existing = lockOrReviveSharedThemeManager())
        return existing;

    if (!actsAsMessageThread())
        if (auto made = createOnMessageThread())
            return made;

    return lockOrCreateSharedThemeManager();
}

//==============================================================================
Manager::Manager (Clock millisecondClock)
    : clock (millisecondClock ? std::move (millisecondClock)
                              : Clock (&juce::Time::getMillisecondCounterHiRes))
{
    // Recorded first, because seedFactoryPalettes reads it. The default hues must also be in place
    // before loading, which leaves them untouched when there is no file.
    createdOnMessageThread = actsAsMessageThread();
    settings.hue = defaultHues();

    loadSettings();

    // The flag is saved with the settings, so a factory palette that the user clears does not come
    // back at the next start.
    if (!factoryPalettesSeeded)
        seedFactoryPalettes();

    // The remap tables belong to the message thread; a manager built elsewhere hands them over.
    if (createdOnMessageThread)
        publishRemap (settings);
    else
        juce::MessageManager::callAsync (
            []
            {
                // Looks the manager up again instead of capturing this, which may be gone when the
                // message runs. The look-up creates nothing, so with no manager left there is
                // nothing to publish.
                if (auto manager = lockOrReviveSharedThemeManager())
                    publishRemap (manager->settings);
            });

    publishForOtherThreads();
}

Manager::~Manager()
{
    // Stopped first, so that no callback reaches a half-destroyed manager. A change still waiting
    // for its delayed save is then written at once.
    stopTimer();

    if (dirty)
        saveSettings();
}

//==============================================================================
void Manager::setHideLfoLiveOutput (bool v)
{
    // Passing false leaves the colour remap alone. The other plain setters down to
    // setCollectSamples work the same way.
    if (assignIfDifferent (settings.hideLfoLiveOutput, v))
        settingsChanged (false);
}

void Manager::setHideWanderLiveOutput (bool v)
{
    if (assignIfDifferent (settings.hideWanderLiveOutput, v))
        settingsChanged (false);
}

void Manager::setRelaxedSourceLayout (bool v)
{
    if (assignIfDifferent (settings.relaxedSourceLayout, v))
        settingsChanged (false);
}

void Manager::setStaticLfoDisplays (bool v)
{
    if (assignIfDifferent (settings.staticLfoDisplays, v))
        settingsChanged (false);
}

void Manager::setScalingMode (int v)
{
    // Clamped before the comparison: 7 becomes 2, and does nothing if the mode is 2 already.
    if (assignIfDifferent (settings.scalingMode, juce::jlimit (0, 2, v)))
        settingsChanged (false);
}

void Manager::setColourPresetRecall (bool v)
{
    if (assignIfDifferent (settings.colourPresetRecall, v))
        settingsChanged (false);
}

void Manager::setMothDelay (int v)
{
    if (assignIfDifferent (settings.mothDelay, juce::jlimit (0, 4, v)))
        settingsChanged (false);
}

void Manager::setSmallLogo (bool v)
{
    if (assignIfDifferent (settings.smallLogo, v))
        settingsChanged (false);
}

void Manager::setRandomiseAmount (int v)
{
    if (assignIfDifferent (settings.randomiseAmount, juce::jlimit (0, 2, v)))
        settingsChanged (false);
}

void Manager::setCollectSamples (bool v)
{
    if (assignIfDifferent (settings.collectSamples, v))
        settingsChanged (false);
}

// A non-finite value would slip through the clamps and end up in the settings file, so it is refused.
void Manager::setHue (int group, float degrees)
{
    if (!isGroupIndex (group) || !std::isfinite (degrees))
        return;

    auto& stored = settings.hue[(size_t) group];
    // Hues are clamped, not wrapped: 370 becomes 360 and -10 becomes 0.
    const float value = juce::jlimit (0.0f, 360.0f, degrees);

    if (std::abs (value - stored) < 0.0001f)
        return;

    stored = value;
    settingsChanged (true);
}

void Manager::setBrightness (int group, float factor)
{
    if (!isGroupIndex (group) || !std::isfinite (factor))
        return;

    auto& stored = settings.brightness[(size_t) group];
    // The allowed range depends on the group.
    const float value = juce::jlimit (minBrightness (group), maxBrightness (group), factor);

    if (std::abs (value - stored) < 0.0001f)
        return;

    stored = value;
    settingsChanged (true);
}

void Manager::setPalette (const GroupValues& hues, const GroupValues& factors)
{
    // All values are checked before the first is stored, so a refused palette leaves the current
    // colours whole.
    for (int g = 0; g < numGroups; ++g)
        if (!std::isfinite (hues[(size_t) g]) || !std::isfinite (factors[(size_t) g]))
            return;

    bool moved = false;

    for (int g = 0; g < numGroups; ++g)
    {
        const auto i = (size_t) g;
        const float h = juce::jlimit (0.0f, 360.0f, hues[i]);
        const float f = juce::jlimit (minBrightness (g), maxBrightness (g), factors[i]);

        moved = moved || std::abs (h - settings.hue[i]) >= 0.0001f ||
                std::abs (f - settings.brightness[i]) >= 0.0001f;
        settings.hue[i] = h;
        settings.brightness[i] = f;
    }

    // One notification covers all groups, where calling setHue and setBrightness for each would
    // send a series.
    if (moved)
        settingsChanged (true);
}

//==============================================================================
void Manager::settingsChanged (bool coloursChanged)
{
    // The remap is published before the listeners are told, so a repaint they trigger already uses
    // the new colours.
    if (coloursChanged)
        publishRemap (settings);

    publishForOtherThreads();
    dirty = true;
    notifyListeners (coloursChanged);
    // Each change restarts the timer, so saving waits for a pause. A held-back notification uses
    // the shorter purpose of this same timer first, and timerCallback arms the save afterwards.
    startTimer (notifyPending ? notifyIntervalMs : saveDelayMs);
}

void Manager::publishForOtherThreads() noexcept
{
    publishSharedValues (settings);
    // Each value stands alone, so relaxed order is enough; a reader must not conclude from one
    // that the other has arrived.
    publishedRandomiseAmount.store (settings.randomiseAmount, std::memory_order_relaxed);
    publishedCollectSamples.store (settings.collectSamples, std::memory_order_relaxed);
}

void Manager::notifyListeners (bool coloursChanged)
{
    const double now = clock();

    if (coloursChanged || pendingColoursChanged)
    {
        pendingColoursChanged = true;

        // Were the interval 40 ms, colour changes at 0, 10, 20 and 45 ms would be delivered at 0
        // and 45, the last covering the two held back. A change without colours is not delayed,
        // and takes a waiting colour change along with it.
        if (coloursChanged && now - lastNotifyMs < notifyIntervalMs)
        {
            notifyPending = true;
            return;
        }
    }

    deliver (now);
}

void Manager::deliver (double now)
{
    // Copied and cleared before the calls, because a listener may change a setting and raise these
    // flags anew.
    const bool coloursChanged = pendingColoursChanged;
    lastNotifyMs = now;
    notifyPending = false;
    pendingColoursChanged = false;
    listeners.call ([coloursChanged] (Listener& l) { l.uiSettingsChanged (coloursChanged); });
}

void Manager::timerCallback()
{
    // Makes the timer one-shot. It serves both jobs, the waiting notification first and the save
    // on a later tick.
    stopTimer();

    if (notifyPending)
    {
        deliver (clock());

        if (dirty)
            startTimer (saveDelayMs);

        return;
    }

    if (!dirty)
        return;

    dirty = false;

    // A failed write keeps the change pending and tries again, rather than waiting for another change.
    if (!saveSettings())
    {
        dirty = true;
        startTimer (saveRetryMs);
    }
}

//==============================================================================
void Manager::loadSettings()
{
    const auto file = uiSettingsFile();

    if (!file.existsAsFile())
        return;

    if (const auto xml = Quendral::parseUntrustedXmlFile (file, maxSettingsBytes))
        if (readSettingsXml (*xml, settings, factoryPalettesSeeded))
            return;

    // Reached when the file is there but is too large, does not parse or is rejected; a missing
    // file is no error. saveSettings acts on this flag.
    unreadableFileOnDisk = true;
}

bool Manager::saveSettings()
{
    const auto file = uiSettingsFile();

    // A file that would not read may be a hand edit gone wrong or a damaged copy still holding the
    // user's schemes; it is moved aside once instead of being written over.
    if (unreadableFileOnDisk)
    {
        // If the move fails nothing is written, so the unreadable file survives until a later
        // attempt.
        if (file.existsAsFile() && !file.moveFileTo (file.getSiblingFile ("ui-settings.unreadable.xml")))
            return false;

        unreadableFileOnDisk = false;
    }

    return settingsToXml (settings, factoryPalettesSeeded)->writeTo (file);
}

void Manager::seedFactoryPalettes()
{
    // Slot 0 is the built-in default scheme and holds nothing; slots the user has already filled
    // are kept.
    for (int slot = 1; slot <= 4; ++slot)
    {
        auto& p = settings.palettes[(size_t) slot];

        if (!p.used)
            p = { true, seededScheme (slot) };
    }

    factoryPalettesSeeded = true;

    if (!saveSettings())
    {
        dirty = true;

        // The timer is started only for a manager built on the message thread. Otherwise the dirty
        // flag alone carries the save over to the next change or the destructor.
        if (createdOnMessageThread)
            startTimer (saveRetryMs);
    }
}

//==============================================================================
bool Manager::storePalette (int slot)
{
    if (slot < 1 || slot >= numPaletteSlots)
        return false;

    // Replaces what the slot held. The colours in use do not change, so listeners are told of no
    // colour change.
    settings.palettes[(size_t) slot] = { true, { settings.hue, settings.brightness } };
    settingsChanged (false);
    return true;
}

bool Manager::applyPalette (int scheme)
{
    if (!isPaletteStored (scheme))
        return false;

    // Scheme 0 brings back the default colours. The result is true even if they were in use
    // already.
    setPalette (paletteHues (scheme), paletteBrightness (scheme));
    return true;
}

bool Manager::clearPalette (int slot)
{
    if (slot < 1 || slot >= numPaletteSlots)
        return false;

    auto& p = settings.palettes[(size_t) slot];

    // Clearing an empty slot counts as success and causes no notification or save.
    if (!p.used)
        return true;

    p = { false, { {}, neutralBrightness() } };
    settingsChanged (false);
    return true;
}

bool Manager::isPaletteCurrent (int scheme) const
{
    if (!isPaletteStored (scheme))
        return false;

    const auto hues = paletteHues (scheme);
    const auto factors = paletteBrightness (scheme);

    // Looser than the 0.0001 step that counts as a change: a hue of 200.03 still matches a stored
    // 200, while 200.1 does not.
    for (size_t g = 0; g < (size_t) numGroups; ++g)
        if (std::abs (settings.hue[g] - hues[g]) > 0.05f ||
            std::abs (settings.brightness[g] - factors[g]) > 0.002f)
            return false;

    return true;
}

bool Manager::isPaletteStored (int scheme) const
{
    if (scheme == 0)
        return true;

    return scheme > 0 && scheme < numPaletteSlots && settings.palettes[(size_t) scheme].used;
}

// An index outside the slots gives the defaults, as 0 does. The used flag is not checked, so
// callers ask isPaletteStored first.
GroupValues Manager::paletteHues (int scheme) const
{
    if (scheme >= 1 && scheme < numPaletteSlots)
        return settings.palettes[(size_t) scheme].palette.hues;

    return defaultHues();
}

GroupValues Manager::paletteBrightness (int scheme) const
{
    if (scheme >= 1 && scheme < numPaletteSlots)
        return settings.palettes[(size_t) scheme].palette.brightness;

    return neutralBrightness();
}

void Manager::randomiseColours (const std::array<bool, numGroups>& brightnessMode, bool keepBackground)
{
    juce::Random random;
    randomiseColours (brightnessMode, keepBackground, random);
}

void Manager::randomiseColours (const std::array<bool, numGroups>& brightnessMode, bool keepBackground,
                                juce::Random& random)
{
    // Starts from the colours in use and goes through setPalette, so the result is clamped and
    // announced once. A caller that passes a seeded generator gets repeatable colours.
    const auto next =
        randomHarmony ({ settings.hue, settings.brightness }, brightnessMode, keepBackground, random);
    setPalette (next.hues, next.brightness);
}

juce::Result Manager::saveColourProfile (const juce::String& name, bool replaceExisting)
{
    const auto file = colourProfileSaveFile (name);

    // An empty file stands for a name that cannot be used.
    if (file == juce::File())
        return juce::Result::fail ("The colour profile name has no usable characters.");

    if (file.exists() && !replaceExisting)
        return juce::Result::fail ("A colour profile named \"" + file.getFileNameWithoutExtension() +
                                   "\" already exists.");

    // Only the current hues and brightness go into a profile, not the stored palettes or other
    // settings.
    return writeColourProfile (file, { settings.hue, settings.brightness });
}

juce::Result Manager::loadColourProfile (const juce::String& name)
{
    // Read into a local palette, so a failed read leaves the current colours as they were.
    Palette palette;
    const auto result = readColourProfile (colourProfileFile (name), palette);

    if (result.wasOk())
        setPalette (palette.hues, palette.brightness);

    return result;
}
} // namespace QuenTheme
