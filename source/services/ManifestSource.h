#pragma once

#include <juce_core/juce_core.h>

namespace QuenUpdate
{
// The manifest's fixed path on the update server.
inline constexpr const char* manifestPath = "/news/audio/qupdates.json";

// Bodies beyond this are refused whether or not the server states their length.
inline constexpr juce::int64 maxManifestBytes = 524288;

struct FetchResult
{
    enum class Outcome
    {
        received,    // `body` holds the whole response, at most maxManifestBytes
        unavailable, // no usable response: offline, refused, TLS failure, time-out, bad redirect, cancelled
        tooLarge     // stated or actual size above maxManifestBytes
    };

    Outcome outcome = Outcome::unavailable;
    juce::MemoryBlock body;
};

// Where the update thread gets the manifest bytes from. `fetch` runs on the update thread; `cancel`
// may be called from any thread while it runs and makes it, and every later fetch, give up promptly.
class ManifestSource
{
public:
    virtual ~ManifestSource() = default;
    virtual FetchResult fetch() = 0;
    virtual void cancel() = 0;
};

// HTTPS GET of serverBase + manifestPath through JUCE's web stream (libcurl on Linux). Certificate and
// host-name checks stay on. Redirects are followed here rather than by the client so that each target
// is checked: at most maxRedirects, and only to valid https addresses.
class HttpsManifestSource : public ManifestSource
{
public:
    static constexpr int connectionTimeoutMs = 4500;
    static constexpr int maxRedirects = 2;

    // serverBase is "https://host[:port]" with an optional path prefix and no trailing slash.
    explicit HttpsManifestSource (juce::String serverBase);
    ~HttpsManifestSource() override;

    FetchResult fetch() override;
    void cancel() override;

    // "https://" + the build's configured update host.
    static juce::String defaultServerBase();

private:
    FetchResult fetchOnce (const juce::String& url, juce::String& redirectTarget);

    const juce::String serverBase;
    std::atomic<bool> cancelled{false};

    // Guards `activeStream` so that cancel never reaches a stream that is being destroyed.
    juce::CriticalSection streamLock;
    juce::WebInputStream* activeStream = nullptr;

    JUCE_DECLARE_NON_COPYABLE (HttpsManifestSource)
};
} // namespace QuenUpdate
