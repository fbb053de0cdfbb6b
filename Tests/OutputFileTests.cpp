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
// Deletes whatever an earlier run left under this name in the home folder, contents included, then
// makes it empty again. Each test passes its own name, so the counts from filesIn start at zero
// and no test sees another's files.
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

// Adds two separate counts, visible entries and then names that start with a dot, so a leftover
// temporary file is found even when it is hidden. Folders count too.
int filesIn (const juce::File& folder)
{
    return folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*") +
           folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, ".*");
}

// bind creates the socket's name in the file system, and close does not remove it, so the path
// remains a socket for the test to probe. If socket fails, bind gets -1 and fails as well, so the
// one result covers both. The path has to fit sun_path with its closing zero, because snprintf
// cuts it at that size.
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
    // A hard link is a second name for the same file, with no link to follow, so comparing paths
    // cannot reveal it; only the file's identity can.
    ASSERT_EQ (link (take.toRawUTF8(), at (folder, "hard-link.wav").toRawUTF8()), 0);
    ASSERT_EQ (symlink (take.toRawUTF8(), at (folder, "soft-link.wav").toRawUTF8()), 0);
    // The target name does not exist in the folder, so the link itself is present while anything
    // that follows it finds nothing.
    ASSERT_EQ (symlink ("nowhere", at (folder, "dangling.png").toRawUTF8()), 0);
    ASSERT_EQ (symlink (at (folder, "old.png").toRawUTF8(), at (folder, "link-to-old.png").toRawUTF8()), 0);
    ASSERT_TRUE (folder.getChildFile ("pictures").createDirectory());
    ASSERT_EQ (mkfifo (at (folder, "fifo").toRawUTF8(), 0644), 0);
    ASSERT_TRUE (makeSocket (at (folder, "socket")));

    // Each identity is dereferenced unchecked, so these files must exist by now; the ASSERTs above
    // end the test first if one could not be made. The report file plays the part of standard
    // output redirected into a file.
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
    // The first three rows may be written: a link is judged by the file it leads to, so
    // link-to-old.png passes while soft-link.wav, which leads to the take, is refused. A missing
    // folder and a parent that is a file get different messages: for old.png/new.png the text
    // names old.png as not a folder.
    const Row rows[] = {
        { "NewFile", at (folder, "new.png"), {} },
        { "ExistingFile", at (folder, "old.png"), {} },
        { "LinkToAnotherFile", at (folder, "link-to-old.png"), {} },
        { "NewFileInAMissingFolder", at (folder, "missing/new.png"),
          "--plot " + at (folder, "missing/new.png") + " cannot be written: its folder " + at (folder, "missing") +
              " does not exist" },
        { "NewFileUnderAFile", at (folder, "old.png/new.png"),
          " cannot be written: " + at (folder, "old.png") + " is not a folder" },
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
        // An empty expectation needs an exact comparison, since contains would find an empty text
        // in any message and let a refusal pass.
        if (row.problem.isEmpty())
            EXPECT_EQ (problem, juce::String());
        else
            EXPECT_TRUE (problem.contains (row.problem)) << problem;
        EXPECT_FALSE (problem.containsChar ('\n'));
    }
}

