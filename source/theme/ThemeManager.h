#pragma once

#include "theme/ColourRecall.h"
#include "theme/ThemeSettings.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>

namespace QuenTheme
{
// The process-wide interface settings and colour theme, shared by every instance in the process.
// It lives on the message thread: getShared() builds it there and its last share deletes it there,
// whichever thread asks or lets go. Setters, listeners, the timer and file access are message-thread only.
class Manager : public juce::Timer
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void uiSettingsChanged (bool coloursChanged) = 0;
    };

    using Clock = std::function<double()>;

    // The one manager of the process, never empty; a fresh one (reading the file again) after the last share
    // goes.
    static std::shared_ptr<Manager> getShared();

    // Obtain the manager through getShared(); constructing one directly is for tests with their own clock.
    explicit Manager (Clock millisecondClock = {});
    ~Manager() override;

    // Read the fields directly; change them only through the setters.
    Settings settings;
    juce::ListenerList<Listener> listeners;

    //==============================================================================
    // Each setter clamps its value and does nothing at all when the value does not change.
    void setHideLfoLiveOutput (bool);
    void setHideWanderLiveOutput (bool);
    void setRelaxedSourceLayout (bool);
    void setStaticLfoDisplays (bool);
    void setScalingMode (int);
    void setColourPresetRecall (bool);
    void setMothDelay (int);
    void setSmallLogo (bool);
    void setRandomiseAmount (int);
    void setCollectSamples (bool);
    void setHue (int group, float degrees);
    void setBrightness (int group, float factor);
    void setPalette (const GroupValues& hues, const GroupValues& factors);

    // Safe from any thread (the processor reads them while saving presets and randomising).
    int getRandomiseAmount() const noexcept
    {
        return publishedRandomiseAmount.load (std::memory_order_relaxed);
    }
    bool getCollectSamples() const noexcept
    {
        return publishedCollectSamples.load (std::memory_order_relaxed);
    }

    //==============================================================================
    // Colour notifications go out at most once per notifyIntervalMs; the others at once.
    void notifyListeners (bool coloursChanged);

    void loadSettings();
    bool saveSettings();

    bool isDirty() const noexcept { return dirty; }
    bool hasSeededFactoryPalettes() const noexcept { return factoryPalettesSeeded; }
    bool wasCreatedOnMessageThread() const noexcept { return createdOnMessageThread; }

    //==============================================================================
    // Scheme 0 is the designed look; 1..16 are the user slots.
    bool storePalette (int slot);
    bool applyPalette (int scheme);
    bool clearPalette (int slot);
    bool isPaletteCurrent (int scheme) const;
    bool isPaletteStored (int scheme) const;
    GroupValues paletteHues (int scheme) const;
    GroupValues paletteBrightness (int scheme) const;

    // brightnessMode[g]: the group is shown as a brightness slider, so it keeps its hue and gets a new
    // factor.
    void randomiseColours (const std::array<bool, numGroups>& brightnessMode, bool keepBackground);
    void randomiseColours (const std::array<bool, numGroups>& brightnessMode, bool keepBackground,
                           juce::Random& random);

    // Refuses to replace an existing profile unless asked to; see colourProfileExists().
    juce::Result saveColourProfile (const juce::String& name, bool replaceExisting = false);
    juce::Result loadColourProfile (const juce::String& name);

    //==============================================================================
    void timerCallback() override;

    static constexpr int notifyIntervalMs = 25;
    static constexpr int saveDelayMs = 400;
    static constexpr int saveRetryMs = 2000;

private:
    Clock clock;
    bool dirty = false;
    bool factoryPalettesSeeded = false;
    double lastNotifyMs = 0.0;
    bool notifyPending = false;
    bool pendingColoursChanged = false;
    bool createdOnMessageThread = true;
    bool unreadableFileOnDisk = false;

    std::atomic<int> publishedRandomiseAmount{2};
    std::atomic<bool> publishedCollectSamples{false};

    void settingsChanged (bool coloursChanged);
    void publishForOtherThreads() noexcept;
    void deliver (double now);
    void seedFactoryPalettes();

    JUCE_DECLARE_NON_COPYABLE (Manager)
};
} // namespace QuenTheme
