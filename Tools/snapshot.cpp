// Renders the plug-in window in each of its typical states: gridtruth-snapshot OUTDIR
// Draws off screen; on a machine without a display, run it under xvfb-run like the other GUI programs.
#include "CaptureStore.h"
#include "GRTHEditor.h"
#include "GRTHProcessor.h"
#include "Reading.h"
#include "ScratchHome.h"
#include "Settings.h"

#include <iostream>
#include <string>

namespace
{
// The table below fills this by position, so reordering or inserting a field shifts the values of
// each row. Fields left off the end of a row keep the defaults given here: "stopped.png" stops
// after its reading and so gets Usage::recording, no notice and no update.
struct WindowState
{
    const char* fileName;
    double sampleRateHz = 44100.0;
    Reading reading;
    Usage usage = Usage::recording;
    const char* noticeText = "";
    bool updateAvailable = false;
};

constexpr const char* kLongNotice =
    "Gridtruth 1.2 is out: steadier audio onsets, a 1/32 grid and capture slots you can export - read what changed";

// Each reading: latest, mean, spread, standard error, count, measuring, hits detected.
const WindowState kWindowStates[] = {
    { "stopped.png", 44100.0, { 3.8, 4.6, 5.2, 1.5, 12, false, 12 } },
    { "waiting.png", 44100.0, { 0.0, 0.0, 0.0, 0.0, 0, true, 0 } },
    { "offgrid.png", 44100.0, { 0.0, 0.0, 0.0, 0.0, 0, true, 5 } },
    { "collecting.png", 44100.0, { 0.8, 1.26, 1.9, 1.1, 3, true, 3 } },
    { "advice-recording.png", 44100.0, { 6.1, 4.27, 8.8, 3.1, 8, true, 8 } },
    { "advice-track.png", 48000.0, { 6.1, 4.27, 8.8, 3.1, 8, true, 8 }, Usage::onTrack },
    { "early-track.png", 44100.0, { -3.4, -2.5, 5.4, 1.1, 24, true, 24 }, Usage::onTrack },
    { "on-grid.png", 44100.0, { -1.2, -1.9, 3.6, 0.8, 20, true, 20 } },
    { "notice.png", 44100.0, { 0.8, 1.26, 1.9, 1.1, 3, true, 3 }, Usage::recording, kLongNotice },
    { "update.png", 44100.0, { 6.1, 4.27, 8.8, 3.1, 8, true, 8 }, Usage::recording, "", true },
};

constexpr int kBlockSize = 512;

// Puts the reading into the processor directly, with no audio played, so each picture shows
// exactly the numbers in its row.
void showState (GRTHProcessor& processor, const WindowState& state)
{
    publishReading (processor, state.reading);
    processor.setUsage (state.usage);
}

bool writePng (const juce::Image& image, const juce::File& file)
{
    // JUCE opens an existing file for appending, so a picture left from an earlier run would keep
    // its old bytes in front of the new ones.
    file.deleteFile();
    juce::FileOutputStream stream (file);
    juce::PNGImageFormat png;
    return stream.openedOk() && png.writeImageToStream (image, stream);
}

bool writeSnapshot (const WindowState& state, const juce::File& folder)
{
    // A new processor for each state keeps the reading and usage of one picture out of the next.
    GRTHProcessor processor;
    // prepareToPlay does not itself record the rate and block size that the processor reports; a
    // host sets them first, and so does this call.
    processor.setRateAndBufferSizeDetails (state.sampleRateHz, kBlockSize);
    processor.prepareToPlay (state.sampleRateHz, kBlockSize);
    showState (processor, state);

    juce::Image image;
    {
        // The inner scope destroys the editor before the processor it refers to. The image is
        // declared outside because it is still needed for writing afterwards.
        GRTHEditor editor (processor);
        editor.setUpdateAvailable (state.updateAvailable);
        if (juce::String (state.noticeText).isNotEmpty())
            editor.showNotice (state.noticeText, "https://quorvane.example/news");
        // No message loop runs here to fire the timer, so one tick is made by hand before the
        // picture is taken.
        editor.timerCallback();
        image = editor.createComponentSnapshot (editor.getLocalBounds());
    }

    return writePng (image, folder.getChildFile (state.fileName));
}

// The capture row in every look at once: a saved reading, "Saved!" just after an overwrite, a setup
// without a reading, the loaded slot and two empty slots. It adds to the saved captures, so it runs last.
bool writeCapturesSnapshot (const juce::File& folder)
{
    {
        // Slots count from 0. Slots 0 and 1 are already filled by saveExampleCaptures, so these
        // two make four. Slot 2 is the setup without a reading: its flag is false and its numbers
        // are zero. The scope ends the store before the editor is built.
        CaptureStore store;
        store.save (2, "Stage kit", 0.25f, 2, false, 0.0, 0.0, 0);
        store.save (3, "Studio", 0.2f, 2, true, 3.07, 1.24, 32);
    }

    GRTHProcessor processor;
    processor.setRateAndBufferSizeDetails (44100.0, kBlockSize);
    processor.prepareToPlay (44100.0, kBlockSize);
    publishReading (processor, { -3.9, -4.2, 2.3, 1.4, 12, true, 12 });

    juce::Image image;
    {
        GRTHEditor editor (processor);
        auto& captureRow = editor.getCaptureRow();
        // The order matters: the two clicks on slot 1 produce the overwrite, which stores over
        // "Couch pad", and the single click on slot 3 then loads "Studio".
        captureRow.handleCaptureClick (1);
        captureRow.handleCaptureClick (1);
        captureRow.handleCaptureClick (3);
        editor.timerCallback();
        image = editor.createComponentSnapshot (editor.getLocalBounds());
    }

    return writePng (image, folder.getChildFile ("captures.png"));
}

// Two saved setups, so that the capture row shows both kinds of button.
void saveExampleCaptures()
{
    // This writes to the saved captures, so it must run while the scratch home is in place.
    CaptureStore store;
    store.save (0, "Desk", 0.12f, 0, true, -12.34, 1.96, 16);
    store.save (1, "Couch pad", 0.1f, 1, true, 8.42, 2.71, 24);
}

const char* const kHelpText =
    "Usage: gridtruth-snapshot OUTDIR\n"
    "Renders the Gridtruth window in each of its typical states into PNG files in OUTDIR (created when\n"
    "missing): stopped, waiting, off the grid, collecting, advice for recording and for a track, early\n"
    "on a track, on the grid, a notice, an update and the capture row. Draws off screen; on a machine\n"
    "without a display, run it under xvfb-run.\n"
    "\n"
    "Options:\n"
    "  --help       show this text and exit\n"
    "  --version    show the version and exit\n"
    "\"--\" ends the options, for an OUTDIR that begins with \"-\".\n"
    "\n"
    "Exit status:\n"
    "  0  every picture was written\n"
    "  1  bad command line, or a folder or picture that could not be written\n";

int refuse (const std::string& problem)
{
    std::cerr << "gridtruth-snapshot: " << problem << "\n";
    return 1;
}

int printed (const std::string& text)
{
    // Flushing before the test brings out a write error, such as a full disk, that buffered text
    // would still hide.
    std::cout << text << std::flush;
    return std::cout.good() ? 0 : refuse ("cannot write the output");
}
} // namespace

