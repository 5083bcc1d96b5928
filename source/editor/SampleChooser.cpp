#include "editor/SampleChooser.h"

#include "core/QuendralAudioProcessor.h"

namespace Quendral
{
juce::String sampleFilePatterns()
{
    juce::StringArray patterns { "*.wav", "*.wave", "*.aif", "*.aiff", "*.flac" };

    for (int i = 0, n = patterns.size(); i < n; ++i)
        patterns.add (patterns[i].toUpperCase());

    return patterns.joinIntoString (";");
}

bool usesNativeSampleDialog (juce::AudioProcessor::WrapperType wrapper)
{
    return wrapper == juce::AudioProcessor::wrapperType_Standalone;
}

void launchSampleChooser (std::unique_ptr<juce::FileChooser>& slot, QuendralAudioProcessor& processor,
                          juce::Component* owner)
{
    slot = std::make_unique<juce::FileChooser> (
        "Load a Quendral source sample", processor.getSampleBrowseFolder(), sampleFilePatterns(),
        usesNativeSampleDialog (processor.wrapperType), false, nullptr);

    const auto workingFolder = juce::File::getCurrentWorkingDirectory();
    juce::Component::SafePointer<juce::Component> safeOwner (owner);
    auto* p = &processor;

    slot->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                       [safeOwner, p, workingFolder] (const juce::FileChooser& chooser)
                       {
                           workingFolder.setAsCurrentWorkingDirectory();
                           const auto file = chooser.getResult();

                           if (safeOwner == nullptr || !file.existsAsFile())
                               return;

                           p->setLastSampleFolder (file.getParentDirectory());
                           p->loadSampleAsync (file, {});
                       });
}
} // namespace Quendral
