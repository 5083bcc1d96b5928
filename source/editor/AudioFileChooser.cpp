/*
 * Starts an asynchronous open dialog for one audio file and returns at once. The outcome arrives
 * later in the launch callback, so the caller's unique_ptr has to keep the chooser alive until the
 * dialog closes.
 */
#include "editor/AudioFileChooser.h"

namespace Quendral
{
juce::String audioFileChooserPatterns()
{
    const juce::String lower ("*.wav;*.wave;*.aif;*.aiff;*.flac");
    return lower + ";" + lower.toUpperCase();
}

void launchAudioFileChooser (std::unique_ptr<juce::FileChooser>& chooser, const juce::String& title,
                             const juce::File& startLocation, bool useNativeDialog,
                             std::function<void (const juce::File&)> onChosen)
{
    // Read before the launch and captured by value, since the callback runs after this function's
    // locals have gone.
    const auto workingFolder = juce::File::getCurrentWorkingDirectory();
    chooser = std::make_unique<juce::FileChooser> (title, startLocation, audioFileChooserPatterns(),
                                                   useNativeDialog, false, nullptr);
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [workingFolder, onChosen = std::move (onChosen)] (const juce::FileChooser& fc)
                          {
                              // Restored before the result is looked at, so it also happens on a
                              // cancel, and onChosen already runs in the original folder.
                              if (juce::File::getCurrentWorkingDirectory() != workingFolder)
                                  workingFolder.setAsCurrentWorkingDirectory();

                              const auto file = fc.getResult();
                              if (onChosen != nullptr && file.existsAsFile())
                                  onChosen (file);
                          });
}
} // namespace Quendral
