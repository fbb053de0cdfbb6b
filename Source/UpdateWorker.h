#pragma once

#include "UpdateService.h"

#include <atomic>
#include <memory>
#include <thread>

// The update check of one window, on a thread of its own: the version request, the last known
// version in the settings file, and the usage ping until one has been answered on this machine.
class UpdateWorker : public UpdateService
{
public:
    // The maker's web site, version file and ping endpoint; the build's addresses unless a test
    // points a worker at its own server.
    struct Endpoints
    {
        juce::String siteUrl, versionUrl, pingUrl;

        static Endpoints fromBuild();
    };

    explicit UpdateWorker (Endpoints endpointsToUse = Endpoints::fromBuild()); // [main-thread]
    ~UpdateWorker() override;                                                  // [main-thread]

    // Reports whether the settings file already knows a newer version, then starts the thread. [main-thread]
    void start (UpdateNews newsToSend) override;

    // ~/Quorvane/Gridtruth.settings names a version newer than this build. [main-thread]
    static bool storedVersionIsNewer();

private:
    struct FetchResult
    {
        bool ok = false;
        juce::String body;
    };

    // Version request, settings write and usage ping, each once; then the thread ends. [worker]
    void run();
    void sendUsagePingUnlessSent(); // [worker]
    // One request; ok only when a response came back, whatever its status. [worker]
    FetchResult fetchUrl (const juce::URL& url, bool usePost, const juce::String& extraHeaders);
    // Runs `call` on the message thread unless this worker is gone by then. [worker]
    void postToMessageThread (std::function<void()> call) const;

    const Endpoints endpoints;
    UpdateNews news;

    std::thread thread;
    std::atomic<bool> started { false };
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
    juce::CriticalSection requestLock;
    juce::WebInputStream* activeRequest = nullptr;

    JUCE_DECLARE_NON_COPYABLE (UpdateWorker)
};
