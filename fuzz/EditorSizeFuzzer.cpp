// "editor-size.txt": a hand-editable text file holding the editor's last size, read through the
// same file the processor reads.
#include "FuzzSupport.h"

#include "core/ContentLibrary.h"
#include "core/EditorSizeFile.h"

namespace
{
juce::File sizeFile;
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    quendral::fuzz::initialise();
    sizeFile = Quendral::ContentLibrary::editorSizeFile ("Quendral");
    sizeFile.getParentDirectory().createDirectory();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using Quendral::EditorSize;

    quendral::fuzz::writeInput (sizeFile.getFileName(), data, size, sizeFile.getParentDirectory());
    const auto read = Quendral::readEditorSizeFile ("Quendral", { 1120, 850 });

    QUENDRAL_FUZZ_EXPECT (read.width >= EditorSize::minWidth && read.width <= EditorSize::maxWidth);
    QUENDRAL_FUZZ_EXPECT (read.height >= EditorSize::minHeight && read.height <= EditorSize::maxHeight);

    // The parser alone, on the text as the file reader decodes it.
    const auto text = sizeFile.loadFileAsString();
    QUENDRAL_FUZZ_EXPECT (Quendral::parseEditorSizeText (text, { 1120, 850 }) == read || size > 4096);
    return 0;
}
