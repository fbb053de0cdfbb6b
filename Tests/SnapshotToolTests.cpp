// Runs the built gridtruth-snapshot as a user would. Guards against a tool that stops writing one of
// the window states, writes something other than the whole window, or draws every state alike
// because the reading never reached the window.
#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
// The images are loaded in this order, so an index into one list names the picture in the other.
const char* const kSnapshotNames[] = { "stopped.png",          "waiting.png",      "offgrid.png",     "collecting.png",
                                       "advice-recording.png", "advice-track.png", "early-track.png", "on-grid.png",
                                       "notice.png",           "update.png",       "captures.png" };

bool samePixels (const juce::Image& a, const juce::Image& b)
{
    // Size and format have to match before any memory is compared, since the loop uses the first
    // image's height, width and pixel stride for both.
    if (a.getBounds() != b.getBounds() || a.getFormat() != b.getFormat())
        return false;
    const juce::Image::BitmapData pixelsA (a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData pixelsB (b, juce::Image::BitmapData::readOnly);
    // Goes row by row over width times pixel stride bytes, which leaves out the padding a row may
    // have at its end; padding could differ between equal pictures.
    for (int y = 0; y < a.getHeight(); ++y)
        if (std::memcmp (pixelsA.getLinePointer (y), pixelsB.getLinePointer (y),
                         (size_t)(a.getWidth() * pixelsA.pixelStride)) != 0)
            return false;
    return true;
}
} // namespace

TEST (SnapshotTool, WritesEveryWindowStateAsADistinctWholeWindowPicture)
{
    const auto outFolder = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("snapshots");
    // Pictures left by an earlier run would otherwise hide that the tool no longer writes one.
    outFolder.deleteRecursively();

    juce::ChildProcess tool;
    ASSERT_TRUE (tool.start (juce::StringArray { GRIDTRUTH_SNAPSHOT_TOOL, outFolder.getFullPathName() }));
    // Reading comes before waiting: a tool that filled the output pipe with nobody reading would
    // block and never finish.
    const auto output = tool.readAllProcessOutput();
    ASSERT_TRUE (tool.waitForProcessToFinish (120000));
    ASSERT_EQ (tool.getExitCode(), 0u) << output;

    std::vector<juce::Image> images;
    for (const auto* name : kSnapshotNames)
    {
        SCOPED_TRACE (name);
        const auto file = outFolder.getChildFile (name);
        juce::FileInputStream stream (file);
        ASSERT_TRUE (stream.openedOk());
        juce::PNGImageFormat png;
        ASSERT_TRUE (png.canUnderstand (stream));
        // canUnderstand has read the first bytes to recognise the format, so the decoder needs the
        // stream back at its start.
        stream.setPosition (0);
        const auto image = png.decodeImage (stream);
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), 960);
        EXPECT_EQ (image.getHeight(), 366);
        images.push_back (image);
    }

    // Starting j after i compares each pair once, 55 pairs for the 11 pictures.
    for (size_t i = 0; i < images.size(); ++i)
        for (size_t j = i + 1; j < images.size(); ++j)
            EXPECT_FALSE (samePixels (images[i], images[j]))
                << kSnapshotNames[i] << " and " << kSnapshotNames[j] << " show the same window";
}

// Options are never taken for the output folder: nothing is written for them.
TEST (SnapshotTool, HelpVersionAndUnknownOptionsWriteNoPictures)
{
    const auto workFolder =
        juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("snapshot-options");
    workFolder.deleteRecursively();
    workFolder.createDirectory();

    struct Row
    {
        const char* arg;
        juce::uint32 exitCode;
        const char* outputStart;
    };
    const Row rows[] = {
        { "--help", 0, "Usage: gridtruth-snapshot OUTDIR" },
        { "--version", 0, "gridtruth-snapshot " GRIDTRUTH_VERSION_STRING "\n" },
        { "--out", 1, "gridtruth-snapshot: unknown option --out (see --help)\n" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.arg);
        juce::ChildProcess tool;
        const auto previous = juce::File::getCurrentWorkingDirectory();
        // The child inherits this folder, so an option wrongly taken for a relative output path
        // would create its files in here, where the count below finds them. The old folder is put
        // back once the child has started.
        workFolder.setAsCurrentWorkingDirectory();
        ASSERT_TRUE (tool.start (juce::StringArray { GRIDTRUTH_SNAPSHOT_TOOL, row.arg }));
        previous.setAsCurrentWorkingDirectory();
        const auto output = tool.readAllProcessOutput().toStdString();
        ASSERT_TRUE (tool.waitForProcessToFinish (30000));
        EXPECT_EQ (tool.getExitCode(), row.exitCode);
        // rfind from position 0 gives 0 just when the output begins with the expected text, so the
        // help may go on after its first line.
        EXPECT_EQ (output.rfind (row.outputStart, 0), 0u) << output;
        EXPECT_EQ (workFolder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    }
}
