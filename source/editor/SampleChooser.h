#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

class QuendralAudioProcessor;

namespace Quendral
{
// The file patterns of the sample chooser, each in lower and upper case: the native Linux dialogs
// (zenity, kdialog) match them case-sensitively, and "X.WAV" must be as choosable as it is droppable.
juce::String sampleFilePatterns();

// The native dialog only in the standalone program: zenity changes the working folder of the process
// that runs it, which inside a plug-in is the host's.
bool usesNativeSampleDialog (juce::AudioProcessor::WrapperType wrapper);

// LOAD SAMPLE's chooser, kept in slot (replacing an earlier one): a chosen file that still exists
// becomes the last sample folder's file and loads; a cancelled dialog does nothing. The working folder
// is put back when the dialog returns. The callback does nothing once owner is gone.
void launchSampleChooser (std::unique_ptr<juce::FileChooser>& slot, QuendralAudioProcessor& processor,
                          juce::Component* owner);
} // namespace Quendral
