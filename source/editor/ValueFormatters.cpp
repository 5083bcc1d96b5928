#include "editor/ValueFormatters.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

namespace Quendral
{
namespace
{
// Exact halves to the even integer (the default floating-point rounding mode).
double roundHalfEven (double x)
{
    return std::nearbyint (x);
}

juce::String integerText (double x)
{
    return juce::String ((juce::int64) roundHalfEven (x));
}

// Kilohertz with exactly two decimals, counted in tens of hertz so that 12345 Hz reads 12.35.
juce::String kilohertzText (double frequency)
{
    const auto tens = (juce::int64) std::round (frequency / 10.0);
    return juce::String (tens / 100) + "." + juce::String (tens % 100).paddedLeft ('0', 2);
}

// Typed values can be absurd ("1e999"); what goes back to a knob is always a finite number.
double finite (double value)
{
    if (std::isnan (value))
        return 0.0;

    constexpr double limit = 1.0e12;
    return juce::jlimit (-limit, limit, value);
}

struct LeadingNumber
{
    bool found = false;
    double value = 0.0;
    juce::String::CharPointerType rest;
};

// The number at the start of the text (after white space), as JUCE reads it, and what follows it.
LeadingNumber readLeadingNumber (const juce::String& text)
{
    auto start = text.getCharPointer().findEndOfWhitespace();
    auto end = start;
    const auto value = juce::CharacterFunctions::readDoubleValue (end);
    return { end != start, finite (value), end };
}

int semitoneOfLetter (juce::juce_wchar letter)
{
    switch (letter)
    {
        case 'C':
            return 0;
        case 'D':
            return 2;
        case 'E':
            return 4;
        case 'F':
            return 5;
        case 'G':
            return 7;
        case 'A':
            return 9;
        case 'B':
            return 11;
        default:
            return -1;
    }
}

// Octaves of the MIDI note names; anything beyond is pinned to the nearest, so a long run of digits can
// neither overflow nor reach infinity.
constexpr int lowestOctave = -1;
constexpr int highestOctave = 9;

bool readOctave (const juce::String& text, int& octave)
{
    if (text.isEmpty() || !text.containsOnly ("-0123456789"))
        return false;

    auto p = text.getCharPointer();
    const bool negative = *p == '-';

    while (*p == '-')
        ++p;

    long long magnitude = 0;

    for (; juce::CharacterFunctions::isDigit (*p); ++p)
        magnitude = juce::jmin (magnitude * 10 + (*p - '0'), 1000LL);

    octave = (int) juce::jlimit ((long long) lowestOctave, (long long) highestOctave,
                                 negative ? -magnitude : magnitude);
    return true;
}

bool parseNoteName (const juce::String& s, double& frequency)
{
    const auto semitone = semitoneOfLetter (juce::CharacterFunctions::toUpperCase (s[0]));

    if (semitone < 0)
        return false;

    int accidental = 0;

    if (s[1] == '#')
        accidental = 1;
    else if (s[1] == 'b')
        accidental = -1;

    int octave = 0;

    if (!readOctave (s.substring (accidental != 0 ? 2 : 1).trim(), octave))
        return false;

    frequency = 440.0 * std::pow (2.0, (12.0 * octave + semitone + accidental - 57.0) / 12.0);
    return true;
}

bool readsAsKilohertz (const juce::String& s, const LeadingNumber& number)
{
    if (s.containsIgnoreCase ("khz"))
        return true;

    // The comb cutoff shows itself as "1.60k F#6"; typed back, the bare "k" means kilohertz too.
    if (!number.found)
        return false;

    const auto next = *number.rest.findEndOfWhitespace();
    return next == 'k' || next == 'K';
}
} // namespace

juce::String formatCombFeedbackPercent (double value)
{
    const auto t = juce::jlimit (0.0, 1.0, (value - 0.2) / 9.8);
    return integerText ((t * 0.72 + 0.25) * 100.0) + "%";
}

juce::String formatHertz (double frequency)
{
    if (frequency >= 1000.0)
        return kilohertzText (frequency) + " kHz";

    return integerText (frequency) + " Hz";
}

juce::String formatHertzWithNote (double frequency)
{
    if (frequency <= 0.0 || !std::isfinite (frequency))
        return formatHertz (frequency);

    const auto note =
        (int) juce::jlimit (0.0, 127.0, roundHalfEven (std::log2 (frequency / 440.0) * 12.0 + 69.0));
    const auto hertz = frequency < 1000.0 ? integerText (frequency) + " Hz" : kilohertzText (frequency) + "k";
    return hertz + " " + juce::MidiMessage::getMidiNoteName (note, true, true, 4);
}

double parseFrequencyText (const juce::String& text,
                           const std::function<double (const juce::String&)>& fallback)
{
    const auto s = text.trim()
                       .replace (juce::String::charToString ((juce::juce_wchar) 0x266f), "#")
                       .replace (juce::String::charToString ((juce::juce_wchar) 0x266d), "b");

    if (s.isNotEmpty())
    {
        double frequency = 0.0;

        if (parseNoteName (s, frequency))
            return finite (frequency);

        const auto number = readLeadingNumber (s);

        if (readsAsKilohertz (s, number))
            return finite (number.value * 1000.0);
    }

    if (fallback)
        return finite (fallback (text));

    return readLeadingNumber (s).value;
}

double parseCombFeedbackPercent (const juce::String& text,
                                 const std::function<double (const juce::String&)>& fallback)
{
    const auto number = readLeadingNumber (text);

    if (!number.found)
        return fallback ? finite (fallback (text)) : 0.2;

    const auto t = juce::jlimit (0.0, 1.0, (number.value / 100.0 - 0.25) / 0.72);
    return 0.2 + 9.8 * t;
}
} // namespace Quendral