// Arguments are handled from left to right and the first one that prints or refuses ends the run,
// so "--help" after an unknown option is not reached.
int main (int argc, char** argv)
{
    std::string outArgument;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        // Only the first "--" is dropped. With "-- -shots" the folder is "-shots", and a second
        // "--" would itself be taken as the folder. A lone "-" also counts as a folder name.
        if (!optionsEnded && arg == "--")
            optionsEnded = true;
        else if (!optionsEnded && (arg == "--help" || arg == "-h"))
            return printed (kHelpText);
        else if (!optionsEnded && arg == "--version")
            return printed (std::string ("gridtruth-snapshot ") + GRIDTRUTH_VERSION_STRING + "\n");
        else if (!optionsEnded && arg.size() > 1 && arg[0] == '-')
            return refuse ("unknown option " + arg + " (see --help)");
        else if (!outArgument.empty())
            return refuse ("more than one output folder given (" + outArgument + ", " + arg + ")");
        else
            outArgument = arg;
    }
    // An empty argument ends up here too, as if none had been given.
    if (outArgument.empty())
        return refuse ("no output folder given (usage: gridtruth-snapshot OUTDIR)");

    // A relative path is resolved against the working directory, while an absolute one is used as
    // it stands.
    const auto outFolder =
        juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (outArgument.c_str()));
    // A folder that already exists counts as success.
    if (!outFolder.createDirectory())
    {
        std::cerr << "gridtruth-snapshot: could not create " << outFolder.getFullPathName() << "\n";
        return 1;
    }

    // The window reads and writes files under the home and configuration folders; keep the user's
    // own out of reach, so a snapshot never depends on this machine's captures or update state.
    const ScratchHome scratch ("gridtruth-snapshot");
    // A failed picture is counted and the loop goes on, so one run reports each picture that could
    // not be written.
    int failures = 0;
    {
        // JUCE starts after the scratch home is set up and shuts down at the end of this block,
        // before the scratch home goes away.
        juce::ScopedJuceInitialiser_GUI juceInitialiser;
        saveExampleCaptures();
        for (const auto& state : kWindowStates)
        {
            if (!writeSnapshot (state, outFolder))
            {
                std::cerr << "could not write " << outFolder.getChildFile (state.fileName).getFullPathName() << "\n";
                ++failures;
            }
        }

        if (!writeCapturesSnapshot (outFolder))
        {
            std::cerr << "could not write " << outFolder.getChildFile ("captures.png").getFullPathName() << "\n";
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
