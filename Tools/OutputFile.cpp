/*
 * Decides whether an output path may be written, and writes a finished output so that a failure
 * normally leaves the old file as it was. outputPathProblem makes the checks and returns the
 * refusal as text; writeFileWhole repeats none of them, so the check has to come first. Both go
 * through outputTarget, so they judge and replace the same file behind a link. Error numbers are
 * copied out of errno before a later system call can change them.
 */
#include "OutputFile.h"

#include "CommandLinePath.h"
#include "TakeHeader.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr int kTemporaryNameAttempts = 100;

juce::String systemWords (int error)
{
    return juce::String::fromUTF8 (std::strerror (error));
}

juce::String resolvedPath (const char* path)
{
    char resolved[PATH_MAX];
    // realpath fails when any part of the path is missing, so an empty result also means that the
    // file does not exist yet.
    if (realpath (path, resolved) == nullptr)
        return {};
    return pathFromArgument (resolved);
}

juce::String folderOf (const juce::String& path)
{
    // "hits.csv" gives ".", "/hits.csv" gives "/" and "out/hits.csv" gives "out".
    const auto slash = path.lastIndexOfChar ('/');
    if (slash < 0)
        return ".";
    return slash == 0 ? juce::String ("/") : path.substring (0, slash);
}

juce::String nameOf (const juce::String& path)
{
    return path.fromLastOccurrenceOf ("/", false, false);
}

juce::String kindOfSpecialFile (mode_t mode)
{
    if (S_ISDIR (mode))
        return "a folder";
    if (S_ISFIFO (mode))
        return "a FIFO";
    if (S_ISCHR (mode) || S_ISBLK (mode))
        return "a device";
    if (S_ISSOCK (mode))
        return "a socket";
    // Comes last, to catch any kind not named above; an empty result means a regular file.
    if (!S_ISREG (mode))
        return "not a regular file";
    return {};
}

bool writeAll (int descriptor, const char* data, size_t numBytes)
{
    while (numBytes > 0)
    {
        // One write may take fewer bytes than asked, so the loop moves on by what was taken. A
        // signal that interrupts it before any byte is written only means trying again.
        const auto written = ::write (descriptor, data, numBytes);
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        numBytes -= (size_t)written;
    }
    return true;
}

