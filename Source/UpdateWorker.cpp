/*
 * Runs a window's update check on its own thread. start reports the stored result at once, then
 * run fetches the version file, stores and reports what it says, and finally sends the usage ping
 * unless a marker file shows it was sent. Reports from the thread travel through the message
 * queue. The `alive` flag and `activeRequest`, guarded by `requestLock`, let the destructor stop
 * the work at any stage.
 */
#include "UpdateWorker.h"

#include "HttpLibrary.h"
#include "MachineId.h"
#include "MakerAddresses.h"
#include "UpdateCheck.h"
#include "UserFolders.h"
#include "WholeFileWrite.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

namespace
{
const char* const kOwnVersion = GRIDTRUTH_VERSION_STRING;
constexpr int kConnectionTimeoutMs = 3000;

// Both the reader and the writer of the settings take these options; if they differed, the stored
// version would be looked up in another file.
juce::PropertiesFile::Options settingsFileOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Gridtruth";
    options.filenameSuffix = "settings";
    options.folderName = "Quorvane";
    options.osxLibrarySubFolder = "Application Support";
    return options;
}

// The same XML PropertiesFile writes, but written whole or not at all: its own save moves a cut-short
// temporary file over the settings when the disk fills part way, because the stream reports success.
void storeLatestKnownVersion (const juce::String& version)
{
    juce::PropertiesFile settings (settingsFileOptions());
    // Starts from every stored property, because the whole file is replaced and other settings
    // would be lost.
    auto values = settings.getAllProperties();
    values.set ("latestKnownVersion", version);

    juce::XmlElement document ("PROPERTIES");
    for (int i = 0; i < values.size(); ++i)
    {
        auto* element = document.createNewChildElement ("VALUE");
        element->setAttribute ("name", values.getAllKeys()[i]);
        // A value that parses as XML is nested as a child element, which takes ownership of it;
        // plain text such as "1.2.3" goes into the "val" attribute.
        if (auto valueAsXml = juce::parseXML (values.getAllValues()[i]))
            element->addChildElement (valueAsXml.release());
        else
            element->setAttribute ("val", values.getAllValues()[i]);
    }

    settings.getFile().getParentDirectory().createDirectory();
    replaceFileWithTextWhole (settings.getFile(), document.toString());
}

juce::File pingMarkerFile()
{
    return UserFolders::makerConfigFolder().getChildFile ("grth.ping");
}
} // namespace

UpdateWorker::Endpoints UpdateWorker::Endpoints::fromBuild()
{
    return { GRIDTRUTH_SITE_URL, GRIDTRUTH_VERSION_URL, GRIDTRUTH_PING_URL };
}

UpdateWorker::UpdateWorker (Endpoints endpointsToUse) : endpoints (std::move (endpointsToUse)) {}

UpdateWorker::~UpdateWorker()
{
    // Must come before the cancel. A request not yet registered then sees the cleared flag under
    // the lock and gives up, and one already registered is cancelled below, so the join does not
    // wait for a full download.
    alive->store (false);
    {
        const juce::ScopedLock lock (requestLock);
        if (activeRequest != nullptr)
            activeRequest->cancel();
    }
    // The thread was never started if start was not called. Joining an unstarted thread would
    // throw, and destroying a running one would end the program.
    if (thread.joinable())
        thread.join();
}

bool UpdateWorker::storedVersionIsNewer()
{
    juce::ApplicationProperties properties;
    properties.setStorageParameters (settingsFileOptions());
    auto* settings = properties.getUserSettings();
    if (settings == nullptr)
        return false;

    // With nothing stored the own version is compared with itself, which is not newer.
    return UpdateCheck::isNewerVersion (settings->getValue ("latestKnownVersion", kOwnVersion), kOwnVersion);
}

