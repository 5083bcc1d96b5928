#include "core/ContentLibrary.h"

namespace Quendral
{
juce::File ContentLibrary::contentRootFolder()
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
        .getChildFile ("Talvenmirrowick Audio")
        .getChildFile ("Quendral");
}

juce::File ContentLibrary::userPresetFolder()
{
    return contentRootFolder().getChildFile ("Presets").getChildFile ("Vanta").getChildFile ("User");
}

juce::File ContentLibrary::userSampleFolder()
{
    return contentRootFolder().getChildFile ("Samples");
}

juce::File ContentLibrary::editorSizeFile (const juce::String& productName)
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Talvenmirrowick")
        .getChildFile (productName)
        .getChildFile ("editor-size.txt");
}
} // namespace Quendral
