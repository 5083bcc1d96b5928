#include "services/UpdateService.h"

#include "services/UpdateManifest.h"

#include <cmath>

namespace QuenUpdate
{
namespace
{
// The state file is a handful of keys; anything larger is not ours.
constexpr juce::int64 maxStateFileBytes = 65536;

const juce::String checkingText ("Checking for updates...");
const juce::String unavailableText ("Update service unavailable. Your plugin works normally offline.");
const juce::String tooLargeText ("Update manifest is too large.");
const juce::String unsupportedText ("Update manifest has an unsupported format.");
const juce::String offerPrefix ("New version available: ");

juce::int64 readTime (const juce::var& value)
{
    if (value.isString())
        return value.toString().getLargeIntValue();

    if (value.isInt() || value.isInt64())
        return (juce::int64) value;

    if (value.isDouble())
    {
        const auto d = (double) value;
        return std::isfinite (d) && std::abs (d) < 9.0e18 ? (juce::int64) d : 0;
    }

    return 0;
}
} // namespace

Service::Service (const juce::String& key, const juce::String& stem, const juce::String& name)
    : Service (key, stem, name, Dependencies{})
{
}

Service::Service (const juce::String& key, const juce::String& stem, const juce::String& name,
                  Dependencies dependencies)
    : juce::Thread ("QuenUpdate-" + name), productKey (key), stateFileStem (stem), displayName (name),
      source (dependencies.source != nullptr
                  ? std::move (dependencies.source)
                  : std::make_unique<HttpsManifestSource> (HttpsManifestSource::defaultServerBase())),
      clock (dependencies.clock != nullptr ? std::move (dependencies.clock)
                                           : std::function<juce::int64()> (juce::Time::currentTimeMillis)),
      openUrl (std::move (dependencies.openUrl)), requestHandled (std::move (dependencies.requestHandled))
{
    loadState();
    startThread (Priority::low);
}

Service::~Service()
{
    signalThreadShouldExit();
    wakeEvent.signal();

    // A stalled server must not hold the thread past the wait below, where it would be killed.
    source->cancel();
    stopThread (stopTimeoutMs);
}

void Service::setAutomaticallyCheck (bool shouldCheck)
{
    automaticallyCheck = shouldCheck;
    saveState();

    if (shouldCheck)
        checkIfDue();
}

void Service::checkNow()
{
    requestCheck (true);
}

void Service::checkIfDue()
{
    if (isDue())
        requestCheck (false);
}

bool Service::hasUpdate() const
{
    const juce::ScopedLock sl (stateLock);
    return availableVersion.isNotEmpty() && isValidHttpsUrl (availableUrl);
}

juce::String Service::getStatusText() const
{
    const juce::ScopedLock sl (stateLock);
    return statusText;
}

juce::String Service::getAvailableVersion() const
{
    const juce::ScopedLock sl (stateLock);
    return availableVersion;
}

juce::String Service::getAvailableUrl() const
{
    const juce::ScopedLock sl (stateLock);
    return availableUrl;
}

bool Service::openDownloadPage()
{
    const auto url = getAvailableUrl();

    if (!isValidHttpsUrl (url))
        return false;

    return openUrl != nullptr ? openUrl (url) : browser.open (url);
}

juce::File Service::stateFileFor (const juce::String& stem)
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Talvenmirrowick")
        .getChildFile ("Updates")
        .getChildFile (stem + ".json");
}

juce::File Service::getStateFile() const
{
    return stateFileFor (stateFileStem);
}

juce::int64 Service::now() const
{
    return clock();
}

void Service::requestCheck (bool manual)
{
    const juce::ScopedLock rl (requestLock);

    if (busy || pending)
        return;

    manualRequest.exchange (manual);
    pending.exchange (true);

    {
        const juce::ScopedLock sl (stateLock);
        statusBeforeRequest = statusText;
        statusText = checkingText;
    }

    wakeEvent.signal();
}

bool Service::isDue() const
{
    if (!automaticallyCheck || busy || pending)
        return false;

    // Signed differences: a stored time in the future blocks the check.
    const auto t = now();
    const juce::ScopedLock sl (stateLock);

    return (lastSuccessfulMs <= 0 || t - lastSuccessfulMs >= successInterval) &&
           (lastAttemptMs <= 0 || t - lastAttemptMs >= attemptInterval);
}

