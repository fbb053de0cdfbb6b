// The update worker, behind a window and on its own, against a server on 127.0.0.1: what a version
// file does to the update button, the stored version and the notice; when the usage ping goes out
// and when its marker is written (JUCE 7 reports a refused connection as connected, which once
// counted as a sent ping); and that closing a window or dropping a worker neither waits for the
// network nor lets a late message through.
#include "GRTHEditor.h"
#include "LoopbackHttpServer.h"
#include "MachineId.h"
#include "ScopedFileSizeLimit.h"
#include "UpdateCheck.h"
#include "UpdateWorker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>

#include <sys/resource.h>

namespace juce
{
// Defined in juce_events; runDispatchLoopUntil is compiled out without modal loops.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
// An upper limit for failing tests, not a delay: waits that use it end as soon as their condition
// holds.
constexpr int kDeadlineMs = 10000;
// A null pointer, so rows can tell "no settings file" from a stored version that is an empty
// string.
const char* const kNoStoredVersion = nullptr;

// Runs the message loop until `done` holds or the deadline passes; returns `done`'s last answer.
bool pumpUntil (const std::function<bool()>& done, int deadlineMs = kDeadlineMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32)deadlineMs;
    // The condition is tested before the deadline, so one that already holds succeeds even with no
    // time left. It runs again on every turn of the loop, so it has to bear being called many
    // times.
    while (!done())
    {
        if (juce::Time::getMillisecondCounter() >= end)
            return false;
        // Sleeps only when the queue is empty; a backlog of messages is worked off without pauses.
        if (!juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }
    return true;
}

// The condition never holds, so the whole time is spent. Tests use this to give something unwanted
// the chance to happen before they check that it did not.
void pumpFor (int milliseconds)
{
    pumpUntil ([] { return false; }, milliseconds);
}

// Everything already posted to the message thread, delivered now.
void deliverPendingMessages()
{
    // Stops at the first empty queue, so unlike pumpFor() it does not wait for messages that other
    // threads have yet to post.
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }
}

// Worked out anew on each call because SetUp() changes HOME for every test; a cached path would
// point into an earlier test's folder.
juce::File settingsFile()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory)
        .getChildFile ("Quorvane")
        .getChildFile ("Gridtruth.settings");
}

// The marker hangs off XDG_CONFIG_HOME while the settings hang off HOME, which is why the fixture
// has to redirect both variables.
juce::File pingMarker()
{
    return juce::File (juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {}))
        .getChildFile ("Quorvane")
        .getChildFile ("grth.ping");
}

// Writes the XML by hand, so the version goes in unescaped and must not contain quotes, ampersands
// or angle brackets. The folder is created first because a fresh home has none.
void storeLatestKnownVersion (const juce::String& version)
{
    settingsFile().getParentDirectory().createDirectory();
    settingsFile().replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n"
                                    "  <VALUE name=\"latestKnownVersion\" val=\"" +
                                    version + "\"/>\n</PROPERTIES>\n");
}

// Gives no value for a missing file, for XML that does not parse and for a file without the entry.
// An entry that is present but empty comes back as an empty string.
std::optional<juce::String> storedLatestKnownVersion()
{
    if (!settingsFile().existsAsFile())
        return std::nullopt;

    const auto xml = juce::parseXML (settingsFile());
    if (xml == nullptr)
        return std::nullopt;

    for (auto* value : xml->getChildWithTagNameIterator ("VALUE"))
        if (value->getStringAttribute ("name") == "latestKnownVersion")
            return value->getStringAttribute ("val");
    return std::nullopt;
}

juce::TextButton* updateButtonOf (GRTHEditor& editor)
{
    // Finds the button by its caption and returns it even while hidden, so a missing button and a
    // hidden one stay distinct. ADD_FAILURE marks the test failed but lets it run on, so callers
    // have to handle the null.
    for (auto* child : editor.getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child))
            if (button->getButtonText() == "Update available")
                return button;
    ADD_FAILURE() << "no update button";
    return nullptr;
}

