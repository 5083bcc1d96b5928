/*
 * Feeds hand-made readings and tooltips to the editor's status line code and compares the
 * resulting text and colour. Free functions are tried first: one composes the status, one picks
 * the limiter mark, one shortens a tooltip and one finds the hint for a hovered component. The
 * last test drives a StatusLine object tick by tick, since its timed message depends on state kept
 * between calls. The exact strings, double spaces included, are the contract.
 */
#include "editor/StatusLine.h"

#include <gtest/gtest.h>

using namespace Quendral;

TEST (StatusLine, ComposesTheStatusAndItsLiveMarks)
{
    // Default readings have an empty status text and a full buffer, so the line starts straight
    // with a separator. Each mark brings its own separator in front.
    StatusReadings r;
    EXPECT_EQ (composeStatusLine (r), "   |   Spectral buffer 100%");

    r.statusText = "Loaded preset: Glass";
    r.spectralFill = 0.426f;
    r.updateAvailable = true;
    r.underrunRecovered = true;
    r.loading = true;
    EXPECT_EQ (composeStatusLine (r), "Loaded preset: Glass   |   Spectral buffer 43%   |   Update available"
                                      "   |   underrun recovered   |   loading");
}

TEST (StatusLine, LimitThresholds)
{
    struct Case
    {
        float db;
        const char* text;
        juce::uint32 colour;
    };
    // Both limits are checked on either side: 0.1 dB already shows the mark, and 12.0 dB is still
    // orange while 12.1 dB turns red. NaN must fall back to the idle look, empty text in the idle
    // colour.
    const Case cases[] = { { 0.0f, "", 0xff91a9ca },
                           { 0.09f, "", 0xff91a9ca },
                           { 0.1f, "LIMIT 0.1 dB", 0xffffa13d },
                           { 12.0f, "LIMIT 12.0 dB", 0xffffa13d },
                           { 12.1f, "LIMIT 12.1 dB", 0xffff4f64 },
                           { std::nanf (""), "", 0xff91a9ca } };
    for (const auto& c : cases)
    {
        const auto indicator = limitIndicatorFor (c.db);
        EXPECT_EQ (indicator.text, juce::String (c.text)) << c.db;
        EXPECT_EQ (indicator.designedColour.getARGB(), c.colour) << c.db;
    }
}

TEST (StatusLine, HintTextRules)
{
    const auto ellipsis = juce::String::charToString ((juce::juce_wchar) 0x2026);
    struct Case
    {
        juce::String tooltip, hint;
    };
    // A short first sentence becomes a title with a colon and two spaces, followed by one more
    // sentence. The stock "Drag to adjust" advice is dropped with what follows it, so "Cutoff."
    // keeps its full stop and a tooltip of nothing else gives an empty hint. Text without spaces
    // is cut hard at 140 characters before the ellipsis.
    const Case cases[] = {
        { "SETTINGS. Opens the Settings panel: MIDI mapping, updates, the user manual and About.",
          "SETTINGS:  Opens the Settings panel: MIDI mapping, updates, the user manual and About." },
        { "Left-click Undo. Right-click Redo.", "Left-click Undo:  Right-click Redo." },
        { "Open the preset browser. Click a preset to hear it; LOAD keeps it, CANCEL goes back.",
          "Open the preset browser." },
        { "RELOOP. Controls the loop-boundary crossfade length. 0 keeps the 5 ms default; 1 crossfades 70% "
          "of the "
          "loop. This control is intentionally excluded from randomisation and modulation.",
          "RELOOP:  Controls the loop-boundary crossfade length." },
        { " Drag to adjust; double-click returns to default.", "" },
        { "Cutoff. Drag to adjust; double-click returns to default. Right-click: MIDI Learn (right-click "
          "again to "
          "cancel; right-click a mapped control to unlearn).",
          "Cutoff." },
        { juce::String::repeatedString ("x", 200), juce::String::repeatedString ("x", 140) + ellipsis },
        { "", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (statusHintText (c.tooltip), c.hint) << c.tooltip;

    const juce::String help =
        "HELP. Left-click turns expanded tooltips on or off: a fuller description pops up when "
        "the mouse rests on a control (the short hint is always in the status bar). Right-click "
        "opens the Quendral user manual (also in Settings > HELP).";
    const auto hint = statusHintText (help);
    // The cut falls between words here: 134 characters plus the ellipsis. Adding " always" would
    // make 141, one over the limit of 140.
    EXPECT_EQ (hint.length(), 135);
    EXPECT_TRUE (hint.startsWith ("HELP:  Left-click turns expanded tooltips on or off"));
    EXPECT_TRUE (hint.endsWith ("(the short hint is" + ellipsis));
}

TEST (StatusLine, HoverHintComesFromTheNearestTooltipInsideTheEditor)
{
    juce::Component editor, group, outside;
    // A Label can carry a tooltip, which a plain Component cannot.
    juce::Label knob;
    editor.addAndMakeVisible (group);
    group.addAndMakeVisible (knob);

    EXPECT_EQ (hoverHintFor (&knob, editor), "");
    knob.setTooltip ("Cutoff. Sets the filter's corner.");
    EXPECT_EQ (hoverHintFor (&knob, editor), "Cutoff:  Sets the filter's corner.");
    EXPECT_EQ (hoverHintFor (&editor, editor), "");
    EXPECT_EQ (hoverHintFor (&outside, editor), "");
    EXPECT_EQ (hoverHintFor (nullptr, editor), "");
}

TEST (StatusLine, DiscoMessageOverHintOverStatus)
{
    StatusLine line;
    StatusReadings r;
    r.statusText = "Ready";

    auto shown = line.tick (r, {}, false);
    EXPECT_EQ (shown.text, "Ready   |   Spectral buffer 100%");
    EXPECT_EQ (shown.designedColour.getARGB(), StatusLine::statusColour);

    // A hint replaces the whole status text and is not appended to it.
    shown = line.tick (r, "Cutoff", false);
    EXPECT_EQ (shown.text, "Cutoff");
    EXPECT_EQ (shown.designedColour.getARGB(), StatusLine::hintColour);

    line.startDiscoMessage();
    // The message must win over a waiting hint for exactly this many ticks, so one tick more or
    // less fails here or just below.
    for (int i = 0; i < StatusLine::discoMessageTicks; ++i)
    {
        shown = line.tick (r, "Cutoff", true);
        ASSERT_EQ (shown.text, "VEZAR OZIRAR IS IN THE HOUSE  (right-click CLEAR to send it home)") << i;
        ASSERT_EQ (shown.designedColour.getARGB(), StatusLine::discoColour);
    }
    EXPECT_EQ (line.tick (r, "Cutoff", true).text, "Cutoff"); // 2.5 s at 20 Hz, then the hint again

    // The last argument picks the message: with false, the same start announces the departure.
    line.startDiscoMessage();
    EXPECT_EQ (line.tick (r, {}, false).text, "Vezar Ozirar has gone home.");
}
