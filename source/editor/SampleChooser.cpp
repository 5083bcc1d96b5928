/*
 * Opens the sample dialog through the shared audio file chooser, starting in the processor's
 * browse folder, and turns the chosen file into a folder update followed by an asynchronous load.
 */
#include "editor/SampleChooser.h"

#include "core/QuendralAudioProcessor.h"
#include "editor/AudioFileChooser.h"

namespace Quendral
{
juce::String sampleFilePatterns()
{
    return audioFileChooserPatterns();
}

bool usesNativeSampleDialog (juce::AudioProcessor::WrapperType wrapper)
{
    return wrapper == juce::AudioProcessor::wrapperType_Standalone;
}

void launchSampleChooser (std::unique_ptr<juce::FileChooser>& slot, QuendralAudioProcessor& processor,
                          juce::Component* owner)
{
    juce::Component::SafePointer<juce::Component> safeOwner (owner);
    auto* p = &processor;

    launchAudioFileChooser (slot, "Load a Quendral source sample", processor.getSampleBrowseFolder(),
                            usesNativeSampleDialog (processor.wrapperType),
                            [safeOwner, p] (const juce::File& file)
                            {
                                // The dialog can outlast owner, so this test comes before p, a
                                // plain pointer, is used.
                                if (safeOwner == nullptr)
                                    return;

                                p->setLastSampleFolder (file.getParentDirectory());
                                p->loadSampleAsync (file, {});
                            });
}
} // namespace Quendral