bool updateButtonShown (GRTHEditor& editor)
{
    auto* button = updateButtonOf (editor);
    return button != nullptr && button->isVisible();
}

// The link a click on the notice banner opens, or empty when no banner is drawn.
juce::String bannerLink (GRTHEditor& editor)
{
    // The opener writes into this local by reference, which is why it is taken off the editor
    // again before returning.
    juce::StringArray opened;
    editor.setLinkOpener (
        [&] (const juce::String& url)
        {
            opened.add (url);
            return true;
        });
    // Nothing here puts the window on screen, so the snapshot makes it paint once before the click
    // is tried.
    editor.createComponentSnapshot (editor.getLocalBounds());

    const juce::Point<float> position (480.0f, 18.0f);
    const auto now = juce::Time::getCurrentTime();
    // The press and the release share one position and time, with one click and no drag, so this
    // reads as a plain click. The point has to lie inside the banner; a layout change that moves
    // the banner has to move it too.
    const juce::MouseEvent release (juce::Desktop::getInstance().getMainMouseSource(), position, {}, 0.0f, 0.0f, 0.0f,
                                    0.0f, 0.0f, &editor, &editor, now, position, now, 1, false);
    editor.mouseUp (release);
    editor.setLinkOpener (nullptr);
    // Joined with a separator, so a click that opened two links cannot equal the single link a
    // test expects.
    return opened.joinIntoString ("|");
}

// Each test gets its own home and configuration folder, so settings and marker start absent.
class UpdateWorkerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Saved before anything is changed: TearDown() puts them back, and the next test again
        // derives its folder from the original home. Without that, each test's folder would nest
        // inside the one before.
        originalHome = juce::SystemStats::getEnvironmentVariable ("HOME", {});
        originalConfig = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});

        // Picks a name that is not taken yet, so a folder left by an earlier test or run is not
        // reused with its settings and marker.
        const auto home = juce::File (originalHome).getSiblingFile ("worker").getNonexistentChildFile ("case", {});
        ASSERT_TRUE (home.getChildFile (".config").createDirectory());
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);

        ASSERT_GT (server.port(), 0);
        // The ping is answered by default, but the version file is not: a test serves that itself,
        // before it creates the window whose worker asks for it.
        server.serve ("/api/ping/", 200, "{\"ok\":true}", "application/json");
    }

    void TearDown() override
    {
        // Windows and workers are locals of the test bodies, so they are gone by now and cannot
        // write into the original home.
        setenv ("HOME", originalHome.toRawUTF8(), 1);
        setenv ("XDG_CONFIG_HOME", originalConfig.toRawUTF8(), 1);
    }

    // The two servers are separate so that one can refuse while the other answers. The first
    // address is the web site, the link of a notice that names none.
    UpdateWorker::Endpoints endpointsOf (const LoopbackHttpServer& versionServer,
                                         const LoopbackHttpServer& pingServer) const
    {
        return { versionServer.url ("/"), versionServer.url ("/version.txt"), pingServer.url ("/api/ping/") };
    }

    UpdateWorker::Endpoints loopback() const { return endpointsOf (server, server); }

    // A port that refuses connections: a server that listened there and stopped.
    static UpdateWorker::Endpoints refused()
    {
        LoopbackHttpServer stopped;
        stopped.stop();
        return { stopped.url ("/"), stopped.url ("/version.txt"), stopped.url ("/api/ping/") };
    }

    // The ping is the worker's last network step; once its marker exists, every message the worker
    // posted is already waiting on the message thread.
    void waitForWorkerToPing()
    {
        // A failed ASSERT in a helper leaves only the helper, so after a time-out the calling test
        // goes on to its own checks, already marked as failed.
        ASSERT_TRUE (pumpUntil ([] { return pingMarker().exists(); })) << "the ping never completed";
        deliverPendingMessages();
    }

    juce::String originalHome, originalConfig;
    LoopbackHttpServer server;
    // Members are built before SetUp() runs, so the processor is created under the original HOME
    // and the editors under the redirected one. The editors refer to it and are destroyed first.
    GRTHProcessor processor;
};

