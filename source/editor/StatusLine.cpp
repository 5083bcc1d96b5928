/*
 * Turns processor readings, control tooltips and limiter values into short texts and colours for
 * the editor. The free functions keep no state; hoverHintFor finds a tooltip and passes it through
 * statusHintText. On each tick the composed status gives way to a non-empty hint, and both give
 * way to the disco message while its countdown, the one piece of state here, lasts.
 */
#include "editor/StatusLine.h"

#include "editor/ParameterHelpText.h"
#include "midi/LearnSlider.h"

#include <cmath>

namespace Quendral
{
namespace
{
const char* const separator = "   |   ";

// The sentences the parameter widgets append to their tooltips; the hint leaves them out.
const char* const widgetSuffixes[] = { knobHelpSuffix, comboHelpSuffix,
                                       QuendralMidi::LearnSlider::learnHint };

constexpr int maxHintLength = 140;
} // namespace

juce::String composeStatusLine (const StatusReadings& readings)
{
    auto line = readings.statusText;
    // Clamped before rounding, so 0.456 reads 46% and 1.2 reads 100%.
    line << separator << "Spectral buffer "
         << juce::String ((int) std::lround (juce::jlimit (0.0f, 1.0f, readings.spectralFill) * 100.0f))
         << "%";
    if (readings.updateAvailable)
        line << separator << "Update available";
    if (readings.underrunRecovered)
        line << separator << "underrun recovered";
    if (readings.loading)
        line << separator << "loading";
    return line;
}

LimitIndicator limitIndicatorFor (float gainReductionDb)
{
    // The negated comparison also sends NaN to the empty indicator.
    if (!(gainReductionDb >= 0.1f))
        return { {}, juce::Colour (0xff91a9ca) };

    return { "LIMIT " + juce::String (gainReductionDb, 1) + " dB",
             juce::Colour (gainReductionDb > 12.0f ? 0xffff4f64 : 0xffffa13d) };
}

juce::String statusHintText (const juce::String& tooltip)
{
    auto text = tooltip;
    for (auto* suffix : widgetSuffixes)
        text = text.replace (suffix, "");
    // The suffixes go before the split below, or they could use up one of the two sentences.
    text = text.trim();

    juce::StringArray sentences;
    while (text.isNotEmpty() && sentences.size() < 2)
    {
        // A full stop ends a sentence only when a space follows, so "0.5" stays whole.
        const auto stop = text.indexOf (". ");
        if (stop < 0)
        {
            sentences.add (text.trim());
            break;
        }
        sentences.add (text.substring (0, stop + 1).trim());
        text = text.substring (stop + 2);
    }

    if (sentences.isEmpty())
        return {};

    auto hint = sentences[0];
    if (sentences.size() >= 2)
    {
        juce::StringArray tokens;
        tokens.addTokens (sentences[0], " ", {});
        // A first sentence of up to three words acts as a title: "Filter cutoff. Sets the
        // brightness." becomes "Filter cutoff:  Sets the brightness." After a longer one the
        // second sentence is dropped.
        if (tokens.size() <= 3)
            hint = sentences[0].trimCharactersAtEnd (".") + ":  " + sentences[1];
    }

    if (hint.length() > maxHintLength)
    {
        hint = hint.substring (0, maxHintLength);
        const auto lastSpace = hint.lastIndexOfChar (' ');
        // Cuts at a word boundary unless that would leave 60 characters or fewer.
        if (lastSpace > 60)
            hint = hint.substring (0, lastSpace);
        hint = hint.trimEnd() + juce::String::charToString ((juce::juce_wchar) 0x2026);
    }
    return hint;
}

juce::String hoverHintFor (juce::Component* underMouse, const juce::Component& editor)
{
    if (underMouse == nullptr || underMouse == &editor || !editor.isParentOf (underMouse))
        return {};

    // An empty tooltip lets the search go on to the parent; the first non-empty one ends it, even
    // if its hint comes out empty.
    for (auto* c = underMouse; c != nullptr && c != &editor; c = c->getParentComponent())
        if (auto* client = dynamic_cast<juce::TooltipClient*> (c))
        {
            const auto tip = client->getTooltip();
            if (tip.isNotEmpty())
                return statusHintText (tip);
        }
    return {};
}

StatusLine::Shown StatusLine::tick (const StatusReadings& readings, const juce::String& hint, bool discoOn)
{
    Shown shown { composeStatusLine (readings), juce::Colour (statusColour) };

    if (hint.isNotEmpty())
        shown = { hint, juce::Colour (hintColour) };

    if (discoTicksLeft > 0)
    {
        // Counts calls, not time; the text follows discoOn as it is on each call.
        --discoTicksLeft;
        shown = { discoOn ? "VEZAR OZIRAR IS IN THE HOUSE  (right-click CLEAR to send it home)"
                          : "Vezar Ozirar has gone home.",
                  juce::Colour (discoColour) };
    }
    return shown;
}
} // namespace Quendral
