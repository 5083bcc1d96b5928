#pragma once

#include <juce_core/juce_core.h>

namespace QuenUpdate
{
// Addresses that reach us from the manifest, the state file or a redirect are outside input and end
// up on a browser's command line. Only a plain https address passes: "https://", a DNS name or IPv4
// host with an optional port, no user info, and a path, query and fragment drawn from letters, digits
// and - . _ ~ / ? # & = + , : % (the last only as a %XX escape). Quotes, $, backticks, ;, parentheses,
// white space, control and non-ASCII characters never pass. At most 2048 characters.
bool isValidHttpsUrl (const juce::String& text);

// The absolute address a redirect's Location names, resolved against the address that answered.
// Empty when the target is not a valid https address (a redirect to http is refused here).
juce::String resolveRedirectTarget (const juce::String& fromUrl, const juce::String& location);
} // namespace QuenUpdate
