#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace Quendral
{
// The dialog that picks one audio file (a sample or an impulse response). Message thread.
//
// Linux's native dialog filters case-sensitively, so the patterns name both cases. It also moves the
// process's working folder to the start folder, which inside a host is the host's: plug-ins therefore
// use JUCE's own dialog, and the working folder is put back when the dialog ends either way.

// "*.wav;*.wave;*.aif;*.aiff;*.flac" and the same in upper case.
juce::String audioFileChooserPatterns();

// Replaces the chooser and launches it; onChosen gets an existing file only, and is not called when
// the dialog is cancelled.
void launchAudioFileChooser (std::unique_ptr<juce::FileChooser>& chooser, const juce::String& title,
                             const juce::File& startLocation, bool useNativeDialog,
                             std::function<void (const juce::File&)> onChosen);
} // namespace Quendral
