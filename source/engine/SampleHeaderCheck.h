#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace Quendral
{
// JUCE's WAV and AIFF readers trust the sizes and counts in a header: a metadata chunk is
// allocated at the size it claims (and written through even when that allocation fails), a list
// chunk is walked to the end it claims, a comment or marker chunk announcing 65535 entries is
// read on far past its chunk. A file of a few bytes can make them allocate gigabytes or spin for
// seconds. This walks the chunks first.
//
// False when a WAV or AIFF stream has a chunk that the reader reads whole running past the end
// of the stream, or comment or marker entries that do not fit their chunk; true for anything
// else. A cut-off sound chunk is left for the decoder to report.
bool headerChunksFitTheFile (juce::InputStream& stream);

// Rates outside 1 kHz .. 768 kHz are header damage, not audio the engines can play.
bool isPlausibleSampleRate (double sampleRate) noexcept;

// False for WAV and AIFF widths other than 8, 16, 24 and 32 bits: JUCE's readers divide by zero,
// spin without progress or leave the buffer untouched on those.
bool hasDecodableSampleWidth (const juce::AudioFormatReader& reader) noexcept;

// Whether a file of this size can hold the frames its reader's header claims: exactly for WAV
// and AIFF, at most 8192 frames a byte for compressed formats.
bool fileCanHoldClaimedFrames (const juce::AudioFormatReader& reader, juce::int64 fileSize) noexcept;
} // namespace Quendral
