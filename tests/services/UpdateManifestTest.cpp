/*
 * Feeds hand-built JSON texts to readManifest and checks the kind, version and url of the verdict.
 * Helpers nest to build the input: a release entry goes into an array, the array into a schema 1
 * manifest, and the text is read as bytes for a running version of 0.1.0. The tests tell apart a
 * usable manifest, which may still offer nothing, an unsupported body, and a manifest that does
 * not list the product.
 */
#include "services/UpdateManifest.h"

#include <gtest/gtest.h>

namespace
{
using namespace QuenUpdate;
using Kind = ManifestVerdict::Kind;

// The length leaves out the terminating null, so no stray zero byte ends up in the body under
// test.
juce::MemoryBlock bytes (const juce::String& text)
{
    return {text.toRawUTF8(), text.getNumBytesAsUTF8()};
}

// A manifest of schema 1 whose "Quendral" entry is the given JSON array text.
juce::String withReleases (const juce::String& releases)
{
    // The caller supplies the square brackets. The empty "Other" entry comes first, so a reader
    // that took the first product instead of looking up the name would find no release.
    return R"({"schemaVersion": 1, "products": {"Other": [], "Quendral": )" + releases + "}}";
}

// Arguments are pasted in without JSON escaping, so a quote or backslash would change the
// structure. Rows that need one write their JSON by hand.
juce::String release (const juce::String& version, const juce::String& page,
                      const juce::String& channel = "stable")
{
    return R"({"channel": ")" + channel + R"(", "version": ")" + version + R"(", "downloadPage": ")" + page +
           "\"}";
}

ManifestVerdict read (const juce::String& text)
{
    return readManifest (bytes (text), "Quendral", "0.1.0");
}