// A new file beside the target, made with the usual permissions (or the target's own), never an
// existing one.
int createTemporaryBeside (const juce::String& target, juce::String& temporaryPath)
{
    juce::Random random;
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt)
    {
        // For "out/hits.csv" this is "out/.hits.csv." and 16 hex digits. It has to lie in the
        // target's own folder, because rename cannot move a file to another file system.
        temporaryPath = folderOf (target) + "/." + nameOf (target) + "." +
                        juce::String::toHexString (random.nextInt64()).paddedLeft ('0', 16);
        // O_EXCL makes the open fail on a name that exists, even as a symbolic link. The process's
        // umask takes its bits away from 0666.
        const int descriptor =
            ::open (systemPath (temporaryPath).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // Only a name already taken is worth another try; any other error goes back at once, with
        // errno still telling why.
        if (descriptor >= 0 || errno != EEXIST)
            return descriptor;
    }
    errno = EEXIST;
    return -1;
}
// What the first bytes of an existing file say it holds, when it is a recording or notes.
juce::String recordingIn (const juce::String& path)
{
    char head[16] = {};
    // Special files must be ruled out before this, as opening a FIFO for reading waits for a
    // writer. A file that cannot be opened, or is empty, counts as holding no recording.
    const int descriptor = ::open (systemPath (path).c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return {};
    const auto got = ::read (descriptor, head, sizeof (head));
    ::close (descriptor);
    return got > 0 ? recordingHeldIn (head, (int)got) : juce::String();
}

bool folderTakesNewFiles (const juce::String& folder)
{
    // Making an entry in a folder takes both write and search permission. Callers read errno for
    // the reason.
    return ::access (systemPath (folder).c_str(), W_OK | X_OK) == 0;
}

// Why a file cannot be made at the path, looking at its folder; empty when it can.
juce::String newFileProblem (const juce::String& named, const juce::String& path)
{
    const auto folder = folderOf (path);
    const auto shownFolder = readablePath (folder);
    struct stat status;
    if (::stat (systemPath (folder).c_str(), &status) != 0)
    {
        const int error = errno;
        return named + " cannot be written: its folder " + shownFolder +
               (error == ENOENT ? juce::String (" does not exist")
                                : " cannot be reached (" + systemWords (error) + ")");
    }
    if (!S_ISDIR (status.st_mode))
        return named + " cannot be written: " + shownFolder + " is not a folder";
    if (!folderTakesNewFiles (folder))
    {
        const int error = errno;
        return named + " cannot be written: its folder " + shownFolder + " takes no new files (" + systemWords (error) +
               ")";
    }
    return {};
}

// Writes over the file itself, as the shell does, for a folder that takes no new file beside it.
bool writeInPlace (const juce::String& target, const void* data, size_t numBytes, int& error)
{
    // There is no O_CREAT, so the target must exist. O_TRUNC empties it before the first byte goes
    // in, so a failure from here on leaves it incomplete.
    const int descriptor = ::open (systemPath (target).c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (descriptor < 0)
    {
        error = errno;
        return false;
    }
    const bool written = writeAll (descriptor, static_cast<const char*> (data), numBytes);
    error = errno;
    // Closing can report a write error that came late, so it counts as part of the writing, but an
    // error from the writing itself is the one kept.
    const bool closed = ::close (descriptor) == 0;
    if (written && !closed)
        error = errno;
    return written && closed;
}
} // namespace

std::optional<FileIdentity> identityOfPath (const juce::String& path)
{
    struct stat status;
    if (::stat (systemPath (path).c_str(), &status) != 0)
        return {};
    return FileIdentity { status.st_dev, status.st_ino };
}

std::optional<FileIdentity> identityOfDescriptor (int descriptor)
{
    struct stat status;
    if (::fstat (descriptor, &status) != 0)
        return {};
    return FileIdentity { status.st_dev, status.st_ino };
}

juce::String outputPathProblem (const juce::String& option, const juce::String& path,
                                const std::vector<ProtectedFile>& protectedFiles)
{
    const auto named = option + " " + readablePath (path);
    struct stat link;
    // lstat looks at the name itself, so a link to nothing still counts as a taken name and is
    // refused below, not treated as a new file.
    if (::lstat (systemPath (path).c_str(), &link) != 0)
        return newFileProblem (named, path);

    struct stat status;
    if (::stat (systemPath (path).c_str(), &status) != 0)
        return named + " is a symbolic link to nothing; name the file itself";

    // Compared by device and inode, so another name for the take is caught too. Coming before the
    // check for special files, it lets a protected pipe or device be named for its role.
    for (const auto& file : protectedFiles)
        if (file.identity == FileIdentity { status.st_dev, status.st_ino })
            return named + " is " + file.what + "; name another file";

    if (const auto kind = kindOfSpecialFile (status.st_mode); kind.isNotEmpty())
        return named + " is " + kind + ", not a regular file; name a file to write";

    // A recording or notes named by a slip (--csv taking the take's name as its own) is never replaced.
    if (const auto held = recordingIn (path); held.isNotEmpty())
        return named + " holds " + held + ", which an output never replaces; name another file" +
               (option == "--csv" ? juce::String (" (or put --csv last to print the hits)") : juce::String());

    const auto target = outputTarget (path);
    // Either permission is enough: the folder's for a new file renamed into place, or the file's
    // own for writing over it.
    if (!folderTakesNewFiles (folderOf (target)) && ::access (systemPath (target).c_str(), W_OK) != 0)
    {
        const int error = errno;
        return named + " cannot be written (" + systemWords (error) + ")";
    }
    return {};
}

juce::String outputTarget (const juce::String& path)
{
    // A path that exists is resolved whole. For a new one only its folder can be resolved: with
    // "out" linked to "/data/out", "out/hits.csv" becomes "/data/out/hits.csv". The root folder is
    // dropped before joining, or the result would begin with two slashes.
    if (const auto resolved = resolvedPath (systemPath (path).c_str()); resolved.isNotEmpty())
        return resolved;
    if (const auto folder = resolvedPath (systemPath (folderOf (path)).c_str()); folder.isNotEmpty())
        return (folder == "/" ? juce::String() : folder) + "/" + nameOf (path);
    return path;
}

bool writeFileWhole (const juce::String& path, const void* data, size_t numBytes, juce::String& problem)
{
    const auto target = outputTarget (path);
    const auto fail = [&] (int error)
    {
        problem = "cannot write " + readablePath (path) + " (" + systemWords (error) + ")";
        return false;
    };

    juce::String temporaryPath;
    const int descriptor = createTemporaryBeside (target, temporaryPath);
    if (descriptor < 0)
    {
        const int folderError = errno;
        // Only a refused permission leads to writing in place. Any other error, such as a full
        // disk, ends here with the old file untouched.
        if (folderError != EACCES && folderError != EPERM)
            return fail (folderError);
        struct stat existing;
        if (::stat (systemPath (target).c_str(), &existing) != 0)
        {
            problem = "cannot write " + readablePath (path) +
                      " (its folder takes no new files: " + systemWords (folderError) + ")";
            return false;
        }
        int error = 0;
        if (writeInPlace (target, data, numBytes, error))
            return true;
        problem = "cannot write " + readablePath (path) +
                  " (neither it nor its folder can be written: " + systemWords (error) + ")";
        return false;
    }

    struct stat existing;
    bool written = writeAll (descriptor, static_cast<const char*> (data), numBytes);
    // A replaced file keeps its permission bits, so one with mode 0600 does not become readable by
    // others. When stat finds no target, the new file keeps the mode it was made with.
    if (written && ::stat (systemPath (target).c_str(), &existing) == 0)
        written = ::fchmod (descriptor, existing.st_mode & 07777) == 0;
    // Saved before close can overwrite it, so that the first failure is the one reported.
    const int writeError = errno;
    const bool closed = ::close (descriptor) == 0;
    const int closeError = errno;
    if (!written || !closed)
    {
        ::unlink (systemPath (temporaryPath).c_str());
        return fail (!written ? writeError : closeError);
    }

    // The rename swaps the whole file in at one step; until then the target has not been touched,
    // and on failure only the temporary file is removed.
    if (::rename (systemPath (temporaryPath).c_str(), systemPath (target).c_str()) != 0)
    {
        const int renameError = errno;
        ::unlink (systemPath (temporaryPath).c_str());
        return fail (renameError);
    }
    return true;
}
