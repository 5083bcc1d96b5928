#pragma once

#include "services/BrowserLauncher.h"
#include "services/HttpsUrl.h"
#include "services/ManifestSource.h"
#include "services/UpdateVersion.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>

namespace QuenUpdate
{
// The opt-in update checker each processor owns. Its thread reads the update manifest on request or
// when an automatic check is due and publishes a status, the offered version and its https page; it
// never downloads anything. The opt-in flag, check times and last offer live in a JSON state file
// shared by every instance of every process (the last writer wins; each instance reads it once).
class Service : public juce::Thread
{
public:
    // What the service talks to; every empty part takes the real one.
    struct Dependencies
    {
        std::unique_ptr<ManifestSource> source;            // HTTPS from the build's update host
        std::function<juce::int64()> clock;                // wall-clock ms since 1970
        std::function<bool (const juce::String&)> openUrl; // system browser, without a shell
        // Called on the update thread once a request has been checked and saved, or dropped.
        std::function<void (bool checkRan)> requestHandled;
    };

    Service (const juce::String& productKey, const juce::String& stateFileStem,
             const juce::String& displayName);
    Service (const juce::String& productKey, const juce::String& stateFileStem,
             const juce::String& displayName, Dependencies dependencies);

    // Cancels a check in progress and stops the thread, waiting up to 6500 ms.
    ~Service() override;

    // Message thread. Saves the flag at once; switching on starts a check when one is due.
    void setAutomaticallyCheck (bool shouldCheck);

    // Message thread. A user's request runs even with automatic checks off; requests while a check is
    // pending or running are dropped.
    void checkNow();
    void checkIfDue();

    // Any thread.
    bool hasUpdate() const;
    juce::String getStatusText() const;
    juce::String getAvailableVersion() const;
    juce::String getAvailableUrl() const;

    // Message thread. Opens the offered page in the system browser; false when there is no valid
    // offer or the browser could not be started.
    bool openDownloadPage();

    // The state file of a given stem: <user app data>/Talvenmirrowick/Updates/<stem>.json.
    static juce::File stateFileFor (const juce::String& stateFileStem);

    // Read directly (atomic loads) by the Updates page and the editor; only the service writes them.
    std::atomic<bool> automaticallyCheck{false};
    std::atomic<bool> busy{false};

    static constexpr int stopTimeoutMs = 6500;
    static constexpr juce::int64 successInterval = 2592000000LL; // 30 days
    static constexpr juce::int64 attemptInterval = 86400000LL;   // 1 day

private:
    void run() override;

    void requestCheck (bool manual);
    bool isDue() const;
    bool takeRequest();
    void performCheck();
    void loadState();
    void saveState();
    juce::File getStateFile() const;
    juce::int64 now() const;

    const juce::String productKey, stateFileStem, displayName;

    // Lock order: requestLock or fileLock before stateLock; those two are never held together.
    juce::CriticalSection stateLock;   // statusText, availableVersion, availableUrl, the two times
    juce::CriticalSection fileLock;    // serialises writes of the state file
    juce::CriticalSection requestLock; // makes "nothing pending or running, so request" one step
    juce::WaitableEvent wakeEvent;

    std::atomic<bool> pending{false};
    std::atomic<bool> manualRequest{false};

    juce::String statusText{"No update check performed."};
    juce::String statusBeforeRequest;
    juce::String availableVersion, availableUrl;
    juce::int64 lastAttemptMs = 0, lastSuccessfulMs = 0;

    std::unique_ptr<ManifestSource> source;
    std::function<juce::int64()> clock;
    std::function<bool (const juce::String&)> openUrl;
    std::function<void (bool)> requestHandled;
    BrowserLauncher browser;

    JUCE_DECLARE_NON_COPYABLE (Service)
};
} // namespace QuenUpdate