//==============================================================================
struct VersionFileRow
{
    const char* name;
    friend void PrintTo (const VersionFileRow& row, std::ostream* os) { *os << row.name; }
    const char* storedBefore;
    int status;
    const char* body;
    bool updateShown;
    const char* storedAfter; // nullptr: no settings file
    const char* bannerLink;  // "site": the web-site address; empty: no banner
};

const VersionFileRow kVersionFileRows[] = {
    { "NewerVersionShowsTheButtonAndIsStored", kNoStoredVersion, 200, "Gridtruth: 1.2.0\n", true, "1.2.0", "" },
    { "SameVersionHidesTheButtonAndStoresOwnVersion", "1.2.0", 200, "Gridtruth: 1.1.0\n", false, "1.1.0", "" },
    { "OlderVersionStoresOwnVersion", kNoStoredVersion, 200, "Gridtruth: 1.0.9\n", false, "1.1.0", "" },
    { "PlatformLineWinsOverGenericLine", "1.2.0", 200, "Gridtruth: 9.0.0\r\nGridtruth-linux: 1.1.0\r\n", false, "1.1.0",
      "" },
    { "HtmlPageChangesNothing", "1.2.0", 200,
      "<HTML><body>\nGridtruth: 1.1.0\nmsg: Sign in to the network\n</body></HTML>", true, "1.2.0", "" },
    { "MissingFileAnsweredWithErrorChangesNothing", "1.2.0", 404, "not found", true, "1.2.0", "" },
    { "NoticeWithoutLinkOpensTheSite", kNoStoredVersion, 200, "msg: New drum maps\n", false, nullptr, "site" },
    { "NoticeWithItsOwnLink", kNoStoredVersion, 200,
      "Gridtruth: 1.2.0\nmsg: New drum maps\nlink: https://quorvane.example/maps\n", true, "1.2.0",
      "https://quorvane.example/maps" },
    { "NoticeWithEmptyTextShowsNoBanner", kNoStoredVersion, 200, "msg:\nlink: https://quorvane.example/maps\n", false,
      nullptr, "" },
};

class UpdateWorkerVersionFile : public UpdateWorkerTest, public ::testing::WithParamInterface<VersionFileRow>
{
};

