// Draws the editor's views in real windows and writes each as NAME.png, so that a view that crashes or
// fails to draw fails the run. Usage: quendral_screenshots OUTPUT_FOLDER [VIEW ...]
#include "screenshots/ScreenshotViews.h"
#include "support/GuiTestSupport.h"
#include "support/TempHome.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdio>

namespace
{
using namespace quendral;

// Writes a mono 16-bit WAV and returns its File. An empty File comes back when the stream or the
// writer cannot be made, which run notices through existsAsFile.
juce::File writeFixtureSample (const juce::File& folder)
{
    // Two seconds of a decaying 220 Hz tone with a little second harmonic: enough shape for a waveform.
    constexpr double sampleRate = 44100.0;
    // The cast applies to sampleRate before the multiplication: 44100 * 2 = 88200 samples.
    const int length = (int) sampleRate * 2;
    juce::AudioBuffer<float> audio (1, length);

    for (int i = 0; i < length; ++i)
    {
        const auto t = (double) i / sampleRate;
        const auto phase = juce::MathConstants<double>::twoPi * 220.0 * t;
        // The two amplitudes add up to 0.8 at most, so the signal stays inside the -1 to 1 range.
        // By the end the envelope has fallen to exp (-3), about 0.05.
        audio.setSample (
            0, i, (float) (std::exp (-1.5 * t) * (0.6 * std::sin (phase) + 0.2 * std::sin (2 * phase))));
    }

    const auto file = folder.getChildFile ("fixture-tone.wav");
    // A JUCE file stream opens an existing file at its end, so a leftover file would keep its old
    // bytes in front of the new ones.
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> stream (file.createOutputStream().release());

    if (stream == nullptr)
        return {};

    juce::WavAudioFormat wav;
    // The writer takes over the stream only when it is created successfully. Until then the
    // unique_ptr still owns it, so the early return below frees it.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), sampleRate, 1, 16, {}, 0));

    if (writer == nullptr)
        return {};

    // Ownership has passed to the writer; without this release the stream would be deleted twice.
    stream.release();
    // The writer is destroyed on return, which completes the file and closes it before the caller
    // loads it.
    writer->writeFromAudioSampleBuffer (audio, 0, length);
    return file;
}

// The window's own picture with every other desktop window over it (popup menus, call-outs) drawn in.
juce::Image capture (juce::Component& content)
{
    auto image = test::paintComponent (content);
    juce::Graphics g (image);
    auto& desktop = juce::Desktop::getInstance();
    const auto origin = content.getScreenPosition();
    // Becomes true once content itself is met in the desktop's list. Windows listed before it are
    // skipped and those after it are painted on top in list order, so content has to be a desktop
    // window itself for popups to appear.
    bool above = false;

    for (int i = 0; i < desktop.getNumComponents(); ++i)
    {
        auto* window = desktop.getComponent (i);

        if (window == &content)
        {
            above = true;
            continue;
        }

        if (!above || window == nullptr || !window->isVisible())
            continue;

        const auto bounds = window->getScreenBounds();
        // Screen positions become positions in the picture: with content at (40, 40), a popup at
        // (100, 90) is drawn at (60, 50). Whatever lies outside content's area is clipped.
        g.drawImageAt (test::paintComponent (*window), bounds.getX() - origin.x, bounds.getY() - origin.y);
    }

    return image;
}

// Compares every second pixel of every second row with the top left one. That is enough to tell a
// blank picture, though a detail lying only on odd rows or columns goes unnoticed.
bool isOneColour (const juce::Image& image)
{
    const auto first = image.getPixelAt (0, 0);

    for (int y = 0; y < image.getHeight(); y += 2)
        for (int x = 0; x < image.getWidth(); x += 2)
            if (image.getPixelAt (x, y) != first)
                return false;

    return true;
}

// Builds, shows, captures and saves one view. Each failure prints its reason and returns false, so
// run can count it and go on to the next view.
bool drawView (const screenshots::View& view, screenshots::Context& context, const juce::File& folder)
{
    auto component = view.create ? view.create (context) : nullptr;

    if (component == nullptr)
    {
        std::fprintf (stderr, "%s: the view could not be built\n", view.name.toRawUTF8());
        return false;
    }

    // Declared outside the block so that the picture outlives the window, while the window is gone
    // before the component it shows is destroyed.
    juce::Image image;
    {
        test::ScopedWindow window (*component, { 40, 40, view.width, view.height });

        if (view.prepare)
            view.prepare (*component, context);

        test::pumpMessages (view.settleMilliseconds);
        image = capture (*component);
    }

    component.reset();
    // Lets messages left over from the teardown be delivered before the next view is built.
    test::pumpMessages (50);

    if (!image.isValid() || isOneColour (image))
    {
        std::fprintf (stderr, "%s: nothing was drawn\n", view.name.toRawUTF8());
        return false;
    }

    const auto file = folder.getChildFile (view.name + ".png");
    // Removed first for the same reason as the fixture: the stream would otherwise append the new
    // PNG to the old one.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;

    if (!out.openedOk() || !png.writeImageToStream (image, out))
    {
        std::fprintf (stderr, "%s: could not write %s\n", view.name.toRawUTF8(),
                      file.getFullPathName().toRawUTF8());
        return false;
    }

    std::printf ("wrote %s\n", file.getFullPathName().toRawUTF8());
    return true;
}

int run (const juce::File& folder, const juce::StringArray& wanted)
{
    if (!test::hasDisplay())
    {
        std::fprintf (stderr, "No X display: run under xvfb-run -a\n");
        return 1;
    }

    // A fixed seed, set before the processor exists, gives code that draws on the system generator
    // the same sequence in each run.
    juce::Random::getSystemRandom().setSeed (0x51554e44);

    QuendralAudioProcessor processor;
    processor.prepareToPlay (44100.0, 512);

    const auto sample = writeFixtureSample (test::TempHome::processHome());

    if (!sample.existsAsFile())
    {
        std::fprintf (stderr, "Could not write the fixture sample\n");
        return 1;
    }

    processor.loadSampleAsync (sample);

    // Loading is asynchronous, so messages are pumped until the processor reports this file, for
    // at most 30 seconds.
    if (!test::pumpUntil ([&] { return processor.getSampleFile() == sample; }, 30000))
    {
        std::fprintf (stderr, "The fixture sample did not load: %s\n", processor.getStatusText().toRawUTF8());
        return 1;
    }

    screenshots::Context context { processor, sample };
    const auto views = screenshots::registeredViews();
    int drawn = 0, failed = 0;

    // An unknown name counts as a failure but does not stop the run: the known names are still
    // drawn, and the exit code is 1.
    for (const auto& name : wanted)
        if (std::none_of (views.begin(), views.end(), [&] (const auto& v) { return v.name == name; }))
        {
            std::fprintf (stderr, "No view named %s\n", name.toRawUTF8());
            ++failed;
        }

    for (const auto& view : views)
    {
        if (!wanted.isEmpty() && !wanted.contains (view.name))
            continue;

        if (drawView (view, context, folder))
            ++drawn;
        else
            ++failed;
    }

    processor.releaseResources();
    std::printf ("%d views drawn, %d failed\n", drawn, failed);
    // The condition covers both tests, so a run that drew nothing fails even without an error.
    return failed == 0 && drawn > 0 ? 0 : 1;
}
} // namespace

// Exit code 2 means a bad command line or output folder; otherwise the code is the 0 or 1 that run
// returns.
int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf (stderr, "Usage: %s OUTPUT_FOLDER [VIEW ...]\n", argv[0]);
        return 2;
    }

    test::installXErrorHandlers();
    test::TempHome::installProcessHome();

    // A relative argument is resolved against the working directory; an absolute path is taken as
    // it is.
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (argv[1]));

    if (!folder.createDirectory().wasOk())
    {
        std::fprintf (stderr, "Could not create %s\n", argv[1]);
        return 2;
    }

    juce::StringArray wanted;

    for (int i = 2; i < argc; ++i)
        wanted.add (argv[i]);

    // The inner scope shuts JUCE down before the temporary home is removed, so nothing of the GUI
    // is still alive when its files go.
    int result = 1;
    {
        const juce::ScopedJuceInitialiser_GUI juce;
        result = run (folder, wanted);
    }

    test::TempHome::removeProcessHome();
    return result;
}
