#pragma once

#include "core/ContentLibrary.h"

namespace Quendral
{
// Lists, reads and writes the preset files of the content folders.
class PresetLibrary
{
public:
    explicit PresetLibrary (ContentLibrary& library) : contentLibrary (library) {}

private:
    ContentLibrary& contentLibrary;

    JUCE_DECLARE_NON_COPYABLE (PresetLibrary)
};
} // namespace Quendral