void UpdateWorker::start (UpdateNews newsToSend)
{
    JUCE_ASSERT_MESSAGE_THREAD
    bool expected = false;
    // Only the first call gets through; assigning to `thread` while it is still joinable would
    // terminate the program.
    if (!started.compare_exchange_strong (expected, true))
        return;

    // Set before the thread exists, since run reads it without a lock. The first report arrives
    // inside start, so the receiver must be ready before calling it.
    news = std::move (newsToSend);
    if (news.updateAvailable != nullptr)
        news.updateAvailable (storedVersionIsNewer());

    thread = std::thread ([this] { run(); });
}

void UpdateWorker::run()
{
    const auto version = fetchUrl (juce::URL (endpoints.versionUrl), false, {});

    if (version.ok && !UpdateCheck::looksLikeHtml (version.body))
    {
        const auto latest = UpdateCheck::parseLatestVersion (version.body);
        if (latest.isNotEmpty())
        {
            const bool newer = UpdateCheck::isNewerVersion (latest, kOwnVersion);
            // Storing the own version when nothing newer exists clears an older announcement, so
            // the next start does not offer it again.
            storeLatestKnownVersion (newer ? latest : juce::String (kOwnVersion));

            // The message carries its own copy of the callback and does not reach back into the
            // worker for it.
            if (news.updateAvailable != nullptr)
                postToMessageThread ([report = news.updateAvailable, newer] { report (newer); });
        }

        const auto notice = UpdateCheck::parseNotice (version.body, endpoints.siteUrl);
        if (notice.text.isNotEmpty() && news.notice != nullptr)
            postToMessageThread ([report = news.notice, notice] { report (notice.text, notice.link); });
    }

    // Runs even when the version file could not be fetched.
    sendUsagePingUnlessSent();
}

void UpdateWorker::postToMessageThread (std::function<void()> call) const
{
    // The flag is cleared on the message thread before the worker goes, so a message that runs later
    // sees it cleared.
    juce::MessageManager::callAsync (
        [stillAlive = alive, call = std::move (call)]
        {
            if (stillAlive->load())
                call();
        });
}

void UpdateWorker::sendUsagePingUnlessSent()
{
    if (!alive->load())
        return;

    const auto marker = pingMarkerFile();
    // Only the marker's existence counts. It is created after a successful ping, so a failed one
    // is tried again by a later check.
    if (marker.exists())
        return;

    const auto body = UpdateCheck::pingBody (juce::SystemStats::getOperatingSystemName(), MachineId::get());
    const auto url =
        juce::URL (endpoints.pingUrl).withPOSTData (juce::MemoryBlock (body.toRawUTF8(), body.getNumBytesAsUTF8()));

    if (fetchUrl (url, true, "Content-Type: application/json").ok)
    {
        marker.getParentDirectory().createDirectory();
        marker.create();
    }
}

UpdateWorker::FetchResult UpdateWorker::fetchUrl (const juce::URL& url, bool usePost, const juce::String& extraHeaders)
{
    FetchResult result;
    if (!alive->load() || !HttpLibrary::isAvailable())
        return result;

    juce::WebInputStream stream (url, usePost);
    stream.withConnectionTimeout (kConnectionTimeoutMs);
    if (extraHeaders.isNotEmpty())
        stream.withExtraHeaders (extraHeaders);

    {
        const juce::ScopedLock lock (requestLock);
        // Checked again under the lock, because the destructor may have cleared the flag since the
        // first test and found no request to cancel.
        if (!alive->load())
            return result;
        activeRequest = &stream;
    }

    // JUCE 7's curl layer returns true from connect() for a refused or cancelled connection too;
    // only isError() after the read tells whether a whole response came back.
    if (stream.connect (nullptr))
    {
        auto body = stream.readEntireStreamAsString();
        if (!stream.isError())
        {
            result.ok = true;
            result.body = std::move (body);
        }
    }

    {
        // The stream is local to this call, so the pointer has to be cleared under the lock before
        // it goes, or the destructor could cancel a destroyed stream.
        const juce::ScopedLock lock (requestLock);
        activeRequest = nullptr;
    }

    return result;
}
