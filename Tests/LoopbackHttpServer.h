#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

// A small HTTP/1.1 server on 127.0.0.1 for tests of the network code. Each path answers with a fixed
// status and body, hangs without answering, or streams a body that never ends; every complete
// request is recorded. It listens on an ephemeral port from construction until stop() or
// destruction, which close every connection and join every thread.
class LoopbackHttpServer
{
public:
    struct Request
    {
        juce::String method, path;
        juce::StringPairArray headers; // names without case; repeated headers joined with ", "
        juce::MemoryBlock body;

        juce::String bodyText() const { return body.toString(); }
    };

    LoopbackHttpServer();
    ~LoopbackHttpServer();

    // 0 when the server could not listen.
    int port() const noexcept { return listeningPort; }
    juce::String url (const juce::String& path) const;

    void serve (const juce::String& path, int status, const juce::String& body,
                const juce::String& contentType = "text/plain");

    // Reads the request, then sends nothing until the client gives up or the server stops.
    void hang (const juce::String& path);

    // Answers 200 and sends a little more body every few milliseconds, fast enough for no
    // low-speed time-out to end it, until the client gives up or the server stops.
    void streamEndlessly (const juce::String& path);

    std::vector<Request> requests() const;
    std::vector<Request> requestsTo (const juce::String& path) const;

    // Waits until at least `count` requests have been recorded; false when the time ran out.
    bool waitForRequests (size_t count, int timeoutMs) const;

    // Connections accepted and not yet closed by either side.
    int openConnections() const noexcept { return numOpenConnections.load(); }

    void stop();

private:
    enum class Behaviour
    {
        answer,
        hang,
        streamEndlessly
    };

    struct Route
    {
        Behaviour behaviour = Behaviour::answer;
        int status = 404;
        juce::String body { "not found" }, contentType { "text/plain" };
    };

    void acceptConnections();
    void handleConnection (int socket);
    bool waitUntilReadable (int socket) const;
    bool readRequest (int socket, Request& request) const;
    void answer (int socket, const Route& route) const;
    void waitForCloseOrStop (int socket) const;
    void streamUntilCloseOrStop (int socket) const;
    Route routeFor (const juce::String& path) const;

    int listenSocket = -1;
    int wakePipe[2] = { -1, -1 };
    int listeningPort = 0;

    mutable std::mutex mutex;
    mutable std::condition_variable requestArrived;
    std::map<juce::String, Route> routes;
    std::vector<Request> recorded;
    std::vector<std::thread> connectionThreads;
    std::atomic<int> numOpenConnections { 0 };
    bool stopped = false;

    std::thread acceptThread;

    JUCE_DECLARE_NON_COPYABLE (LoopbackHttpServer)
};
