// Guards the update check's decisions (version rule, version file, notice, ping text) and the HTTP
// behaviour the worker relies on: a GET and a POST reach a server with their headers and body, any
// status counts as an answer, and a cancelled request lets its thread go.
#include "LoopbackHttpServer.h"
#include "UpdateCheck.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
// pingBody() takes no version argument, so the ping tests hold only while the code under test
// reports this same version. The byte-for-byte ping test spells 1.1.0 out again; both places
// change together.
const char* const kCurrentVersion = "1.1.0";
const char* const kSiteUrl = "https://quorvane.example/";
// Handed in by the tests, so the expected ping text does not depend on the machine that runs them.
const char* const kFingerprint = "935f64c6c65dd4b352f4cfa82851d65471fd16b12bf3ad33113e885996c5b31a";

// Turns a row's name into the last part of the test name. gtest accepts only letters, digits and
// underscores there and refuses duplicates within a suite, so row names must keep to that.
template <typename Row> std::string rowName (const ::testing::TestParamInfo<Row>& info)
{
    return info.param.name;
}

//==============================================================================
struct VersionRuleCase
{
    const char* name;
    // gtest finds this by argument-dependent lookup and prints the row's name in a failure instead
    // of the row's raw bytes.
    friend void PrintTo (const VersionRuleCase& row, std::ostream* os) { *os << row.name; }
    const char* candidate;
    bool isNewer;
};

const VersionRuleCase kVersionRuleCases[] = {
    { "EqualIsNotNewer", "1.1.0", false },
    { "ShorterEqualPrefixIsNotNewer", "1.1", false },
    { "ExtraComponentIsNewer", "1.1.0.1", true },
    { "NumbersNotTextAreCompared", "1.10.0", true },
    { "FirstDifferingComponentDecides", "2.0-beta", true },
    { "LowerPatchIsNotNewer", "1.0.9", false },
    { "HigherMinorIsNewer", "1.2.0", true },
    { "EmptyIsNotNewer", "", false },
};

class VersionRule : public ::testing::TestWithParam<VersionRuleCase>
{
};

TEST_P (VersionRule, ComparesAgainstTheCurrentVersion)
{
    const auto& row = GetParam();
    EXPECT_EQ (UpdateCheck::isNewerVersion (row.candidate, kCurrentVersion), row.isNewer);
}

INSTANTIATE_TEST_SUITE_P (Rows, VersionRule, ::testing::ValuesIn (kVersionRuleCases), rowName<VersionRuleCase>);

//==============================================================================
struct VersionFileCase
{
    const char* name;
    friend void PrintTo (const VersionFileCase& row, std::ostream* os) { *os << row.name; }
    const char* body;
    const char* latest;
};

// The expected values hold for a Linux build, where the line with the -linux suffix is the
// platform line. For either key the last line counts even when its value is blank, and the
// fallback comes after that: 2.0.0 followed by a blank platform line leaves no platform value, so
// the generic 1.4.0 is the answer.
const VersionFileCase kVersionFileCases[] = {
    { "GenericLine", "Gridtruth: 1.2.0\n", "1.2.0" },
    { "PlatformLineBeatsGenericAfterIt", "Gridtruth-linux: 1.1.0\nGridtruth: 9.0.0\n", "1.1.0" },
    { "PlatformLineBeatsGenericBeforeIt", "Gridtruth: 9.0.0\r\nGridtruth-linux: 1.1.0\r\n", "1.1.0" },
    { "EmptyPlatformLineFallsBackToGeneric", "Gridtruth-linux:\nGridtruth: 1.3.0", "1.3.0" },
    { "LastPlatformLineWinsEvenWhenEmpty", "Gridtruth-linux: 2.0.0\nGridtruth-linux:  \nGridtruth: 1.4.0", "1.4.0" },
    { "LastGenericLineWinsEvenWhenEmpty", "Gridtruth: 2.0.0\nGridtruth:", "" },
    { "ProductNameInAnotherCaseIsIgnored", "gridtruth: 2.0.0\nGRIDTRUTH-LINUX: 3.0.0", "" },
    { "LineWithoutColonIsIgnored", "Gridtruth 2.0.0\nGridtruth-linux 3.0.0", "" },
    { "WhiteSpaceAroundIsAccepted", "  \tGridtruth:   1.2.0 \t\r\n", "1.2.0" },
    { "OtherPlatformIsIgnored", "Gridtruth-windows: 5.0.0\nGridtruth: 1.2.0", "1.2.0" },
    { "ValueIsEverythingAfterTheFirstColon", "Gridtruth: 1.2.0:rc1", "1.2.0:rc1" },
    { "NoticeLinesGiveNoVersion", "msg: Gridtruth: 2.0.0\nlink: https://quorvane.example/", "" },
    { "EmptyBody", "", "" },
};

