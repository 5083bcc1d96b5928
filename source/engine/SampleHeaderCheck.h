#pragma once

#include <juce_core/juce_core.h>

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
} // namespace Quendral
