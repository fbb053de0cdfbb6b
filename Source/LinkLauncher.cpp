/*
 * Checks that an address is a web link, finds the launcher program and runs it in a process of its
 * own. Each step must succeed before the next one starts, and a failure in one of them comes back
 * as false. True tells only that the launcher's exec succeeded, not that a page was opened.
 */
#include "LinkLauncher.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace LinkLauncher
{
namespace
{
juce::File findProgram (const juce::String& program)
{
    // A path is returned without a check that it exists; if it does not, exec fails and the pipe
    // reports it.
    if (program.containsChar ('/'))
        return juce::File::getCurrentWorkingDirectory().getChildFile (program);

    const auto searchPath = juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/local/bin:/usr/bin:/bin");
    for (const auto& folder : juce::StringArray::fromTokens (searchPath, ":", {}))
    {
        // Relative and empty PATH entries are skipped, so none is resolved against the host's
        // working directory.
        if (!juce::File::isAbsolutePath (folder))
            continue;

        const auto candidate = juce::File (folder).getChildFile (program);
        if (candidate.existsAsFile() && access (candidate.getFullPathName().toRawUTF8(), X_OK) == 0)
            return candidate;
    }

    return {};
}

bool readFully (int fd, void* buffer, size_t size)
{
    auto* bytes = static_cast<char*> (buffer);
    size_t done = 0;
    while (done < size)
    {
        // A read may bring fewer bytes than asked for or be interrupted by a signal, so only end
        // of file or another error gives up.
        const auto got = read (fd, bytes + done, size - done);
        if (got > 0)
            done += (size_t)got;
        else if (got == 0 || errno != EINTR)
            return false;
    }
    return true;
}

// Double fork: the middle child exits at once and is reaped here, so the launcher is adopted by
// init and never lingers as a zombie of the host. A close-on-exec pipe tells us whether exec worked.
bool spawnDetached (const juce::File& program, const juce::String& argument)
{
    // Built before the fork, because allocating in the child could deadlock on a lock another
    // thread held.
    const std::string path = program.getFullPathName().toStdString();
    const std::string arg = argument.toStdString();
    char* const argv[] = { const_cast<char*> (path.c_str()), const_cast<char*> (arg.c_str()), nullptr };

    int status[2];
    if (pipe2 (status, O_CLOEXEC) != 0)
        return false;

    const pid_t middle = fork();
    if (middle < 0)
    {
        close (status[0]);
        close (status[1]);
        return false;
    }

    if (middle == 0)
    {
        // Only async-signal-safe calls from here on: the host may have other threads.
        close (status[0]);
        const pid_t launcher = fork();
        if (launcher == 0)
        {
            setsid();
            execve (argv[0], argv, environ);
            const int error = errno;
            [[maybe_unused]] const auto written = write (status[1], &error, sizeof (error));
            _exit (127);
        }

        if (launcher < 0)
        {
            const int error = errno;
            [[maybe_unused]] const auto written = write (status[1], &error, sizeof (error));
        }
        _exit (0);
    }

    // The parent's own write end must be closed first, or the read below would never see end of
    // file.
    close (status[1]);
    while (waitpid (middle, nullptr, 0) < 0 && errno == EINTR)
    {
    }

    int error = 0;
    // A whole int means that exec or the second fork failed; a successful exec closes the pipe
    // with nothing written.
    const bool failed = readFully (status[0], &error, sizeof (error));
    close (status[0]);
    return !failed;
}
} // namespace

bool isWebLink (const juce::String& url)
{
    const auto separator = url.indexOf ("://");
    if (separator <= 0)
        return false;

    const auto scheme = url.substring (0, separator);
    if (!scheme.equalsIgnoreCase ("http") && !scheme.equalsIgnoreCase ("https"))
        return false;

    auto authority = url.substring (separator + 3).upToFirstOccurrenceOf ("/", false, false);
    authority = authority.upToFirstOccurrenceOf ("?", false, false).upToFirstOccurrenceOf ("#", false, false);
    // An authority of user@host:8080 is cut down to host, while :80 leaves nothing and is refused.
    const auto host = authority.fromLastOccurrenceOf ("@", false, false).upToLastOccurrenceOf (":", false, false);
    return host.isNotEmpty();
}

bool openInBrowser (const juce::String& url)
{
    return openInBrowser (url, "xdg-open");
}

bool openInBrowser (const juce::String& url, const juce::String& launcherProgram)
{
    if (!isWebLink (url))
        return false;

    const auto program = findProgram (launcherProgram);
    if (program == juce::File())
        return false;

    return spawnDetached (program, url);
}
} // namespace LinkLauncher