class VersionFile : public ::testing::TestWithParam<VersionFileCase>
{
};

TEST_P (VersionFile, YieldsTheLatestVersion)
{
    const auto& row = GetParam();
    EXPECT_EQ (UpdateCheck::parseLatestVersion (row.body), juce::String (row.latest));
}

INSTANTIATE_TEST_SUITE_P (Rows, VersionFile, ::testing::ValuesIn (kVersionFileCases), rowName<VersionFileCase>);

//==============================================================================
struct NoticeCase
{
    const char* name;
    friend void PrintTo (const NoticeCase& row, std::ostream* os) { *os << row.name; }
    const char* body;
    // Empty text means no notice; the link is then empty too, even when the body holds one.
    const char* text;
    const char* link;
};

// link and url are two spellings of one key, so the later line replaces the earlier. The site is
// used only once the last value is known: a.example followed by a blank url gives the site, not
// a.example. A blank last msg likewise hides an earlier one.
const NoticeCase kNoticeCases[] = {
    { "NoticeWithoutLinkPointsAtTheSite", "Gridtruth: 1.1.0\nmsg: New tutorial online", "New tutorial online",
      kSiteUrl },
    { "LinkLineGivesTheLink", "msg: Summer sale\nlink: https://quorvane.example/sale", "Summer sale",
      "https://quorvane.example/sale" },
    { "EmptyNoticeShowsNothingEvenWithALink", "msg:\nlink: https://quorvane.example/sale", "", "" },
    { "NoNoticeLineShowsNothing", "Gridtruth: 1.2.0\nurl: https://quorvane.example/sale", "", "" },
    { "UrlLineAfterLinkLineReplacesIt", "link: https://a.example/\nurl: https://b.example/\nmsg: Hello", "Hello",
      "https://b.example/" },
    { "EmptyLastLinkFallsBackToTheSite", "msg: Hello\nlink: https://a.example/\nurl:", "Hello", kSiteUrl },
    { "SecondNoticeLineWins", "msg: first\nmsg: second", "second", kSiteUrl },
    { "EmptySecondNoticeLineWins", "msg: first\nmsg:  ", "", "" },
    { "KeysInAnyCaseAndPaddedLines", "  MSG:  Hi there \r\n\tURL: ftp://c.example/ ", "Hi there", "ftp://c.example/" },
};

class Notice : public ::testing::TestWithParam<NoticeCase>
{
};

TEST_P (Notice, YieldsTextAndLink)
{
    const auto& row = GetParam();
    const auto notice = UpdateCheck::parseNotice (row.body, kSiteUrl);
    EXPECT_EQ (notice.text, juce::String (row.text));
    EXPECT_EQ (notice.link, juce::String (row.link));
}

INSTANTIATE_TEST_SUITE_P (Rows, Notice, ::testing::ValuesIn (kNoticeCases), rowName<NoticeCase>);

//==============================================================================
TEST (UpdateCheck, HtmlPagesInAnyCaseAreRecognised)
{
    EXPECT_TRUE (UpdateCheck::looksLikeHtml ("<!DOCTYPE html>\n<html lang=\"en\"><body>Gridtruth: 9.0.0"));
    EXPECT_TRUE (UpdateCheck::looksLikeHtml ("<HTML><BODY>Portal login</BODY></HTML>"));
    // A tag inside a notice does not make the body a page; treating it as one would throw away a
    // genuine version file.
    EXPECT_FALSE (UpdateCheck::looksLikeHtml ("Gridtruth: 1.2.0\nmsg: <b>bold</b> news"));
    EXPECT_FALSE (UpdateCheck::looksLikeHtml ("Internal Server Error"));
}

//==============================================================================
TEST (PingBody, IsTheMultiLineJsonObjectByteForByte)
{
    // Compared as raw text, so the CRLF line ends, the two-space indent, the order of the keys and
    // the absence of a line end after the closing brace all count.
    const juce::String expected ("{\r\n"
                                 "  \"plugin\": \"Gridtruth\",\r\n"
                                 "  \"version\": \"1.1.0\",\r\n"
                                 "  \"os\": \"Linux\",\r\n"
                                 "  \"fingerprint\": \"" +
                                 juce::String (kFingerprint) +
                                 "\",\r\n"
                                 "  \"license_mode\": \"free\"\r\n"
                                 "}");

    EXPECT_EQ (UpdateCheck::pingBody ("Linux", kFingerprint), expected);
}