void Service::run()
{
    while (!threadShouldExit())
    {
        wakeEvent.wait (1000);

        if (threadShouldExit())
            return;

        if (!pending)
            continue;

        const auto checkRan = takeRequest();

        if (checkRan)
            performCheck();

        if (requestHandled != nullptr)
            requestHandled (checkRan);
    }
}

bool Service::takeRequest()
{
    // Under requestLock, so that no request can slip in between "pending" and "busy".
    const juce::ScopedLock rl (requestLock);

    if (!pending.exchange (false))
        return false;

    if (!manualRequest && !automaticallyCheck)
    {
        // Automatic checks were switched off before this one started: drop it, and do not leave the
        // status saying that a check is under way.
        const juce::ScopedLock sl (stateLock);
        statusText = statusBeforeRequest;
        return false;
    }

    busy.exchange (true);
    return true;
}

void Service::performCheck()
{
    {
        const juce::ScopedLock sl (stateLock);
        lastAttemptMs = now();
    }

    // No lock is held over the network request and the parsing.
    const auto fetched = source->fetch();

    juce::String status;
    ManifestVerdict verdict;
    bool usable = false;

    switch (fetched.outcome)
    {
        case FetchResult::Outcome::unavailable:
            status = unavailableText;
            break;

        case FetchResult::Outcome::tooLarge:
            status = tooLargeText;
            break;

        case FetchResult::Outcome::received:
            verdict = readManifest (fetched.body, productKey, productVersion);

            if (verdict.kind == ManifestVerdict::Kind::unsupportedFormat)
                status = unsupportedText;
            else if (verdict.kind == ManifestVerdict::Kind::notListed)
                status = displayName + " is not listed in the update manifest.";
            else
                usable = true;
            break;
    }

    if (usable)
        status = verdict.version.isNotEmpty() ? offerPrefix + verdict.version
                                              : displayName + " is up to date (" + versionTag() + ").";

    {
        const juce::ScopedLock sl (stateLock);
        statusText = status;

        // A usable manifest replaces the offer, withdrawing it when nothing qualified; a failed check
        // leaves the earlier offer and success time alone.
        if (usable)
        {
            lastSuccessfulMs = now();
            availableVersion = verdict.version;
            availableUrl = verdict.url;
        }
    }

    busy.exchange (false);
    saveState();
}

void Service::loadState()
{
    const auto file = getStateFile();

    if (!file.existsAsFile() || file.getSize() > maxStateFileBytes)
        return;

    juce::MemoryBlock data;
    juce::var state;

    if (!file.loadFileAsData (data) || !parseUntrustedJson (data.getData(), data.getSize(), state))
        return;

    const auto& flag = state["automaticallyCheck"];
    automaticallyCheck = flag.isBool() && (bool) flag;
    lastAttemptMs = readTime (state["lastAttemptMs"]);
    lastSuccessfulMs = readTime (state["lastSuccessfulMs"]);

    // Another instance may have written the offer; restore it only while it is still newer than this
    // build and its address is one we would open.
    const auto version = state["availableVersion"].toString().trim();
    const auto url = state["availableUrl"].toString();

    if (isNewerVersion (version, productVersion) && isValidHttpsUrl (url))
    {
        availableVersion = version;
        availableUrl = url;
        statusText = offerPrefix + version;
    }
}

void Service::saveState()
{
    const juce::ScopedLock fl (fileLock);

    juce::DynamicObject::Ptr state (new juce::DynamicObject());
    state->setProperty ("automaticallyCheck", automaticallyCheck.load());

    {
        const juce::ScopedLock sl (stateLock);
        state->setProperty ("lastAttemptMs", juce::String (lastAttemptMs));
        state->setProperty ("lastSuccessfulMs", juce::String (lastSuccessfulMs));
        state->setProperty ("availableVersion", availableVersion);
        state->setProperty ("availableUrl", availableUrl);
    }

    const auto file = getStateFile();

    if (file.getParentDirectory().createDirectory().failed())
        return;

    // Written beside the file and swapped in, so a reader never sees half a file. Failures are ignored:
    // the next save tries again.
    file.replaceWithText (juce::JSON::toString (juce::var (state.get()), true), false, false, "\n");
}
} // namespace QuenUpdate
