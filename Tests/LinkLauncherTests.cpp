// Links from the network must reach the browser launcher as one argument and never pass through a
// shell, and only web addresses may be opened at all.
#include "LinkLauncher.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/wait.h>

namespace
{
struct LinkCase
{
    // GoogleTest appends this text to the test's name, so it must be unique among the rows and
    // hold only letters, digits or underscores.
    const char* name;
    const char* url;
    bool isWebLink;
};

const LinkCase kLinkCases[] = {
    { "HttpsRoot", "https://quorvane.example/", true },
    { "HttpWithPathQueryAndFragment", "http://quorvane.example/news?id=3#top", true },
    { "SchemeInUpperCase", "HTTP://QUORVANE.EXAMPLE/", true },
    { "SchemeInMixedCase", "hTtPs://quorvane.example", true },
    { "UserAndPort", "https://someone@quorvane.example:8443/", true },
    { "BareHostName", "quorvane.example", false },
    { "FtpAddress", "ftp://quorvane.example/file", false },
    { "FileAddress", "file:///etc/passwd", false },
    { "ScriptAddress", "javascript:alert(1)", false },
    { "SchemeWithoutHost", "https://", false },
    { "EmptyHostBeforePath", "https:///etc/passwd", false },
    { "PortWithoutHost", "http://:80/", false },
    { "LookalikeScheme", "httpx://quorvane.example/", false },
    { "Empty", "", false },
};

class LinkLauncherWebLinks : public ::testing::TestWithParam<LinkCase>
{
};

TEST_P (LinkLauncherWebLinks, AcceptOnlyHttpAndHttpsWithAHost)
{
    EXPECT_EQ (LinkLauncher::isWebLink (GetParam().url), GetParam().isWebLink);
}

INSTANTIATE_TEST_SUITE_P (Rows, LinkLauncherWebLinks, ::testing::ValuesIn (kLinkCases),
                          [] (const ::testing::TestParamInfo<LinkCase>& info)
                          { return std::string (info.param.name); });

// A stand-in for xdg-open that appends each call's argument count and arguments to a log.
struct RecordingLauncher
{
    juce::File folder;
    juce::File script;
    juce::File log;

    RecordingLauncher()
    {
        // The random suffix keeps launchers from sharing a log, which matters because the script
        // appends and the tests compare exact lines.
        folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                     .getChildFile ("launcher-" + juce::String (juce::Random::getSystemRandom().nextInt64()));
        folder.createDirectory();
        script = folder.getChildFile ("record-args");
        log = folder.getChildFile ("calls.log");
        // A call with one argument U logs two lines, "argc=1" and "arg=U", which is why the tests
        // wait for two. The quoted "$@" keeps an argument with spaces whole. No byte order mark
        // may precede "#!", and the line ending must be a bare "\n", or the system would look for
        // an interpreter whose name ends in a carriage return.
        script.replaceWithText (
            "#!/bin/sh\n{ printf 'argc=%s\\n' \"$#\"; for a in \"$@\"; do printf 'arg=%s\\n' \"$a\"; "
            "done; } >> '" +
                log.getFullPathName() + "'\n",
            false, false, "\n");
        script.setExecutePermission (true);
    }

    ~RecordingLauncher() { folder.deleteRecursively(); }

    // Polls the log, since the script may still be running when openInBrowser returns. After 200
    // tries of 25 ms, about 5 seconds, it gives up with an empty array, so a size check fails.
    // Lines beyond the expected number are returned too, which lets a test notice extra calls.
    juce::StringArray waitForLines (int expectedLines) const
    {
        for (int attempt = 0; attempt < 200; ++attempt)
        {
            juce::StringArray lines;
            lines.addLines (log.loadFileAsString());
            lines.removeEmptyStrings();
            if (lines.size() >= expectedLines)
                return lines;
            juce::Thread::sleep (25);
        }
        return {};
    }
};

TEST (LinkLauncher, HostileLinkArrivesAsOneArgumentAndRunsNothing)
{
    RecordingLauncher launcher;
    const auto marker = launcher.folder.getChildFile ("pwned");
    const auto otherMarker = launcher.folder.getChildFile ("pwned-too");
    // The double quote would end a quoted string, and the two substitution forms would each create
    // their own marker file if a shell evaluated them. The semicolon and spaces would split the
    // text into further commands or arguments.
    const juce::String hostile = "https://x.example/\"$(touch " + marker.getFullPathName() + ")\"`touch " +
                                 otherMarker.getFullPathName() + "`;id 'a b'";

    ASSERT_TRUE (LinkLauncher::openInBrowser (hostile, launcher.script.getFullPathName()));

    const auto lines = launcher.waitForLines (2);
    ASSERT_EQ (lines.size(), 2);
    EXPECT_EQ (lines[0], "argc=1");
    EXPECT_EQ (lines[1], "arg=" + hostile);
    EXPECT_FALSE (marker.exists());
    EXPECT_FALSE (otherMarker.exists());
}

TEST (LinkLauncher, RefusedAddressesNeverStartTheLauncher)
{
    RecordingLauncher launcher;
    for (const auto* url : { "ftp://x.example/", "x.example", "file:///etc/passwd", "https://" })
        EXPECT_FALSE (LinkLauncher::openInBrowser (url, launcher.script.getFullPathName())) << url;

    // This accepted link gives the test something to wait for. Matching the whole log then shows
    // that it holds this call alone, with no lines from the refused addresses before it.
    ASSERT_TRUE (LinkLauncher::openInBrowser ("https://x.example/after", launcher.script.getFullPathName()));
    const auto lines = launcher.waitForLines (2);
    EXPECT_EQ (lines, juce::StringArray ({ "argc=1", "arg=https://x.example/after" }));
}

TEST (LinkLauncher, LeavesNoChildProcessBehind)
{
    RecordingLauncher launcher;
    ASSERT_TRUE (LinkLauncher::openInBrowser ("https://x.example/", launcher.script.getFullPathName()));
    launcher.waitForLines (2);

    errno = 0;
    // With WNOHANG, waitpid returns 0 for a child still running and a process id for one that has
    // ended but was not reaped. Only a process with no children at all gets -1 with ECHILD.
    EXPECT_EQ (waitpid (-1, nullptr, WNOHANG), -1);
    EXPECT_EQ (errno, ECHILD);
}

TEST (LinkLauncher, ReportsALauncherThatCannotStart)
{
    RecordingLauncher launcher;
    EXPECT_FALSE (
        LinkLauncher::openInBrowser ("https://x.example/", launcher.folder.getChildFile ("missing").getFullPathName()));
    EXPECT_FALSE (LinkLauncher::openInBrowser ("https://x.example/", "gridtruth-no-such-launcher"));

    // The script still exists here, so this case covers a file that is found but may not be
    // executed, unlike the two missing launchers above.
    launcher.script.setExecutePermission (false);
    EXPECT_FALSE (LinkLauncher::openInBrowser ("https://x.example/", launcher.script.getFullPathName()));
}
} // namespace
