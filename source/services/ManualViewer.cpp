/*
 * Sends the user manual to the system's browser and shows how that went in the title line. open()
 * and the OPEN IN BROWSER button both end in openManualExternally(), which resolves the file,
 * lists the targets in order of preference and starts the hand-off chain. The chain's result comes
 * back through statusFor() into setStatus(), which rebuilds the title and calls onStatus.
 */
#include "services/ManualViewer.h"

#include "theme/ThemedColours.h"

namespace Quendral
{
namespace
{
constexpr juce::uint32 viewerBackground = 0xff070b18;
constexpr juce::uint32 accent = 0xff65eaff;
} // namespace

ManualViewer::ManualViewer (juce::String name, Manual::Source manual, HandOff::System& system)
    : productName (std::move (name)), source (std::move (manual)), chain (system)
{
    title.setFont (juce::Font (15.0f, juce::Font::bold));
    QuenTheme::setThemedColour (title, juce::Label::textColourId, juce::Colour (accent));
    setStatus ({});
    openInBrowser.setTooltip ("Open the manual in your default web browser.");
    openInBrowser.onClick = [this] { openManualExternally(); };
    closeButton.onClick = [this] { close(); };

    addAndMakeVisible (title);
    addAndMakeVisible (openInBrowser);
    addAndMakeVisible (closeButton);
    setVisible (false);
}

ManualViewer::~ManualViewer() = default;

bool ManualViewer::isEmbeddedViewerSupported() noexcept
{
    return false;
}

// With isEmbeddedViewerSupported() returning false, the early return is taken whether or not a
// file was found; the lines that show the component are for a build where it returns true.
void ManualViewer::open()
{
    // Resolving extracts the manual when needed, so the hand-off finds a current file.
    const auto file = Manual::resolveManualFile (source);

    if (file == juce::File() || !isEmbeddedViewerSupported())
    {
        openManualExternally();
        return;
    }

    setVisible (true);
    toFront (true);
    resized();
}

void ManualViewer::close()
{
    setVisible (false);
    setStatus ({});
}

void ManualViewer::openManualExternally()
{
    const auto file = Manual::resolveManualFile (source);
    juce::StringArray targets;

    // Order matters: statusFor() reads the index of the target that opened. With a file, 0 is the
    // path, 1 its file address and 2 the web site; without one, the site is 0.
    if (file != juce::File())
        targets.addArray ({ file.getFullPathName(), Manual::toFileUrl (file) });

    targets.add (HandOff::makerSiteUrl());

    const bool hadFile = file != juce::File();
    // Set before start(), so that it cannot overwrite a result the chain reports.
    setStatus ("opening in your web browser...");
    chain.start (targets, file,
                 [this, hadFile] (HandOff::Chain::Result result)
                 { setStatus (statusFor (result, hadFile)); });
}

juce::String ManualViewer::statusFor (const HandOff::Chain::Result& result, bool hadManualFile)
{
    using Outcome = HandOff::Chain::Outcome;

    switch (result.outcome)
    {
        case Outcome::opened:
            // The index alone is ambiguous: 0 with a file means the manual opened, while 0 without
            // one means the web site did, hence the second condition.
            return hadManualFile && result.index < 2
                       ? "opened in your web browser"
                       : "the manual file is unavailable; opened the maker's web site";
        case Outcome::noOpener:
            return "could not open it: xdg-open is not installed (install xdg-utils)";
        case Outcome::failed:
            if (result.exitCode < 0)
                return "could not open it: xdg-open could not be started";

            return "could not open it: xdg-open failed with exit code " + juce::String (result.exitCode) +
                   " (is a web browser installed?)";
        case Outcome::refused:
            break;
    }

    return "could not open it: no address to open";
}

// The empty status is passed to onStatus as well, so close() also clears whatever a listener
// displays. The constructor's call reaches nobody, because onStatus is not assigned yet.
void ManualViewer::setStatus (const juce::String& newStatus)
{
    status = newStatus;
    auto text = productName.toUpperCase() + " USER MANUAL";

    if (status.isNotEmpty())
        text << "  -  " << status;

    title.setText (text, juce::dontSendNotification);

    if (onStatus != nullptr)
        onStatus (status);
}

void ManualViewer::paint (juce::Graphics& g)
{
    g.fillAll (QuenTheme::remapColour (juce::Colour (viewerBackground)));
    g.setColour (QuenTheme::remapColour (juce::Colour (accent)).withAlpha (0.35f));
    g.drawHorizontalLine (40, 0.0f, (float) getWidth());
}

void ManualViewer::resized()
{
    // Cut from the right, so the title takes what is left: a width of 400 gives 380 after the
    // margins, then 82 for CLOSE, 8 of gap, 150 for the browser button and 140 for the title.
    auto header = getLocalBounds().removeFromTop (40).reduced (10, 6);
    closeButton.setBounds (header.removeFromRight (std::min (82, header.getWidth())));
    header.removeFromRight (std::min (8, header.getWidth()));
    openInBrowser.setBounds (header.removeFromRight (std::min (150, header.getWidth())));
    title.setBounds (header);
}
} // namespace Quendral
