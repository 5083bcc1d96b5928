// The update manifest: JSON from the maker's server, or from whoever answers in its place.
#include "FuzzSupport.h"

#include "services/HttpsUrl.h"
#include "services/UpdateManifest.h"
#include "services/UpdateVersion.h"

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    quendral::fuzz::initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    juce::var parsed;
    if (!QuenUpdate::parseUntrustedJson (data, size, parsed))
        QUENDRAL_FUZZ_EXPECT (parsed.isVoid());

    const auto verdict = QuenUpdate::readManifest (juce::MemoryBlock (data, size), "Quendral", "0.1.0");
    if (verdict.kind != QuenUpdate::ManifestVerdict::Kind::usable)
    {
        QUENDRAL_FUZZ_EXPECT (verdict.version.isEmpty() && verdict.url.isEmpty());
        return 0;
    }

    // An offer is a newer version of the same major with an address we would open.
    QUENDRAL_FUZZ_EXPECT (verdict.version.isEmpty() == verdict.url.isEmpty());
    if (verdict.version.isNotEmpty())
    {
        QUENDRAL_FUZZ_EXPECT (QuenUpdate::isValidHttpsUrl (verdict.url));
        const auto offered = QuenUpdate::parseVersion (verdict.version);
        QUENDRAL_FUZZ_EXPECT (offered.valid && offered.major == 0);
        QUENDRAL_FUZZ_EXPECT (offered.minor > 1 || (offered.minor == 1 && offered.patch > 0));
    }
    return 0;
}
