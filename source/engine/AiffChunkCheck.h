#pragma once

#include <juce_core/juce_core.h>

namespace Quendral
{
// JUCE's AIFF reader trusts the counts in its header: a comment or marker chunk announcing
// 65535 entries makes it read on far past the chunk and the file (seconds for a file of a few
// bytes), and an instrument chunk is allocated at whatever size it claims. This walks the chunks
// first. False when the stream is an AIFF file whose chunks run past its end or whose comment or
// marker entries do not fit their chunk; true for anything else, AIFF or not.
bool aiffChunksFitTheFile (juce::InputStream& stream);
} // namespace Quendral
