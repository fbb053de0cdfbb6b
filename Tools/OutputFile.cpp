#include "OutputFile.h"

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
    if (realpath (path, resolved) == nullptr)
        return {};
    return juce::String::fromUTF8 (resolved);
}

juce::String folderOf (const juce::String& path)
{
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
    if (!S_ISREG (mode))
        return "not a regular file";
    return {};
}

bool writeAll (int descriptor, const char* data, size_t numBytes)
{
    while (numBytes > 0)
    {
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
        temporaryPath = folderOf (target) + "/." + nameOf (target) + "." +
                        juce::String::toHexString (random.nextInt64()).paddedLeft ('0', 16);
        const int descriptor = ::open (temporaryPath.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor >= 0 || errno != EEXIST)
            return descriptor;
    }
    errno = EEXIST;
    return -1;
}
} // namespace

std::optional<FileIdentity> identityOfPath (const juce::String& path)
{
    struct stat status;
    if (::stat (path.toRawUTF8(), &status) != 0)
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
    const auto named = option + " " + path;
    struct stat link;
    if (::lstat (path.toRawUTF8(), &link) != 0)
        return {}; // a new file; whether its folder takes it shows when it is written

    struct stat status;
    if (::stat (path.toRawUTF8(), &status) != 0)
        return named + " is a symbolic link to nothing; name the file itself";

    for (const auto& file : protectedFiles)
        if (file.identity == FileIdentity { status.st_dev, status.st_ino })
            return named + " is " + file.what + "; name another file";

    if (const auto kind = kindOfSpecialFile (status.st_mode); kind.isNotEmpty())
        return named + " is " + kind + ", not a regular file; name a file to write";
    return {};
}

juce::String outputTarget (const juce::String& path)
{
    if (const auto resolved = resolvedPath (path.toRawUTF8()); resolved.isNotEmpty())
        return resolved;
    if (const auto folder = resolvedPath (folderOf (path).toRawUTF8()); folder.isNotEmpty())
        return (folder == "/" ? juce::String() : folder) + "/" + nameOf (path);
    return path;
}

bool writeFileWhole (const juce::String& path, const void* data, size_t numBytes, juce::String& problem)
{
    const auto target = outputTarget (path);
    const auto fail = [&] (int error)
    {
        problem = "cannot write " + path + " (" + systemWords (error) + ")";
        return false;
    };

    juce::String temporaryPath;
    const int descriptor = createTemporaryBeside (target, temporaryPath);
    if (descriptor < 0)
        return fail (errno);

    struct stat existing;
    bool written = writeAll (descriptor, static_cast<const char*> (data), numBytes);
    if (written && ::stat (target.toRawUTF8(), &existing) == 0)
        written = ::fchmod (descriptor, existing.st_mode & 07777) == 0;
    const int writeError = errno;
    const bool closed = ::close (descriptor) == 0;
    const int closeError = errno;
    if (!written || !closed)
    {
        ::unlink (temporaryPath.toRawUTF8());
        return fail (!written ? writeError : closeError);
    }

    if (::rename (temporaryPath.toRawUTF8(), target.toRawUTF8()) != 0)
    {
        const int renameError = errno;
        ::unlink (temporaryPath.toRawUTF8());
        return fail (renameError);
    }
    return true;
}
