/*
 * Turns the bytes of a downloaded manifest into a verdict that the update service shows and
 * stores. Raw input passes through a strict JSON gate, which the service also uses for its state
 * file, and the parsed tree is then narrowed from schema to product to the best release. Nothing
 * is kept between calls.
 */
#include "services/UpdateManifest.h"

#include "services/HttpsUrl.h"
#include "services/UpdateVersion.h"

namespace QuenUpdate
{
namespace
{
// Counts brackets outside strings; the structural characters are ASCII, so bytes suffice.
bool isNestedTooDeep (const char* text, size_t numBytes)
{
    int depth = 0;
    bool inString = false, escaped = false;

    for (size_t i = 0; i < numBytes; ++i)
    {
        const auto c = text[i];

        if (inString)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        }
        else if (c == '"')
        {
            inString = true;
        }
        else if (c == '[' || c == '{')
        {
            // Openers 1 to 16 pass and a 17th open at once is refused.
            if (++depth > maxJsonNesting)
                return true;
        }
        else if (c == ']' || c == '}')
        {
            --depth;
        }
    }

    return false;
}

// The type test is needed because JUCE writes a boolean true as "1", which would pass the integer
// test.
bool readsAsSchemaOne (const juce::var& value)
{
    // Number or text only; the leading integer counts, so 1, "1" and 1.5 pass.
    if (!(value.isInt() || value.isInt64() || value.isDouble() || value.isString()))
        return false;

    return value.toString().getIntValue() == 1;
}
} // namespace

bool parseUntrustedJson (const void* data, size_t numBytes, juce::var& result)
{
    result = juce::var();
    auto* text = static_cast<const char*> (data);

    // The length is tested first, so null data of size 0 is never dereferenced. Input holding only
    // the byte order mark becomes empty and fails below.
    if (numBytes >= 3 && (juce::uint8) text[0] == 0xef && (juce::uint8) text[1] == 0xbb &&
        (juce::uint8) text[2] == 0xbf)
    {
        text += 3;
        numBytes -= 3;
    }

    if (numBytes == 0 || numBytes > (size_t) std::numeric_limits<int>::max())
        return false;

    if (!juce::CharPointer_UTF8::isValidString (text, (int) numBytes) || isNestedTooDeep (text, numBytes))
        return false;

    juce::var parsed;

    if (juce::JSON::parse (juce::String::fromUTF8 (text, (int) numBytes), parsed).failed())
        return false;

    result = parsed;
    return true;
}

ManifestVerdict readManifest (const juce::MemoryBlock& body, const juce::String& productKey,
                              const juce::String& runningVersion)
{
    ManifestVerdict verdict;
    juce::var manifest;

    if (!parseUntrustedJson (body.getData(), body.getSize(), manifest) ||
        !readsAsSchemaOne (manifest["schemaVersion"]))
        return verdict;

    // A missing key yields a void value, so every gap on this path ends in a null pointer. The
    // pointer refers into `manifest`, which must outlive the loop.
    const auto* releases = manifest["products"][juce::Identifier (productKey)].getArray();

    if (releases == nullptr)
    {
        verdict.kind = ManifestVerdict::Kind::notListed;
        return verdict;
    }

    // Set before the loop, so an empty array still counts as a successful check.
    verdict.kind = ManifestVerdict::Kind::usable;

    for (const auto& release : *releases)
    {
        if (release["channel"].toString() != "stable")
            continue;

        const auto version = release["version"].toString().trim();
        const auto page = release["downloadPage"].toString();
        const auto url = isValidHttpsUrl (page) ? page : release["download"].toString();

        if (!isNewerVersion (version, runningVersion) || !isValidHttpsUrl (url))
            continue;

        // With 0.1.0 running, releases 0.1.2, 0.3.0 and 0.2.9 give 0.1.2, then 0.3.0, which 0.2.9
        // cannot displace.
        if (verdict.version.isEmpty() || isNewerVersion (version, verdict.version))
        {
            verdict.version = version;
            verdict.url = url;
        }
    }

    return verdict;
}
} // namespace QuenUpdate
