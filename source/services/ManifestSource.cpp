#include "services/ManifestSource.h"

#include "services/HttpsUrl.h"

#ifndef QUENDRAL_UPDATE_HOST
#error "QUENDRAL_UPDATE_HOST must name the update server (set by the build)"
#endif

namespace QuenUpdate
{
namespace
{
bool isRedirectStatus (int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}
} // namespace

HttpsManifestSource::HttpsManifestSource (juce::String base) : serverBase (std::move (base)) {}

HttpsManifestSource::~HttpsManifestSource()
{
    cancel();
}

juce::String HttpsManifestSource::defaultServerBase()
{
    return "https://" + juce::String (QUENDRAL_UPDATE_HOST);
}

void HttpsManifestSource::cancel()
{
    cancelled = true;

    const juce::ScopedLock sl (streamLock);

    if (activeStream != nullptr)
        activeStream->cancel();
}

FetchResult HttpsManifestSource::fetch()
{
    auto url = serverBase + manifestPath;

    if (!isValidHttpsUrl (url))
        return {};

    for (int redirects = 0;; ++redirects)
    {
        juce::String redirectTarget;
        auto result = fetchOnce (url, redirectTarget);

        if (redirectTarget.isEmpty())
            return result;

        // Beyond the limit counts as no response, as a client giving up on the chain would report.
        if (redirects == maxRedirects)
            return {};

        url = redirectTarget;
    }
}

FetchResult HttpsManifestSource::fetchOnce (const juce::String& url, juce::String& redirectTarget)
{
    juce::WebInputStream stream (juce::URL (url), false);
    stream.withConnectionTimeout (connectionTimeoutMs).withNumRedirectsToFollow (0);

    {
        const juce::ScopedLock sl (streamLock);

        // cancel sets the flag before taking this lock: either it finds the stream or we see the flag.
        if (cancelled)
            return {};

        activeStream = &stream;
    }

    // Declared after the stream, so it unpublishes before the stream is destroyed.
    struct Unpublish
    {
        HttpsManifestSource& owner;

        ~Unpublish()
        {
            const juce::ScopedLock sl (owner.streamLock);
            owner.activeStream = nullptr;
        }
    } unpublish{*this};

    if (!stream.connect (nullptr) || stream.isError() || cancelled)
        return {};

    if (isRedirectStatus (stream.getStatusCode()))
    {
        const auto location = stream.getResponseHeaders()["Location"];

        // A refused target (http, another scheme, a hostile address) leaves redirectTarget empty and
        // ends the check as unavailable.
        if (location.isNotEmpty())
        {
            redirectTarget = resolveRedirectTarget (url, location);
            return {};
        }
    }

    FetchResult result;

    if (stream.getTotalLength() > maxManifestBytes)
    {
        result.outcome = FetchResult::Outcome::tooLarge;
        return result;
    }

    // One byte past the limit tells "exactly at the limit" from "beyond it" when the length is not
    // stated, or is stated falsely.
    juce::HeapBlock<char> chunk (16384);
    juce::int64 remaining = maxManifestBytes + 1;

    while (remaining > 0 && !cancelled)
    {
        const auto got = stream.read (chunk, (int) juce::jmin<juce::int64> (16384, remaining));

        if (got <= 0)
            break;

        result.body.append (chunk, (size_t) got);
        remaining -= got;
    }

    if ((juce::int64) result.body.getSize() > maxManifestBytes)
        result.outcome = FetchResult::Outcome::tooLarge;
    else if (!stream.isError() && !cancelled)
        result.outcome = FetchResult::Outcome::received;

    if (result.outcome != FetchResult::Outcome::received)
        result.body.reset();

    return result;
}
} // namespace QuenUpdate