// An output named by a slip (--csv taking the take's name) never replaces a recording or notes,
// whether or not this run reads them: their first bytes say what they are.
TEST (OutputFile, NeverReplacesARecordingOrNotes)
{
    const auto folder = freshFolder ("output-recordings");
    struct Row
    {
        const char* name;
        // Rows built with an explicit length keep their zero bytes; a plain literal ends at its
        // first zero, so the Flac row writes just the four bytes fLaC. In the Aiff row the letter
        // after \x24 is itself written as an escape, because a hex escape takes in every hex digit
        // that follows it.
        std::string firstBytes;
        const char* holds; // empty: may be replaced
    };
    const Row rows[] = {
        { "Wav", std::string ("RIFF\x24\0\0\0WAVEfmt ", 16), "WAV audio" },
        { "BigEndianWav", std::string ("RIFX\0\0\0\x24WAVEfmt ", 16), "WAV audio" },
        { "Rf64", std::string ("RF64\xff\xff\xff\xffWAVEds64", 16), "RF64 audio" },
        { "Aiff", std::string ("FORM\0\0\0\x24\x41IFFCOMM", 16), "AIFF audio" },
        { "Flac", "fLaC\0\0\0\x22", "FLAC audio" },
        { "Ogg", std::string ("OggS\0\2\0\0", 8), "Ogg audio" },
        { "Caf", std::string ("caff\0\1\0\0desc", 12), "CAF audio" },
        { "Au", std::string (".snd\0\0\0\x18", 8), "Sun/NeXT audio" },
        { "Mp3WithTag", std::string ("ID3\4\0\0\0\0\0\0", 10), "MP3 audio" },
        { "Mp3Frame", "\xff\xfb\x90\x64", "MP3 audio" },
        { "Midi", std::string ("MThd\0\0\0\6\0\1", 10), "a MIDI file" },
        { "CsvText", "time_s,sample,bar", "" },
        { "Png", "\x89PNG\r\n\x1a\n", "" },
        { "Empty", "", "" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // The row's name is also the file's name and has no extension, so the verdict has to come
        // from the bytes.
        const auto file = at (folder, row.name);
        ASSERT_TRUE (juce::File (file).replaceWithData (row.firstBytes.data(), row.firstBytes.size()));
        // With no protected files passed, a refusal can only come from what the file holds.
        const auto problem = outputPathProblem ("--csv", file, {});
        if (*row.holds == '\0')
            EXPECT_EQ (problem, juce::String());
        else
            EXPECT_EQ (problem, "--csv " + file + " holds " + row.holds +
                                    ", which an output never replaces; name another file (or put --csv last to "
                                    "print the hits)");
    }
}

TEST (OutputFile, WritesNewAndExistingFilesWhole)
{
    const auto folder = freshFolder ("output-writes");
    juce::String problem;
    // Plain ASCII, so length(), which counts characters, is also the number of UTF-8 bytes handed
    // to the writer.
    const juce::String bytes ("a picture");

    const auto fresh = at (folder, "fresh.png");
    ASSERT_TRUE (writeFileWhole (fresh, bytes.toRawUTF8(), (size_t)bytes.length(), problem)) << problem;
    EXPECT_EQ (juce::File (fresh).loadFileAsString(), bytes);

    // A file written before keeps its permissions; a link stays a link and its target is replaced.
    const auto existing = at (folder, "existing.png");
    // 27 characters against the new 9: writing over the start without cutting the file would leave
    // an old tail, and the comparison below would fail.
    ASSERT_TRUE (juce::File (existing).replaceWithText ("old and longer than the new"));
    // Under the common umask of 022 a new file gets 0644, so finding 0640 afterwards shows that
    // the mode was carried over.
    ASSERT_EQ (chmod (existing.toRawUTF8(), 0640), 0);
    const auto link = at (folder, "link.png");
    // The target is relative and resolves from the link's own folder, not from the working folder.
    ASSERT_EQ (symlink ("existing.png", link.toRawUTF8()), 0);
    ASSERT_TRUE (writeFileWhole (link, bytes.toRawUTF8(), (size_t)bytes.length(), problem)) << problem;
    EXPECT_EQ (juce::File (existing).loadFileAsString(), bytes);
    EXPECT_TRUE (juce::File (link).isSymbolicLink());
    struct stat status;
    ASSERT_EQ (stat (existing.toRawUTF8(), &status), 0);
    // The mask drops the file type bits of st_mode and keeps the permissions with the set-id and
    // sticky bits.
    EXPECT_EQ (status.st_mode & 07777, 0640u);

    // A relative name is written in the working folder.
    const auto previous = juce::File::getCurrentWorkingDirectory();
    // The working folder belongs to the whole process, so it is put back right after the write.
    // That write is checked with EXPECT, because a failed ASSERT would return here and leave later
    // tests in this folder.
    folder.setAsCurrentWorkingDirectory();
    EXPECT_TRUE (writeFileWhole ("relative.csv", bytes.toRawUTF8(), (size_t)bytes.length(), problem)) << problem;
    previous.setAsCurrentWorkingDirectory();
    EXPECT_EQ (folder.getChildFile ("relative.csv").loadFileAsString(), bytes);

    // The four are fresh.png, existing.png, link.png and relative.csv.
    EXPECT_EQ (filesIn (folder), 4); // no temporary file left behind
}

TEST (OutputFile, AFailedWriteSaysWhyAndKeepsTheOldFile)
{
    const auto folder = freshFolder ("output-failures");
    juce::String problem;
    // Four times the 1024 byte limit set below, so the write cannot finish under it.
    const std::string big (4096, 'x');

    const auto missing = at (folder, "missing/plot.png");
    EXPECT_FALSE (writeFileWhole (missing, big.data(), big.size(), problem));
    EXPECT_EQ (problem, "cannot write " + missing + " (No such file or directory)");

    const auto old = at (folder, "old.csv");
    ASSERT_TRUE (juce::File (old).replaceWithText ("old"));
    {
        // The limit lives only in this block, so it is gone before the old file is read back and
        // the folder counted.
        ScopedFileSizeLimit limit (1024);
        EXPECT_FALSE (writeFileWhole (old, big.data(), big.size(), problem));
    }
    EXPECT_EQ (problem, "cannot write " + old + " (File too large)");
    EXPECT_EQ (juce::File (old).loadFileAsString(), "old");
    // Only old.csv remains: the failed write left no partial file, and the first attempt did not
    // create the missing folder.
    EXPECT_EQ (filesIn (folder), 1);
}
