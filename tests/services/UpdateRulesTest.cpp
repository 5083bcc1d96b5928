/*
 * Checks the rules for version numbers, https addresses and redirect targets by running tables of
 * inputs through the functions that apply them. A row holds an input and its expected result, and
 * the input is streamed into the failure message so that a broken row can be found. The version
 * rules decide what may be offered, the address rules what may be opened or followed.
 */
#include "services/HttpsUrl.h"
#include "services/UpdateVersion.h"

#include <gtest/gtest.h>

namespace
{
using namespace QuenUpdate;

// The text is spelled out in full, so a change of version or revision has to be made here too.
TEST (UpdateVersionTest, VersionTagNamesVersionAndRevision)
{
    EXPECT_EQ (versionTag(), "v0.1.0 rev96");
}

TEST (UpdateVersionTest, ParsesOnlyThreeDigitRuns)
{
    struct Case
    {
        const char* text;
        bool valid;
        int major, minor, patch;
    };

    // Leading zeros are harmless however many there are, so "0.0000000000001.0" has minor 1, but
    // 9999999999 is refused because it exceeds the int maximum of 2147483647. Blanks may surround
    // the version but not split it. The zeros in invalid rows are placeholders that are not
    // compared.
    const Case cases[] = {
        {"0.2.0", true, 0, 2, 0},
        {" 0.2.0 \t", true, 0, 2, 0},
        {"0.01.0", true, 0, 1, 0},
        {"10.20.30", true, 10, 20, 30},
        {"0.0000000000001.0", true, 0, 1, 0},
        {"0.2", false, 0, 0, 0},
        {"0.2.0.1", false, 0, 0, 0},
        {"0.2.0-beta", false, 0, 0, 0},
        {"v0.2.0", false, 0, 0, 0},
        {"0..2", false, 0, 0, 0},
        {"+0.2.0", false, 0, 0, 0},
        {"0.2.", false, 0, 0, 0},
        {"0. 2.0", false, 0, 0, 0},
        {"", false, 0, 0, 0},
        {"0.2.x", false, 0, 0, 0},
        {"0.-2.0", false, 0, 0, 0},
        {"0.9999999999.0", false, 0, 0, 0},
        {"0.٢.0", false, 0, 0, 0}, // a non-ASCII digit
    };

    for (const auto& c : cases)
    {
        // Decoding as UTF-8 keeps the non-ASCII digit intact, so the parser itself has to refuse
        // it.
        const auto v = parseVersion (juce::String::fromUTF8 (c.text));
        EXPECT_EQ (v.valid, c.valid) << c.text;

        if (c.valid)
        {
            EXPECT_EQ (v.major, c.major) << c.text;
            EXPECT_EQ (v.minor, c.minor) << c.text;
            EXPECT_EQ (v.patch, c.patch) << c.text;
        }
    }
}

TEST (UpdateVersionTest, NewerOnlyWithinTheSameMajor)
{
    struct Case
    {
        const char *candidate, *reference;
        bool newer;
    };

    // Minor is compared before patch, so 1.1.0 is newer than 1.0.9, but a different major gives
    // false even when it is higher. If either side does not parse, as with "0.2" or "junk", the
    // answer is also false.
    const Case cases[] = {
        {"0.1.1", "0.1.0", true},  {"0.2.0", "0.1.0", true},   {"0.10.0", "0.9.0", true},
        {"0.1.0", "0.1.0", false}, {"0.01.0", "0.1.0", false}, {"0.0.9", "0.1.0", false},
        {"0.1.0", "0.1.1", false}, {"1.0.0", "0.1.0", false},  {"1.2.3", "0.1.0", false},
        {"0.2", "0.1.0", false},   {"0.2.0", "junk", false},   {"1.1.0", "1.0.9", true},
    };

    for (const auto& c : cases)
        EXPECT_EQ (isNewerVersion (c.candidate, c.reference), c.newer)
            << c.candidate << " vs " << c.reference;
}

TEST (HttpsUrlTest, AcceptsOnlyPlainHttpsAddresses)
{
    struct Case
    {
        const char* url;
        bool valid;
    };

    // The scheme must be lower case while the host may mix cases. A port must be a number from 1
    // to 65535, so an empty one, 0 and 65536 fail. A percent sign needs two hex digits after it.
    // Host labels may not be empty, contain an underscore, or begin or end with a hyphen.
    const Case cases[] = {
        {"https://example.com", true},
        {"https://example.com/", true},
        {"https://downloads.example.com/quendral/0.2.0?os=linux&arch=x86_64#notes", true},
        {"https://127.0.0.1:8443/a/b-c_d.e~f/%20x", true},
        {"https://Example.COM/Path", true},
        {"http://example.com/", false},
        {"HTTPS://example.com/", false},
        {"https:/example.com/", false},
        {"https://", false},
        {"https:///path", false},
        {"ftp://example.com/", false},
        {"https://example.com/a b", false},
        {"https://example.com/a\tb", false},
        {"https://example.com/a\nb", false},
        {"https://example.com/a\rb", false},
        {" https://example.com/", false},
        // Shell syntax, which reached /bin/sh through JUCE's launcher.
        {"https://example.com/\"; touch /tmp/x; \"", false},
        {"https://example.com/$(touch /tmp/x)", false},
        {"https://example.com/$(touch${IFS}x)", false},
        {"https://example.com/`id`", false},
        {"https://example.com/a;id", false},
        {"https://example.com/a'b", false},
        {"https://example.com/a|b", false},
        {"https://example.com/a>b", false},
        {"https://example.com/a\\b", false},
        {"https://example.com/a{b}", false},
        {"https://example.com/a!b", false},
        {"https://example.com/a*b", false},
        // Deceptive or malformed hosts.
        {"https://trusted.example@evil.example/", false},
        {"https://-bad.example/", false},
        {"https://bad-.example/", false},
        {"https://a..b/", false},
        {"https://exa_mple.com/", false},
        {"https://example.com:/", false},
        {"https://example.com:0/", false},
        {"https://example.com:65536/", false},
        {"https://example.com:443x/", false},
        {"https://[::1]/", false},
        // Escapes must be complete.
        {"https://example.com/%", false},
        {"https://example.com/%2", false},
        {"https://example.com/%zz", false},
        {"https://exämple.com/", false},
        {"https://example.com/ä", false},
    };

    for (const auto& c : cases)
        EXPECT_EQ (isValidHttpsUrl (juce::String::fromUTF8 (c.url)), c.valid) << c.url;

    // The fixed prefix has 20 characters, so these two lengths are 2048, the longest accepted, and
    // 2049.
    EXPECT_TRUE (isValidHttpsUrl ("https://example.com/" + juce::String::repeatedString ("a", 2028)));
    EXPECT_FALSE (isValidHttpsUrl ("https://example.com/" + juce::String::repeatedString ("a", 2029)));
}

TEST (HttpsUrlTest, RedirectTargetsResolveAndStayOnHttps)
{
    struct Case
    {
        const char *from, *location, *expected;
    };

    // An empty expected value means the redirect is refused. A leading slash keeps host and port,
    // a bare name replaces the last path segment and drops the old query, a lone query keeps the
    // path, and a double slash keeps just the scheme. Blanks around the location are trimmed. The
    // resolved address must pass the https rules, and in the last row a plain http starting
    // address is refused as well.
    const Case cases[] = {
        {"https://a.example/x/y.json", "https://b.example/z.json", "https://b.example/z.json"},
        {"https://a.example:8443/x/y.json", "/z.json", "https://a.example:8443/z.json"},
        {"https://a.example/x/y.json?q=1", "z.json", "https://a.example/x/z.json"},
        {"https://a.example/x/y.json", "//b.example/z", "https://b.example/z"},
        {"https://a.example/x/y.json", "?v=2", "https://a.example/x/y.json?v=2"},
        {"https://a.example/x/y.json", "  https://b.example/  ", "https://b.example/"},
        {"https://a.example/x/y.json", "http://b.example/z.json", ""},
        {"https://a.example/x/y.json", "HTTP://b.example/z.json", ""},
        {"https://a.example/x/y.json", "ftp://b.example/z.json", ""},
        {"https://a.example/x/y.json", "javascript:alert(1)", ""},
        {"https://a.example/x/y.json", "/$(id)", ""},
        {"https://a.example/x/y.json", "https://b.example/a b", ""},
        {"http://a.example/x/y.json", "/z.json", ""},
    };

    for (const auto& c : cases)
        EXPECT_EQ (resolveRedirectTarget (c.from, c.location), juce::String (c.expected)) << c.location;
}
} // namespace
