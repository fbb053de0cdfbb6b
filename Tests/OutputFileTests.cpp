// The measure tool's output files: a picture or a CSV never replaces the take, its notes, a folder,
// a FIFO, a device or a socket, under any name; a file is written whole or not at all, and a write
// that fails says why.
#include "OutputFile.h"
#include "ScopedFileSizeLimit.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
juce::File freshFolder (const char* name)
{
    auto folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (name);
    folder.deleteRecursively();
    folder.createDirectory();
    return folder;
}

juce::String at (const juce::File& folder, const char* name)
{
    return folder.getChildFile (name).getFullPathName();
}

int filesIn (const juce::File& folder)
{
    return folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*") +
           folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, ".*");
}

bool makeSocket (const juce::String& path)
{
    const int descriptor = socket (AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::snprintf (address.sun_path, sizeof (address.sun_path), "%s", path.toRawUTF8());
    const bool bound = bind (descriptor, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0;
    close (descriptor);
    return bound;
}
} // namespace

TEST (OutputFile, RefusesEveryPathThatIsNotAFileToReplace)
{
    const auto folder = freshFolder ("output-paths");
    const auto take = at (folder, "take.wav");
    const auto notes = at (folder, "take.mid");
    const auto report = at (folder, "report.txt");
    ASSERT_TRUE (juce::File (take).replaceWithText ("RIFF"));
    ASSERT_TRUE (juce::File (notes).replaceWithText ("MThd"));
    ASSERT_TRUE (juce::File (report).replaceWithText ("Take:"));
    ASSERT_TRUE (juce::File (at (folder, "old.png")).replaceWithText ("old"));
    ASSERT_EQ (link (take.toRawUTF8(), at (folder, "hard-link.wav").toRawUTF8()), 0);
    ASSERT_EQ (symlink (take.toRawUTF8(), at (folder, "soft-link.wav").toRawUTF8()), 0);
    ASSERT_EQ (symlink ("nowhere", at (folder, "dangling.png").toRawUTF8()), 0);
    ASSERT_EQ (symlink (at (folder, "old.png").toRawUTF8(), at (folder, "link-to-old.png").toRawUTF8()), 0);
    ASSERT_TRUE (folder.getChildFile ("pictures").createDirectory());
    ASSERT_EQ (mkfifo (at (folder, "fifo").toRawUTF8(), 0644), 0);
    ASSERT_TRUE (makeSocket (at (folder, "socket")));

    const std::vector<ProtectedFile> protectedFiles {
        { "the take", *identityOfPath (take) },
        { "the MIDI file", *identityOfPath (notes) },
        { "standard output, where the report goes", *identityOfPath (report) },
    };

    struct Row
    {
        const char* name;
        juce::String path;
        juce::String problem; // empty: may be written
    };
    const Row rows[] = {
        { "NewFile", at (folder, "new.png"), {} },
        { "ExistingFile", at (folder, "old.png"), {} },
        { "LinkToAnotherFile", at (folder, "link-to-old.png"), {} },
        { "NewFileInAMissingFolder", at (folder, "missing/new.png"), {} },
        { "TheTake", take, "--plot " + take + " is the take; name another file" },
        { "TheTakeByAHardLink", at (folder, "hard-link.wav"), "is the take; name another file" },
        { "TheTakeByASymbolicLink", at (folder, "soft-link.wav"), "is the take; name another file" },
        { "TheTakeByAnotherSpelling", at (folder, "pictures/../take.wav"), "is the take; name another file" },
        { "TheMidiFile", notes, "is the MIDI file; name another file" },
        { "StandardOutput", report, "is standard output, where the report goes; name another file" },
        { "AFolder", at (folder, "pictures"), "is a folder, not a regular file" },
        { "AFifo", at (folder, "fifo"), "is a FIFO, not a regular file" },
        { "ADevice", "/dev/null", "--plot /dev/null is a device, not a regular file" },
        { "ASocket", at (folder, "socket"), "is a socket, not a regular file" },
        { "ALinkToNothing", at (folder, "dangling.png"), "is a symbolic link to nothing" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto problem = outputPathProblem ("--plot", row.path, protectedFiles);
        if (row.problem.isEmpty())
            EXPECT_EQ (problem, juce::String());
        else
            EXPECT_TRUE (problem.contains (row.problem)) << problem;
        EXPECT_FALSE (problem.containsChar ('\n'));
    }
}

TEST (OutputFile, WritesNewAndExistingFilesWhole)
{
    const auto folder = freshFolder ("output-writes");
    juce::String problem;
    const juce::String bytes ("a picture");

    const auto fresh = at (folder, "fresh.png");
    ASSERT_TRUE (writeFileWhole (fresh, bytes.toRawUTF8(), (size_t)bytes.length(), problem)) << problem;
    EXPECT_EQ (juce::File (fresh).loadFileAsString(), bytes);

    // A file written before keeps its permissions; a link stays a link and its target is replaced.
    const auto existing = at (folder, "existing.png");
    ASSERT_TRUE (juce::File (existing).replaceWithText ("old and longer than the new"));
    ASSERT_EQ (chmod (existing.toRawUTF8(), 0640), 0);
    const auto link = at (folder, "link.png");
    ASSERT_EQ (symlink ("existing.png", link.toRawUTF8()), 0);
    ASSERT_TRUE (writeFileWhole (link, bytes.toRawUTF8(), (size_t)bytes.length(), problem)) << problem;
    EXPECT_EQ (juce::File (existing).loadFileAsString(), bytes);
    EXPECT_TRUE (juce::File (link).isSymbolicLink());
    struct stat status;
    ASSERT_EQ (stat (existing.toRawUTF8(), &status), 0);
    EXPECT_EQ (status.st_mode & 07777, 0640u);

    // A relative name is written in the working folder.
    const auto previous = juce::File::getCurrentWorkingDirectory();
    folder.setAsCurrentWorkingDirectory();
    EXPECT_TRUE (writeFileWhole ("relative.csv", bytes.toRawUTF8(), (size_t)bytes.length(), problem)) << problem;
    previous.setAsCurrentWorkingDirectory();
    EXPECT_EQ (folder.getChildFile ("relative.csv").loadFileAsString(), bytes);

    EXPECT_EQ (filesIn (folder), 4); // no temporary file left behind
}

TEST (OutputFile, AFailedWriteSaysWhyAndKeepsTheOldFile)
{
    const auto folder = freshFolder ("output-failures");
    juce::String problem;
    const std::string big (4096, 'x');

    const auto missing = at (folder, "missing/plot.png");
    EXPECT_FALSE (writeFileWhole (missing, big.data(), big.size(), problem));
    EXPECT_EQ (problem, "cannot write " + missing + " (No such file or directory)");

    const auto old = at (folder, "old.csv");
    ASSERT_TRUE (juce::File (old).replaceWithText ("old"));
    {
        ScopedFileSizeLimit limit (1024);
        EXPECT_FALSE (writeFileWhole (old, big.data(), big.size(), problem));
    }
    EXPECT_EQ (problem, "cannot write " + old + " (File too large)");
    EXPECT_EQ (juce::File (old).loadFileAsString(), "old");
    EXPECT_EQ (filesIn (folder), 1);
}