TEST_P (UpdateWorkerVersionFile, SetsButtonStoredVersionAndNoticeAndStillPings)
{
    const auto& row = GetParam();
    if (row.storedBefore != kNoStoredVersion)
        storeLatestKnownVersion (row.storedBefore);
    // The answer has to be in place before the window is created, because its worker asks without
    // further prompting.
    server.serve ("/version.txt", row.status, row.body);

    GRTHEditor editor (processor, std::make_unique<UpdateWorker> (loopback()));
    // A ping follows even a 404 or an HTML page, so this wait works for all the rows.
    waitForWorkerToPing();

    EXPECT_EQ (updateButtonShown (editor), row.updateShown);

    const auto stored = storedLatestKnownVersion();
    if (row.storedAfter == nullptr)
        EXPECT_FALSE (stored.has_value());
    else
        EXPECT_EQ (stored.value_or ("(none)"), juce::String (row.storedAfter));

    // The server's port is known only at run time, so the table says "site" and the real address
    // is put in here.
    const juce::String expectedLink (row.bannerLink);
    EXPECT_EQ (bannerLink (editor), expectedLink == "site" ? server.url ("/") : expectedLink);

    EXPECT_EQ (server.requestsTo ("/version.txt").size(), 1u);
    EXPECT_EQ (server.requestsTo ("/api/ping/").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P (Rows, UpdateWorkerVersionFile, ::testing::ValuesIn (kVersionFileRows),
                          [] (const ::testing::TestParamInfo<VersionFileRow>& info)
                          { return std::string (info.param.name); });

TEST_F (UpdateWorkerTest, NewerVersionShowsFromTheStartAtTheNextOpeningWithTheNetworkDown)
{
    server.serve ("/version.txt", 200, "Gridtruth: 1.2.0\n");
    {
        GRTHEditor editor (processor, std::make_unique<UpdateWorker> (loopback()));
        waitForWorkerToPing();
        EXPECT_TRUE (updateButtonShown (editor));
    }

    GRTHEditor reopened (processor, std::make_unique<UpdateWorker> (refused()));
    // Checked before any message is delivered, so the answer can come only from the version the
    // first window stored.
    EXPECT_TRUE (updateButtonShown (reopened));
    // Leaves time for the refused request to fail; that failure must neither hide the button nor
    // touch the stored version.
    pumpFor (500);
    EXPECT_TRUE (updateButtonShown (reopened));
    EXPECT_EQ (storedLatestKnownVersion().value_or ("(none)"), "1.2.0");
}

// A full disk: every write past the first bytes of a file fails (tests run as root, so a read-only
// folder would not stop them). The settings file keeps its old text whole and still loads.
TEST_F (UpdateWorkerTest, SettingsWriteCutShortKeepsTheOldFileWhole)
{
    // Differs from the served 1.2.0, so the worker has a reason to rewrite the file.
    storeLatestKnownVersion ("1.3.0");
    juce::MemoryBlock before;
    ASSERT_TRUE (settingsFile().loadFileAsData (before));
    server.serve ("/version.txt", 200, "Gridtruth: 1.2.0\n");

    {
        // The XML declaration alone takes 38 bytes, so no complete settings file fits into 40,
        // while the empty ping marker can still be created and ends the wait. Declared before the
        // editor, the limit is lifted after it and so also covers writes made while the window
        // closes.
        const ScopedFileSizeLimit fullDisk (40);
        GRTHEditor editor (processor, std::make_unique<UpdateWorker> (loopback()));
        waitForWorkerToPing();
    }

    juce::MemoryBlock after;
    ASSERT_TRUE (settingsFile().loadFileAsData (after));
    EXPECT_EQ (after, before);
    EXPECT_EQ (storedLatestKnownVersion().value_or ("(none)"), "1.3.0");
    const auto leftovers = settingsFile().getParentDirectory().findChildFiles (juce::File::findFiles, false, "*");
    EXPECT_EQ (leftovers.size(), 1) << "a temporary file was left behind";
}

//==============================================================================
TEST_F (UpdateWorkerTest, PingIsOnePostOfTheExactJsonBodyWithOneContentType)
{
    server.serve ("/version.txt", 200, "Gridtruth: 1.1.0\n");
    GRTHEditor editor (processor, std::make_unique<UpdateWorker> (loopback()));
    waitForWorkerToPing();

    const auto pings = server.requestsTo ("/api/ping/");
    ASSERT_EQ (pings.size(), 1u);
    EXPECT_EQ (pings[0].method, "POST");
    EXPECT_EQ (pings[0].headers["Content-Type"], "application/json") << "repeated headers would be joined";

    // Built from the same system name and machine id the worker should use, so the test holds on
    // different machines.
    const auto expected = UpdateCheck::pingBody (juce::SystemStats::getOperatingSystemName(), MachineId::get());
    // The bytes are the real check; the text comparison after it gives a failure message that can
    // be read.
    EXPECT_EQ (pings[0].body, juce::MemoryBlock (expected.toRawUTF8(), expected.getNumBytesAsUTF8()));
    EXPECT_EQ (pings[0].bodyText(), expected);

    // Only the marker's existence carries meaning, so it stays empty.
    EXPECT_EQ (pingMarker().getSize(), 0);
}

class UpdateWorkerPingStatus : public UpdateWorkerTest, public ::testing::WithParamInterface<int>
{
};

TEST_P (UpdateWorkerPingStatus, AnyAnsweredStatusWritesTheMarkerAndEndsPinging)
{
    server.serve ("/version.txt", 200, "Gridtruth: 1.1.0\n");
    // Replaces the answer set in SetUp(). Neither the status nor the HTML body may count against
    // the ping as sent.
    server.serve ("/api/ping/", GetParam(), "<html><body>error</body></html>", "text/html");
    {
        GRTHEditor editor (processor, std::make_unique<UpdateWorker> (loopback()));
        waitForWorkerToPing();
    }

    GRTHEditor reopened (processor, std::make_unique<UpdateWorker> (loopback()));
    // The marker already exists, so waitForWorkerToPing() would return at once. The second
    // window's version request, number two in total, is the sign that its worker is running.
    ASSERT_TRUE (pumpUntil ([&] { return server.requestsTo ("/version.txt").size() == 2; }));
    pumpFor (300);
    // Counts both windows: the one ping is the first window's.
    EXPECT_EQ (server.requestsTo ("/api/ping/").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P (Statuses, UpdateWorkerPingStatus, ::testing::Values (200, 404, 500));

TEST_F (UpdateWorkerTest, MarkerPresentSendsNoPingAtAll)
{
    ASSERT_TRUE (pingMarker().create());
    server.serve ("/version.txt", 200, "msg: Hello\n");

    GRTHEditor editor (processor, std::make_unique<UpdateWorker> (loopback()));
    // No ping will come to wait for, so the arrival of the notice shows that the version answer
    // has been handled. The pause after it gives an unwanted ping time to arrive.
    ASSERT_TRUE (pumpUntil ([&] { return bannerLink (editor).isNotEmpty(); }));
    pumpFor (500);

    EXPECT_EQ (server.requestsTo ("/version.txt").size(), 1u);
    EXPECT_TRUE (server.requestsTo ("/api/ping/").empty());
}

TEST_F (UpdateWorkerTest, RefusedConnectionsWriteNoMarkerAndTheNextOpeningPingsAgain)
{
    {
        GRTHEditor editor (processor, std::make_unique<UpdateWorker> (refused()));
        // With every endpoint refusing there is nothing to observe, so the worker simply gets a
        // fixed time to fail.
        pumpFor (1500);
    }
    EXPECT_FALSE (pingMarker().exists());

    // The version file still arrives, only the ping endpoint refuses.
    LoopbackHttpServer stoppedPingServer;
    stoppedPingServer.stop();
    server.serve ("/version.txt", 200, "msg: Hello\n");
    {
        GRTHEditor editor (processor, std::make_unique<UpdateWorker> (endpointsOf (server, stoppedPingServer)));
        // The banner proves that the version step succeeded, so the missing marker below can be
        // put down to the ping alone.
        ASSERT_TRUE (pumpUntil ([&] { return bannerLink (editor).isNotEmpty(); }));
        pumpFor (1000);
    }
    EXPECT_FALSE (pingMarker().exists());

    GRTHEditor editor (processor, std::make_unique<UpdateWorker> (loopback()));
    waitForWorkerToPing();
    // The earlier attempts went to stopped servers, so this single request belongs to the third
    // window.
    EXPECT_EQ (server.requestsTo ("/api/ping/").size(), 1u);
}

//==============================================================================
// A server that never answers, or never stops answering: closing the window must cancel the request
// rather than wait for any time-out, and the worker must not go on to ping.
class UpdateWorkerStalledVersion : public UpdateWorkerTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P (UpdateWorkerStalledVersion, ClosingTheWindowCancelsAtOnceAndSendsNoPing)
{
    if (GetParam())
        server.streamEndlessly ("/version.txt");
    else
        server.hang ("/version.txt");

    auto editor = std::make_unique<GRTHEditor> (processor, std::make_unique<UpdateWorker> (loopback()));
    // Closing earlier could catch the worker before it has a request to cancel, and the test would
    // pass without showing anything.
    ASSERT_TRUE (server.waitForRequests (1, kDeadlineMs));
    pumpFor (200);

    const auto closing = std::chrono::steady_clock::now();
    // Destroys the window on this thread, so the time measured includes any wait for the worker.
    editor.reset();
    const auto closedAfterMs =
        std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - closing).count();

    EXPECT_LT (closedAfterMs, 2000);
    deliverPendingMessages();
    // The one request is the version file's, so no ping followed the cancelled request.
    EXPECT_EQ (server.requests().size(), 1u);
    EXPECT_FALSE (pingMarker().exists());
}

INSTANTIATE_TEST_SUITE_P (Stalls, UpdateWorkerStalledVersion, ::testing::Values (false, true),
                          [] (const ::testing::TestParamInfo<bool>& info)
                          { return std::string (info.param ? "EndlessBody" : "NoAnswer"); });

TEST_F (UpdateWorkerTest, WindowsOpenedAndClosedQuicklyLeaveLateMessagesNoWindowToTouch)
{
    server.serve ("/version.txt", 200, "Gridtruth: 1.2.0\nmsg: New drum maps\n");

    for (int i = 0; i < 20; ++i)
    {
        // On the heap, so that a message reaching a closed window touches freed memory, not the next
        // window built in the same place.
        const auto versionRequestsBefore = server.requestsTo ("/version.txt").size();
        // The rounds close at three different moments: odd ones after the answer but before its
        // messages are delivered, multiples of four after pumping for i milliseconds (0, 4, 8, 12,
        // 16), and the rest straight after opening.
        auto editor = std::make_unique<GRTHEditor> (processor, std::make_unique<UpdateWorker> (loopback()));
        if (i % 2 == 1)
        {
            // Answered while the message thread is busy: the worker's messages are still queued
            // when the window goes.
            const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32)kDeadlineMs;
            // Sleeps instead of pumping; dispatching here would deliver the very messages that
            // have to be still queued when the window closes.
            while (server.requestsTo ("/version.txt").size() == versionRequestsBefore &&
                   juce::Time::getMillisecondCounter() < deadline)
                juce::Thread::sleep (1);
            juce::Thread::sleep (50);
        }
        else if (i % 4 == 0)
        {
            pumpFor (i);
        }
    }
    // The leftovers of closed windows are delivered here, with no window open.
    pumpFor (500);

    // The ten odd rounds wait for their request to arrive, while the others may be closed before
    // sending one. No window asks twice, hence at most 20.
    EXPECT_GE (server.requestsTo ("/version.txt").size(), 10u);
    EXPECT_LE (server.requestsTo ("/version.txt").size(), 20u);

    // A window opened afterwards still gets its own answer.
    GRTHEditor editor (processor, std::make_unique<UpdateWorker> (loopback()));
    EXPECT_TRUE (pumpUntil ([&] { return bannerLink (editor) == server.url ("/"); }));
    EXPECT_TRUE (updateButtonShown (editor));
}

//==============================================================================
struct StoredVersionRow
{
    const char* name;
    const char* storedVersion;
    bool updateShown;
};

const StoredVersionRow kStoredVersionRows[] = {
    { "NewerMinor", "1.2.0", true }, { "ExtraComponent", "1.1.0.1", true }, { "Same", "1.1.0", false },
    { "Older", "1.0.9", false },     { "FewerComponents", "1.1", false },   { "NumbersNotText", "1.10.0", true },
    { "Empty", "", false },
};

class UpdateWorkerStoredVersion : public UpdateWorkerTest, public ::testing::WithParamInterface<StoredVersionRow>
{
};

// Before any request, and with the network down, the settings file decides; reading it writes nothing.
TEST_P (UpdateWorkerStoredVersion, DecidesWhetherTheUpdateButtonShowsAtOnce)
{
    storeLatestKnownVersion (GetParam().storedVersion);
    const auto before = settingsFile().loadFileAsString();
    {
        GRTHEditor editor (processor, std::make_unique<UpdateWorker> (refused()));
        // No message has been dispatched yet, so the button's state comes from the constructor's
        // reading of the file.
        EXPECT_EQ (updateButtonShown (editor), GetParam().updateShown);
        if (GetParam().updateShown)
            EXPECT_EQ (updateButtonOf (editor)->getBounds(), juce::Rectangle<int> (534, 336, 140, 24));
    }
    // Compared after the window has closed, so a write made on closing would be caught as well.
    EXPECT_EQ (settingsFile().loadFileAsString(), before);
}

INSTANTIATE_TEST_SUITE_P (Rows, UpdateWorkerStoredVersion, ::testing::ValuesIn (kStoredVersionRows),
                          [] (const ::testing::TestParamInfo<StoredVersionRow>& info)
                          { return std::string (info.param.name); });

TEST_F (UpdateWorkerTest, MissingOrBrokenSettingsFileLeavesTheButtonHiddenAndWritesNothing)
{
    {
        GRTHEditor editor (processor, std::make_unique<UpdateWorker> (refused()));
        EXPECT_FALSE (updateButtonShown (editor));
    }
    EXPECT_FALSE (settingsFile().exists());

    settingsFile().getParentDirectory().createDirectory();
    // Cut off inside the value. If the 9.0 were salvaged from it, the button would show, so a
    // hidden button means that the broken file was ignored.
    settingsFile().replaceWithText ("<PROPERTIES><VALUE name=\"latestKnownVersion\" val=\"9.0");
    GRTHEditor editor (processor, std::make_unique<UpdateWorker> (refused()));
    EXPECT_FALSE (updateButtonShown (editor));
}

TEST_F (UpdateWorkerTest, WindowWithoutAWorkerNeverOffersAnUpdateAndAsksNothing)
{
    // Both the stored version and the served file would offer an update if they were looked at.
    storeLatestKnownVersion ("9.0.0");
    server.serve ("/version.txt", 200, "Gridtruth: 9.0.0\nmsg: New drum maps\n");

    GRTHEditor editor (processor);
    pumpFor (300);

    EXPECT_FALSE (updateButtonShown (editor));
    EXPECT_TRUE (bannerLink (editor).isEmpty());
    EXPECT_TRUE (server.requests().empty());
}

// The worker's own guard, without a window's weak reference behind it: news that is still queued
// when the worker goes is dropped.
TEST_F (UpdateWorkerTest, NewsStillQueuedWhenTheWorkerGoesIsNeverDelivered)
{
    server.serve ("/version.txt", 200, "Gridtruth: 1.2.0\nmsg: New drum maps\n");
    // Declared outside the inner scope because the callbacks refer to it and must still have a
    // valid target if a message is delivered after the worker is gone.
    juce::StringArray heard;
    {
        UpdateWorker worker (loopback());
        worker.start ({ [&heard] (bool available) { heard.add (available ? "newer" : "not newer"); },
                        [&heard] (const juce::String& text, const juce::String&) { heard.add (text); } });
        // start() reports on the stored version before it returns. No settings file exists in this
        // test, so the report is "not newer".
        EXPECT_EQ (heard, juce::StringArray ({ "not newer" })) << "the stored version is told at once";

        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32)kDeadlineMs;
        // Waits without running the message loop, so the news of 1.2.0 and the notice stay queued
        // while the marker shows that the worker has finished its requests.
        while (!pingMarker().exists() && juce::Time::getMillisecondCounter() < deadline)
            juce::Thread::sleep (1);
        ASSERT_TRUE (pingMarker().exists()) << "the ping never completed";
    }
    // The worker is destroyed by now; delivering its queued news must add nothing to the list.
    deliverPendingMessages();
    EXPECT_EQ (heard, juce::StringArray ({ "not newer" }));
}
} // namespace
