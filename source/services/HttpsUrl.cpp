/*
 * Decides whether a text is an https address of a narrow form, and resolves redirect locations to
 * such addresses. isValidHttpsUrl splits the text into authority and remainder and tests each by
 * its own rules, without decoding or rewriting anything. resolveRedirectTarget builds an absolute
 * address from the one that answered and puts it through the same test, so both entry points keep
 * one rule.
 */
#include "services/HttpsUrl.h"

namespace QuenUpdate
{
namespace
{
constexpr int maxUrlLength = 2048;
const juce::String scheme ("https://");

bool isAsciiLetterOrDigit (juce::juce_wchar c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool isHexDigit (juce::juce_wchar c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isValidHost (const juce::String& host)
{
    if (host.isEmpty() || host.length() > 253)
        return false;

    juce::StringArray labels;
    labels.addTokens (host, ".", {});

    for (const auto& label : labels)
    {
        // Dotted digits pass by the same label rule as names, and a single label such as
        // "localhost" is enough.
        if (label.isEmpty() || label.length() > 63 || label.startsWithChar ('-') || label.endsWithChar ('-'))
            return false;

        for (auto c : label)
            if (!isAsciiLetterOrDigit (c) && c != '-')
                return false;
    }

    return true;
}

bool isValidPort (const juce::String& port)
{
    // The length test comes first, so getIntValue sees at most 99999 and cannot overflow; "65536"
    // passes that test and fails the range.
    return port.isNotEmpty() && port.length() <= 5 && port.containsOnly ("0123456789") &&
           port.getIntValue() >= 1 && port.getIntValue() <= 65535;
}

bool isValidAuthority (const juce::String& authority)
{
    const auto colon = authority.indexOfChar (':');

    if (colon < 0)
        return isValidHost (authority);

    // Splitting at the first colon leaves a second one in the port part, where only digits pass.
    return isValidHost (authority.substring (0, colon)) && isValidPort (authority.substring (colon + 1));
}

bool isValidRemainder (const juce::String& rest)
{
    const juce::CharPointer_ASCII allowed ("-._~/?#&=+,:");

    for (auto p = rest.getCharPointer(); !p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        if (isAsciiLetterOrDigit (c) || allowed.indexOf (c) >= 0)
            continue;

        // p already stands after the %, so for "%2F" the test looks at 2 and F. In a cut-off
        // escape the terminating zero is no hex digit, and the test stops there without reading
        // past it.
        if (c != '%' || !isHexDigit (p[0]) || !isHexDigit (p[1]))
            return false;

        p += 2;
    }

    return true;
}

// Splits "https://host:port/path?q" after the scheme into authority and the rest (which starts with
// one of / ? # or is empty).
void splitAfterScheme (const juce::String& url, juce::String& authority, juce::String& rest)
{
    const auto afterScheme = url.substring (scheme.length());
    const auto end = afterScheme.indexOfAnyOf ("/?#");

    authority = end < 0 ? afterScheme : afterScheme.substring (0, end);
    rest = end < 0 ? juce::String() : afterScheme.substring (end);
}
} // namespace

bool isValidHttpsUrl (const juce::String& text)
{
    if (text.length() > maxUrlLength || !text.startsWith (scheme))
        return false;

    juce::String authority, rest;
    splitAfterScheme (text, authority, rest);

    return isValidAuthority (authority) && isValidRemainder (rest);
}

juce::String resolveRedirectTarget (const juce::String& fromUrl, const juce::String& location)
{
    if (!isValidHttpsUrl (fromUrl))
        return {};

    const auto target = location.trim();
    juce::String resolved;

    if (target.startsWith (scheme))
    {
        resolved = target;
    }
    else if (target.startsWith ("//"))
    {
        resolved = "https:" + target;
    }
    else if (target.containsChar (':') &&
             !target.upToFirstOccurrenceOf (":", false, false).containsAnyOf ("/?#"))
    {
        // Any other scheme, http above all.
        return {};
    }
    else
    {
        juce::String authority, rest;
        splitAfterScheme (fromUrl, authority, rest);
        const auto origin = scheme + authority;

        // Cutting at ? and then at # leaves the part before whichever comes first.
        const auto path =
            rest.upToFirstOccurrenceOf ("?", false, false).upToFirstOccurrenceOf ("#", false, false);

        // With the path "/a/b", the location "/z" gives "/z", "?y" gives "/a/b?y" and "c" gives
        // "/a/c".
        if (target.startsWithChar ('/'))
            resolved = origin + target;
        else if (target.startsWithChar ('?') || target.startsWithChar ('#'))
            resolved = origin + path + target;
        else
        {
            const auto directory = path.upToLastOccurrenceOf ("/", true, false);
            // An answering address without a path has an empty directory; the added slash keeps
            // the target from running into the host name.
            resolved = origin + (directory.isEmpty() ? juce::String ("/") : directory) + target;
        }
    }

    return isValidHttpsUrl (resolved) ? resolved : juce::String();
}
} // namespace QuenUpdate
