/*
 * Pins down how frequencies and comb feedback turn into knob text and how typed text turns back
 * into numbers. Formatters are checked against tables first, then the parsers, which take a
 * fallback function for text they don't recognise. Hostile input must still give finite numbers.
 * The round trips join both directions, so a change to a formatter's text usually needs a matching
 * change in its parser.
 */
#include "editor/ValueFormatters.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using namespace Quendral;

// Built from code points, so the source file's encoding cannot change them.
const juce::String sharp = juce::String::charToString ((juce::juce_wchar) 0x266f);
const juce::String flat = juce::String::charToString ((juce::juce_wchar) 0x266d);

TEST (ValueFormattersTest, FeedbackPercent)
{
    // The range 0.2 to 10 maps linearly onto 25% to 97%: 5.1 is halfway, 25 + 72 * 4.9 / 9.8 = 61.
    // Values outside the range are held at its ends.
    const std::pair<double, const char*> cases[] = { { 0.2, "25%" },  { 10.0, "97%" }, { 0.0, "25%" },
                                                     { 20.0, "97%" }, { 5.1, "61%" },  { -1.0e300, "25%" } };

    for (const auto& [value, text] : cases)
        EXPECT_EQ (formatCombFeedbackPercent (value), text) << value;
}

TEST (ValueFormattersTest, Hertz)
{
    // The unit follows the unrounded value, so 999.6 shows as "1000 Hz" and only 1000.0 switches
    // to kHz. Exact halves round to the even number: 0.5 gives 0 and 2.5 gives 2.
    const std::pair<double, const char*> cases[] = { { 850.0, "850 Hz" },      { 999.4, "999 Hz" },
                                                     { 999.6, "1000 Hz" },     { 1000.0, "1.00 kHz" },
                                                     { 1500.0, "1.50 kHz" },   { 12345.0, "12.35 kHz" },
                                                     { 20000.0, "20.00 kHz" }, { 0.5, "0 Hz" },
                                                     { 2.5, "2 Hz" },          { 0.0, "0 Hz" } };

    for (const auto& [value, text] : cases)
        EXPECT_EQ (formatHertz (value), text) << value;
}

TEST (ValueFormattersTest, HertzWithNote)
{
    // The note is the nearest semitone, held between C-1 and G9: 20000 Hz would be note 135 but
    // shows G9, note 127, and 1 Hz shows C-1. Zero and negative frequencies have no logarithm, so
    // they show no note.
    const std::pair<double, const char*> cases[] = { { 440.0, "440 Hz A4" },  { 1500.0, "1.50k F#6" },
                                                     { 30.0, "30 Hz B0" },    { 20000.0, "20.00k G9" },
                                                     { 261.63, "262 Hz C4" }, { 0.0, "0 Hz" },
                                                     { -50.0, "-50 Hz" },     { 1.0, "1 Hz C-1" } };

    for (const auto& [value, text] : cases)
        EXPECT_EQ (formatHertzWithNote (value), text) << value;
}

TEST (ValueFormattersTest, ParsesNoteNamesKilohertzAndFallsBack)
{
    // No case below parses to -123, so that result proves the fallback was called.
    const auto fallback = [] (const juce::String&) { return -123.0; };

    struct Case
    {
        juce::String text;
        double expected;
    };

    // A note must fill the whole text, which sends "A4x" and "440 Hz A4" to the fallback, while a
    // number with k may have a note after it. Accidentals can cross an octave: Cb4 is the B below
    // C4, 246.942 Hz.
    const Case cases[] = { { "a4", 440.0 },
                           { "A4", 440.0 },
                           { "A 4", 440.0 },
                           { "  A4  ", 440.0 },
                           { "Bb3", 233.082 },
                           { "B" + flat + "3", 233.082 },
                           { "F#3", 184.997 },
                           { "F" + sharp + "3", 184.997 },
                           { "C-1", 8.1758 },
                           { "C4", 261.626 },
                           { "Cb4", 246.942 },
                           { "2.5 kHz", 2500.0 },
                           { "2.5KHZ", 2500.0 },
                           // The comb cutoff's own text, typed back.
                           { "1.60k", 1600.0 },
                           { "1.50k F#6", 1500.0 },
                           { "1.5 K", 1500.0 },
                           { "H4", -123.0 },
                           { "A4x", -123.0 },
                           { "A", -123.0 },
                           { "440 Hz A4", -123.0 },
                           { "", -123.0 },
                           { "kilo", -123.0 } };

    // The tolerance covers the table's rounded note frequencies.
    for (const auto& c : cases)
        EXPECT_NEAR (parseFrequencyText (c.text, fallback), c.expected, 0.01) << c.text;

    // The fallback sees the text as typed.
    juce::String seen;
    parseFrequencyText ("  850 Hz ",
                        [&] (const juce::String& t)
                        {
                            seen = t;
                            return 0.0;
                        });
    EXPECT_EQ (seen, "  850 Hz ");

    // Without a fallback: the leading number.
    EXPECT_DOUBLE_EQ (parseFrequencyText ("850 Hz", {}), 850.0);
    // Empty text without a fallback reads as zero.
    EXPECT_DOUBLE_EQ (parseFrequencyText ("", {}), 0.0);
}

