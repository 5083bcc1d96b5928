#pragma once

#include "editor/PresetBrowser.h"

class QuendralAudioProcessor;

namespace Quendral
{
// The browser's record filled from the processor's preset operations. The processor must outlive
// the browser that holds the record.
PresetBrowser::Host makePresetBrowserHost (QuendralAudioProcessor& processor);
} // namespace Quendral