TEST (UpdateManifestTest, HighestQualifyingReleaseWins)
{
    struct Case
    {
        const char* name;
        juce::String manifest;
        const char *version, *url;
    };

    // Versions compare as numbers: "0.10.0" beats "0.9.0" although it sorts lower as text, and
    // "0.02.0" equals "0.2.0", so the earlier entry keeps its place. An entry needs the exact
    // channel "stable", a three-part version and an acceptable address; downloadPage is tried
    // first and download is the fallback. An entry that fails is passed over without spoiling the
    // rest, as with the number, string, null and array before 0.1.5.
    const Case cases[] = {
        {"newest of several",
         withReleases ("[" + release ("0.1.0", "https://e.example/a") + "," +
                       release ("0.2.0", "https://e.example/c") + "," +
                       release ("0.1.1", "https://e.example/b") + "]"),
         "0.2.0", "https://e.example/c"},
        {"numeric not textual order",
         withReleases ("[" + release ("0.9.0", "https://e.example/9") + "," +
                       release ("0.10.0", "https://e.example/10") + "]"),
         "0.10.0", "https://e.example/10"},
        {"first of equal versions",
         withReleases ("[" + release ("0.2.0", "https://e.example/first") + "," +
                       release ("0.02.0", "https://e.example/second") + "]"),
         "0.2.0", "https://e.example/first"},
        {"other major never offered",
         withReleases ("[" + release ("1.0.0", "https://e.example/a") + "," +
                       release ("1.2.3", "https://e.example/b") + "]"),
         "", ""},
        {"running version is up to date", withReleases ("[" + release ("0.1.0", "https://e.example/a") + "]"),
         "", ""},
        {"empty array", withReleases ("[]"), "", ""},
        {"channel is case-sensitive",
         withReleases ("[" + release ("0.2.0", "https://e.example/a", "Stable") + "," +
                       release ("0.3.0", "https://e.example/b", "beta") + "]"),
         "", ""},
        {"no channel", withReleases (R"([{"version": "0.2.0", "downloadPage": "https://e.example/a"}])"), "",
         ""},
        {"http page falls back to download",
         withReleases (
             R"([{"channel": "stable", "version": "0.2.0", "downloadPage": "http://e.example/a", "download": "https://e.example/b"}])"),
         "0.2.0", "https://e.example/b"},
        {"both addresses invalid",
         withReleases (
             R"([{"channel": "stable", "version": "0.2.0", "downloadPage": "http://e.example/a", "download": "https://e.example/a b"}])"),
         "", ""},
        {"hostile addresses",
         withReleases (
             R"J([{"channel": "stable", "version": "0.2.0", "downloadPage": "https://e.example/$(touch x)", "download": "https://e.example/\";id;\""}])J"),
         "", ""},
        {"invalid versions skipped",
         withReleases (
             "[" + release ("0.2", "https://e.example/a") + "," + release ("0.2.0.1", "https://e.example/a") +
             "," + release ("0.2.0-beta", "https://e.example/a") + "," +
             release ("v0.2.0", "https://e.example/a") + "," + release ("0..2", "https://e.example/a") + "," +
             release ("+0.2.0", "https://e.example/a") + "]"),
         "", ""},
        {"spaces around a version", withReleases ("[" + release (" 0.2.0 ", "https://e.example/a") + "]"),
         "0.2.0", "https://e.example/a"},
        {"non-object entries ignored",
         withReleases ("[1, \"x\", null, [], " + release ("0.1.5", "https://e.example/a") + "]"), "0.1.5",
         "https://e.example/a"},
        {"unknown keys ignored",
         R"({"schemaVersion": 1, "extra": {"a": [1, 2]}, "products": {"Quendral": [{"channel": "stable", "version": "0.3.0", "downloadPage": "https://e.example/a", "notes": {"x": 1}}]}})",
         "0.3.0", "https://e.example/a"},
    };

    for (const auto& c : cases)
    {
        const auto verdict = read (c.manifest);
        // Rows that offer nothing expect usable as well, since an empty result is an answer and
        // not a format error.
        EXPECT_EQ (verdict.kind, Kind::usable) << c.name;
        EXPECT_EQ (verdict.version, juce::String (c.version)) << c.name;
        EXPECT_EQ (verdict.url, juce::String (c.url)) << c.name;
    }
}

TEST (UpdateManifestTest, SchemaVersionMustReadAsOne)
{
    struct Case
    {
        const char* schema;
        bool usable;
    };

    // Type matters as well as value: 1.5 and the string "1" read as one, while true is refused
    // even though a juce::var holding true converts to the integer 1.
    const Case cases[] = {{"1", true},      {"\"1\"", true}, {"1.5", true},   {"2", false},   {"0", false},
                          {"\"x\"", false}, {"true", false}, {"null", false}, {"[1]", false}, {"{}", false}};

    for (const auto& c : cases)
    {
        const auto text =
            R"({"schemaVersion": )" + juce::String (c.schema) + R"(, "products": {"Quendral": []}})";
        EXPECT_EQ (read (text).kind, c.usable ? Kind::usable : Kind::unsupportedFormat) << c.schema;
    }

    EXPECT_EQ (read (R"({"products": {"Quendral": []}})").kind, Kind::unsupportedFormat);
}

TEST (UpdateManifestTest, BrokenOrHostileBodiesAreUnsupported)
{
    const juce::String deep = juce::String::repeatedString ("[", maxJsonNesting + 1) +
                              juce::String::repeatedString ("]", maxJsonNesting + 1);
    // These brackets are never closed. A parser that recursed once per bracket without a limit
    // could exhaust the stack, so getting a verdict back is part of the check.
    const juce::String veryDeep = juce::String::repeatedString ("[", 200000);
    // The bytes 0xff and 0xfe cannot occur in UTF-8. Without them this would be a schema 1
    // manifest whose string entry is ignored, so the encoding is what makes it unsupported.
    const char invalidUtf8[] = "{\"schemaVersion\": 1, \"products\": {\"Quendral\": [\"\xff\xfe\"]}}";

    EXPECT_EQ (read ("").kind, Kind::unsupportedFormat);
    EXPECT_EQ (read ("<html>Not found</html>").kind, Kind::unsupportedFormat);
    EXPECT_EQ (read (R"({"schemaVersion": 1, "products": )").kind, Kind::unsupportedFormat);
    EXPECT_EQ (read (deep).kind, Kind::unsupportedFormat);
    EXPECT_EQ (read (veryDeep).kind, Kind::unsupportedFormat);
    EXPECT_EQ (
        readManifest (juce::MemoryBlock (invalidUtf8, sizeof (invalidUtf8) - 1), "Quendral", "0.1.0").kind,
        Kind::unsupportedFormat);
}

TEST (UpdateManifestTest, NestingLimitCountsOnlyStructure)
{
    // Brackets inside strings, escaped quotes included, do not count towards the limit.
    const auto inString = juce::String::repeatedString ("[{", 100);
    // The note starts with an escaped quote and 200 opening brackets, which a counter would
    // include if it took that quote for the end of the string. The entry has no channel or
    // version, so 0.2.0 still wins.
    const auto text = withReleases ("[" + release ("0.2.0", "https://e.example/a") + R"(, {"notes": "\")" +
                                    inString + R"("}])");
    EXPECT_EQ (read (text).version, "0.2.0");

    // Exactly at the limit parses.
    juce::var parsed;
    const auto atLimit = juce::String::repeatedString ("[", maxJsonNesting) +
                         juce::String::repeatedString ("]", maxJsonNesting);
    EXPECT_TRUE (parseUntrustedJson (atLimit.toRawUTF8(), atLimit.getNumBytesAsUTF8(), parsed));
}

TEST (UpdateManifestTest, ProductMissingOrNotAnArrayIsNotListed)
{
    // Each row has schema 1 and so passes the format check. An object in place of the release
    // array counts as not listed, whereas an empty array would be usable, and the last row shows
    // that the name is case-sensitive.
    const char* cases[] = {
        R"({"schemaVersion": 1})",
        R"({"schemaVersion": 1, "products": []})",
        R"({"schemaVersion": 1, "products": {"Other": []}})",
        R"({"schemaVersion": 1, "products": {"Quendral": {"channel": "stable"}}})",
        R"({"schemaVersion": 1, "products": {"quendral": []}})",
    };

    for (const auto* text : cases)
        EXPECT_EQ (read (text).kind, Kind::notListed) << text;
}

TEST (UpdateManifestTest, ByteOrderMarkIsTolerated)
{
    const juce::uint8 bom[] = {0xef, 0xbb, 0xbf};
    const auto body = bytes (withReleases ("[" + release ("0.2.0", "https://e.example/a") + "]"));
    // The mark is joined on as raw bytes before the opening brace, where a parser would otherwise
    // meet an unexpected character.
    juce::MemoryBlock block (bom, sizeof (bom));
    block.append (body.getData(), body.getSize());
    EXPECT_EQ (readManifest (block, "Quendral", "0.1.0").version, "0.2.0");
}
} // namespace