TEST (ValueFormattersTest, NoParserOverflowsOrReturnsInfinity)
{
    // This fallback can itself return infinity or NaN, as JUCE reads "inf" and "nan" that way, so
    // the parsers must check its result as well as their own.
    const auto passThrough = [] (const juce::String& t) { return t.getDoubleValue(); };

    // The list covers octaves too long for an int, exponents beyond a double, and "1e308k", which
    // overflows only once multiplied by 1000. B#9 and Cb-1 step past the ends of the note range
    // through their accidentals.
    for (const auto* text : { "C99999999999", "C-99999999999", "G999999999999999999999999", "1e999", "-1e999",
                              "1e999 kHz", "1e308k", "inf", "-inf kHz", "nan", "NaN k", "B#9", "Cb-1" })
    {
        const auto withFallback = parseFrequencyText (text, passThrough);
        const auto without = parseFrequencyText (text, {});
        const auto feedback = parseCombFeedbackPercent (text, passThrough);
        EXPECT_TRUE (std::isfinite (withFallback)) << text;
        EXPECT_TRUE (std::isfinite (without)) << text;
        EXPECT_TRUE (std::isfinite (feedback)) << text;
    }

    // Octaves of typed notes stay within the note names' range.
    EXPECT_NEAR (parseFrequencyText ("C99999999999", {}), parseFrequencyText ("C9", {}), 1.0e-6);
    EXPECT_NEAR (parseFrequencyText ("C-99999999999", {}), parseFrequencyText ("C-1", {}), 1.0e-9);
}

TEST (ValueFormattersTest, RoundTripOverTheAudibleRange)
{
    // What the comb cutoff shows, typed back, lands where it was (to the shown precision).
    for (double f = 20.0; f <= 20000.0; f *= 1.01)
    {
        const auto withNote = parseFrequencyText (formatHertzWithNote (f),
                                                  [] (const juce::String& t) { return t.getDoubleValue(); });
        const auto plain =
            parseFrequencyText (formatHertz (f), [] (const juce::String& t) { return t.getDoubleValue(); });
        // Half of the last shown digit: whole hertz below 1000, and two decimals of a kilohertz,
        // or 10 Hz steps, from there on.
        const auto tolerance = f < 1000.0 ? 0.5 : 5.0;
        EXPECT_NEAR (withNote, f, tolerance) << formatHertzWithNote (f);
        EXPECT_NEAR (plain, f, tolerance) << formatHertz (f);
    }
}

TEST (ValueFormattersTest, FeedbackPercentParsesThroughItsDisplay)
{
    // For "50%" this would return 50, so the results below also show that a percentage bypasses
    // it.
    const auto knobsOwn = [] (const juce::String& t) { return t.getDoubleValue(); };

    EXPECT_NEAR (parseCombFeedbackPercent ("25%", knobsOwn), 0.2, 1.0e-9);
    EXPECT_NEAR (parseCombFeedbackPercent ("97%", knobsOwn), 10.0, 1.0e-9);
    // The display formula turned round: 50% lies 0.25 of the 0.72 span above the bottom, which
    // gives about 3.603.
    EXPECT_NEAR (parseCombFeedbackPercent ("50%", knobsOwn), 0.2 + 9.8 * 0.25 / 0.72, 1.0e-9);
    EXPECT_NEAR (parseCombFeedbackPercent (" 50 % ", knobsOwn), 0.2 + 9.8 * 0.25 / 0.72, 1.0e-9);
    // Percentages the knob cannot show are held at the ends of its range.
    EXPECT_NEAR (parseCombFeedbackPercent ("0%", knobsOwn), 0.2, 1.0e-9);
    EXPECT_NEAR (parseCombFeedbackPercent ("150%", knobsOwn), 10.0, 1.0e-9);
    // Text without a number goes to the fallback, whose answer is taken as a feedback value and
    // not as a percentage. Without a fallback the result is the lowest feedback.
    EXPECT_NEAR (parseCombFeedbackPercent ("high", [] (const juce::String&) { return 4.0; }), 4.0, 1.0e-9);
    EXPECT_NEAR (parseCombFeedbackPercent ("high", {}), 0.2, 1.0e-9);

    // Every shown percentage reads back to a value that shows the same.
    for (double x = 0.2; x <= 10.0; x += 0.05)
    {
        const auto shown = formatCombFeedbackPercent (x);
        EXPECT_EQ (formatCombFeedbackPercent (parseCombFeedbackPercent (shown, knobsOwn)), shown) << x;
    }
}
} // namespace