TEST (PingBody, MatchesTheToolkitsJsonWriterForPlainText)
{
    // The raw pointer needs no delete: the juce::var built from it below takes it over by
    // reference count. Properties are written in the order they are set, so these lines follow the
    // key order of the ping.
    auto* object = new juce::DynamicObject();
    object->setProperty ("plugin", "Gridtruth");
    object->setProperty ("version", kCurrentVersion);
    object->setProperty ("os", "Linux");
    object->setProperty ("fingerprint", kFingerprint);
    object->setProperty ("license_mode", "free");

    // false asks for the multi-line layout; 15 limits decimals and has no effect on an object that
    // holds only strings.
    EXPECT_EQ (UpdateCheck::pingBody ("Linux", kFingerprint), juce::JSON::toString (juce::var (object), false, 15));
}

TEST (PingBody, EscapesQuotesControlsAndKeepsNonAsciiAsUtf8)
{
    // One character of each kind: a quote, a backslash, a letter of two UTF-8 bytes, a newline, a
    // tab and a control character without a short escape.
    const auto osName = juce::String::fromUTF8 ("Lin\"ux\\ \xc3\xbc\n\t\x01");
    const auto body = UpdateCheck::pingBody (osName, kFingerprint);

    EXPECT_TRUE (body.contains ("\"os\": \"Lin\\\"ux\\\\ " + juce::String::fromUTF8 ("\xc3\xbc") + "\\n\\t\\u0001\""))
        << body;

    // Reading the text back shows that the escapes are valid JSON and lose nothing, which the
    // substring check alone cannot show.
    const auto parsed = juce::JSON::parse (body);
    EXPECT_EQ (parsed["os"].toString(), osName);
    EXPECT_EQ (parsed["fingerprint"].toString(), juce::String (kFingerprint));
}

//==============================================================================
struct Fetched
{
    bool connected = false, isError = true;
    int status = 0;
    juce::String body;
};

Fetched fetch (const juce::URL& url, bool usePost, const juce::String& extraHeaders = {})
{
    juce::WebInputStream stream (url, usePost);
    // Keeps a server that accepts the connection and then stays silent from blocking the test run.
    stream.withConnectionTimeout (3000);
    if (extraHeaders.isNotEmpty())
        stream.withExtraHeaders (extraHeaders);

    Fetched fetched;
    fetched.connected = stream.connect (nullptr);
    if (fetched.connected)
        fetched.body = stream.readEntireStreamAsString();
    // Read after the body, so that a failure during the transfer counts too.
    fetched.isError = stream.isError();
    fetched.status = stream.getStatusCode();
    return fetched;
}

struct AnswerCase
{
    const char* name;
    friend void PrintTo (const AnswerCase& row, std::ostream* os) { *os << row.name; }
    int status;
    const char* body;
    const char* contentType;
};

// An error status and a web page both have to arrive as ordinary answers with the body intact;
// judging the content is left to the parsing functions.
const AnswerCase kAnswerCases[] = {
    { "VersionFile", 200, "Gridtruth-linux: 1.2.0\r\nmsg: News\r\n", "text/plain" },
    { "HtmlPage", 200, "<html><body>Sign in to the network</body></html>", "text/html" },
    { "ServerError", 500, "Internal Server Error", "text/plain" },
};

class LoopbackGet : public ::testing::TestWithParam<AnswerCase>
{
};

TEST_P (LoopbackGet, ReadsTheWholeBodyWhateverTheStatus)
{
    const auto& row = GetParam();
    LoopbackHttpServer server;
    ASSERT_GT (server.port(), 0);
    server.serve ("/version.txt", row.status, row.body, row.contentType);

    const auto fetched = fetch (juce::URL (server.url ("/version.txt")), false);

    EXPECT_TRUE (fetched.connected);
    EXPECT_EQ (fetched.status, row.status);
    EXPECT_EQ (fetched.body, juce::String (row.body));

    // Exactly one request rules out a retry. The size check is an ASSERT because the indexing
    // below needs the element.
    const auto requests = server.requests();
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].method, "GET");
    EXPECT_EQ (requests[0].path, "/version.txt");
    EXPECT_EQ (requests[0].body.getSize(), 0u);
}

