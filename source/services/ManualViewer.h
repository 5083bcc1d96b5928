#pragma once

#include "services/HandOff.h"
#include "services/ManualFile.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace Quendral
{
// The user manual. This build has no embedded web view (JUCE's Linux one forks the host without
// exec and can hang the message thread), so every opening hands the extracted manual file to the
// system browser, falling back to its file:/// address and then to the maker's web site; the
// outcome is reported as a status. The header (title, OPEN IN BROWSER, CLOSE) is the viewer's
// frame for builds that can show the manual inside the window. Message thread.
class ManualViewer : public juce::Component
{
public:
    ManualViewer (juce::String productName, Manual::Source source,
                  HandOff::System& system = HandOff::systemOpener());
    ~ManualViewer() override;

    // Shows the manual: here always through the system (the viewer stays hidden).
    void open();
    void close();

    // The title: product name in upper case, " USER MANUAL", and "  -  status" when there is one.
    void setStatus (const juce::String& status);
    const juce::String& getStatus() const noexcept { return status; }

    // Every status of a hand-off to the system, for the windows the user is looking at.
    std::function<void (const juce::String&)> onStatus;

    // The system fallback: file, file:/// address, maker's web site.
    void openManualExternally();

    // False in this build: there is no embedded web view.
    static bool isEmbeddedViewerSupported() noexcept;

    // The status texts of a finished hand-off.
    static juce::String statusFor (const HandOff::Chain::Result& result, bool hadManualFile);

    juce::String getTitleText() const { return title.getText(); }
    // One look at a hand-off in progress; its timer calls it, tests call it directly.
    void pollHandOff() { chain.poll(); }

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    juce::String productName;
    Manual::Source source;
    juce::Label title;
    juce::TextButton openInBrowser { "OPEN IN BROWSER" };
    juce::TextButton closeButton { "CLOSE" };
    HandOff::Chain chain;
    juce::String status;

    JUCE_DECLARE_NON_COPYABLE (ManualViewer)
};
} // namespace Quendral