INSTANTIATE_TEST_SUITE_P (Rows, LoopbackGet, ::testing::ValuesIn (kAnswerCases), rowName<AnswerCase>);

TEST (LoopbackPost, CarriesTheJsonBodyAsUtf8WithOneContentType)
{
    LoopbackHttpServer server;
    ASSERT_GT (server.port(), 0);
    server.serve ("/api/ping/", 200, "{\"ok\":true}", "application/json");

    const auto body = UpdateCheck::pingBody (juce::String::fromUTF8 ("Linux \xc3\xbc"), kFingerprint);
    // The accented letter takes two bytes, so the body has more bytes than characters; a block
    // sized by characters would lose the end of the JSON.
    const juce::MemoryBlock bodyBytes (body.toRawUTF8(), body.getNumBytesAsUTF8());
    const auto url = juce::URL (server.url ("/api/ping/")).withPOSTData (bodyBytes);

    const auto fetched = fetch (url, true, "Content-Type: application/json");
    EXPECT_TRUE (fetched.connected);
    EXPECT_EQ (fetched.body, "{\"ok\":true}");

    const auto requests = server.requestsTo ("/api/ping/");
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].method, "POST");
    // Equality also rules out a default form type sent beside the JSON one.
    EXPECT_EQ (requests[0].headers["Content-Type"], "application/json");
    EXPECT_EQ (requests[0].body, bodyBytes);
}

// JUCE 7's curl layer returns true from connect() even when nothing answered; isError() tells.
TEST (LoopbackGet, RefusedConnectionIsAnError)
{
    // The number outlives the inner scope, while the server destroyed there gives up the port, so
    // the request below meets a port with no listener.
    int closedPort = 0;
    {
        LoopbackHttpServer server;
        closedPort = server.port();
    }
    ASSERT_GT (closedPort, 0);

    const auto fetched = fetch (juce::URL ("http://127.0.0.1:" + juce::String (closedPort) + "/version.txt"), false);
    EXPECT_TRUE (fetched.isError);
    EXPECT_TRUE (fetched.body.isEmpty());
}

//==============================================================================
// The window's destructor cancels the request in flight and then joins the worker; both stalls a
// server can cause must let the worker go.
class StalledRequest : public ::testing::TestWithParam<bool>
{
};

TEST_P (StalledRequest, CancelFromAnotherThreadEndsIt)
{
    const bool streamsEndlessly = GetParam();
    LoopbackHttpServer server;
    ASSERT_GT (server.port(), 0);
    if (streamsEndlessly)
        server.streamEndlessly ("/version.txt");
    else
        server.hang ("/version.txt");

    // No time-out: only the cancel can end either stall.
    juce::WebInputStream stream (juce::URL (server.url ("/version.txt")), false);

    // The thread holds the stream by reference and must be joined before the stream goes out of
    // scope. An ASSERT between here and join() could return early and destroy a joinable
    // std::thread, which ends the process, so the result is kept and checked after the join.
    std::thread worker (
        [&stream]
        {
            if (stream.connect (nullptr))
                stream.readEntireStreamAsString();
        });

    // A cancel that came before the request was under way would prove nothing, so the server has
    // to have seen it first.
    const bool requestArrived = server.waitForRequests (1, 10000);
    stream.cancel();
    worker.join();

    EXPECT_TRUE (requestArrived);
    EXPECT_TRUE (stream.isError());
}

INSTANTIATE_TEST_SUITE_P (Rows, StalledRequest, ::testing::Bool(),
                          [] (const ::testing::TestParamInfo<bool>& row)
                          { return std::string (row.param ? "EndlessBody" : "NoAnswer"); });

TEST (LoopbackHttpServer, StopReleasesAClientWaitingForAnAnswer)
{
    LoopbackHttpServer server;
    ASSERT_GT (server.port(), 0);
    server.hang ("/version.txt");

    // No time-out: only the server closing the connection can end this request.
    juce::WebInputStream stream (juce::URL (server.url ("/version.txt")), false);
    // As in the test above, no ASSERT may stand between this line and the join. connect() is
    // enough here, because no answer arrives and so there is no body to read.
    std::thread client ([&stream] { stream.connect (nullptr); });

    const bool requestArrived = server.waitForRequests (1, 10000);
    server.stop();
    client.join();

    EXPECT_TRUE (requestArrived);
    EXPECT_TRUE (stream.isError());
    // Letting the client go is half of it: stop() must also leave no connection open on the
    // server's side.
    EXPECT_EQ (server.openConnections(), 0);
}
} // namespace
