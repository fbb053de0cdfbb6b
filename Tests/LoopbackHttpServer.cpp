/*
 * Runs a small HTTP server on the loopback interface whose reply to each path is set by the test.
 * One thread accepts connections and hands each to its own thread, which reads a single request,
 * records it, acts out the route's behaviour and closes the socket. Routes, recorded requests and
 * the stop flag are shared under one mutex. Every wait for incoming data also watches a wake pipe,
 * so a single byte written by stop() ends all of them and lets the threads be joined.
 */
#include "LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace
{
// Checked before each read, so a header block can exceed this by up to one 4096-byte buffer before
// the request is dropped.
constexpr size_t kMaxHeaderBytes = 64 * 1024;
constexpr int kStreamIntervalMs = 20;

bool sendAll (int socket, const void* data, size_t size)
{
    auto* bytes = static_cast<const char*> (data);

    while (size > 0)
    {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL makes a closed peer
        // show up as an error return instead of a SIGPIPE that would end the test process.
        const auto sent = ::send (socket, bytes, size, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;

        bytes += sent;
        size -= (size_t)sent;
    }

    return true;
}

bool sendText (int socket, const juce::String& text)
{
    return sendAll (socket, text.toRawUTF8(), text.getNumBytesAsUTF8());
}

juce::String reasonPhrase (int status)
{
    switch (status)
    {
        case 100:
            return "Continue";
        case 200:
            return "OK";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        default:
            return "Status " + juce::String (status);
    }
}
} // namespace

// Each failed step returns early, before the accept thread exists, and stop() and the destructor
// cope with that by checking joinable() and the descriptors.
LoopbackHttpServer::LoopbackHttpServer()
{
    if (::pipe2 (wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;

    listenSocket = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenSocket < 0)
        return;

    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, and getsockname reads the choice back below.
    // Servers running at the same time therefore don't compete for a fixed number.
    address.sin_port = 0;
    socklen_t addressSize = sizeof (address);

    if (::bind (listenSocket, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0 ||
        ::listen (listenSocket, 16) != 0 ||
        ::getsockname (listenSocket, reinterpret_cast<sockaddr*> (&address), &addressSize) != 0)
        return;

    listeningPort = ntohs (address.sin_port);
    acceptThread = std::thread ([this] { acceptConnections(); });
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    // The threads must be joined before the descriptors are closed, because they poll the
    // listening socket and the pipe until they end.
    stop();

    for (const int fd : { listenSocket, wakePipe[0], wakePipe[1] })
        if (fd >= 0)
            ::close (fd);
}

juce::String LoopbackHttpServer::url (const juce::String& path) const
{
    return "http://127.0.0.1:" + juce::String (listeningPort) + path;
}

void LoopbackHttpServer::serve (const juce::String& path, int status, const juce::String& body,
                                const juce::String& contentType)
{
    const std::lock_guard<std::mutex> lock (mutex);
    // Replaces any earlier route for the path. The key must not contain a query, since readRequest
    // cuts the path at "?" before the lookup.
    routes[path] = { Behaviour::answer, status, body, contentType };
}

void LoopbackHttpServer::hang (const juce::String& path)
{
    const std::lock_guard<std::mutex> lock (mutex);
    routes[path] = { Behaviour::hang, 0, {}, {} };
}

void LoopbackHttpServer::streamEndlessly (const juce::String& path)
{
    const std::lock_guard<std::mutex> lock (mutex);
    routes[path] = { Behaviour::streamEndlessly, 200, {}, "text/plain" };
}

std::vector<LoopbackHttpServer::Request> LoopbackHttpServer::requests() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return recorded;
}

std::vector<LoopbackHttpServer::Request> LoopbackHttpServer::requestsTo (const juce::String& path) const
{
    std::vector<Request> matching;
    // requests() takes the lock and returns a copy, so moving elements out leaves the record
    // intact. Locking here as well would deadlock, as std::mutex is not recursive.
    for (auto& request : requests())
        if (request.path == path)
            matching.push_back (std::move (request));
    return matching;
}

// The count covers all requests recorded so far, not just new ones, so a wait for 2 returns at
// once if two have already arrived. The result is false if the timeout passes first.
bool LoopbackHttpServer::waitForRequests (size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock (mutex);
    return requestArrived.wait_for (lock, std::chrono::milliseconds (timeoutMs),
                                    [&] { return recorded.size() >= count; });
}

void LoopbackHttpServer::stop()
{
    {
        // The lock is released before the joins below, because connection threads need the same
        // mutex to look up routes and record requests. Holding it would deadlock. The flag makes a
        // second call, such as the destructor's after an explicit stop, return early.
        const std::lock_guard<std::mutex> lock (mutex);
        if (stopped)
            return;
        stopped = true;
    }

    // The byte is never read, so the pipe stays readable and wakes every poll at once.
    if (wakePipe[1] >= 0)
    {
        const char wake = 1;
        [[maybe_unused]] const auto written = ::write (wakePipe[1], &wake, 1);
    }

    if (acceptThread.joinable())
        acceptThread.join();

    // The accept thread has ended, so no connection thread is added from here on.
    for (auto& thread : connectionThreads)
        thread.join();
    connectionThreads.clear();
}

void LoopbackHttpServer::acceptConnections()
{
    while (waitUntilReadable (listenSocket))
    {
        const int socket = ::accept4 (listenSocket, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0)
            continue;

        // Counted before the thread starts, so the decrement at the end of handleConnection can't
        // come first.
        ++numOpenConnections;
        const std::lock_guard<std::mutex> lock (mutex);
        connectionThreads.emplace_back ([this, socket] { handleConnection (socket); });
    }
}

void LoopbackHttpServer::handleConnection (int socket)
{
    Request request;

    if (readRequest (socket, request))
    {
        // The route is looked up before the request is moved into the record, which would leave
        // its path unusable.
        const auto route = routeFor (request.path);

        {
            const std::lock_guard<std::mutex> lock (mutex);
            // Recording comes before the reply, so a client that has its answer can rely on the
            // request being listed. Requests that could not be read in full are not recorded.
            recorded.push_back (std::move (request));
        }
        requestArrived.notify_all();

        switch (route.behaviour)
        {
            case Behaviour::answer:
                answer (socket, route);
                break;
            case Behaviour::hang:
                waitForCloseOrStop (socket);
                break;
            case Behaviour::streamEndlessly:
                streamUntilCloseOrStop (socket);
                break;
        }
    }

    ::close (socket);
    --numOpenConnections;
}

// False when the server stops or the socket fails before `socket` has something to read.
bool LoopbackHttpServer::waitUntilReadable (int socket) const
{
    pollfd fds[2] = { { socket, POLLIN, 0 }, { wakePipe[0], POLLIN, 0 } };

    for (;;)
    {
        if (::poll (fds, 2, -1) < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }

        // The wake pipe is tested first, so a stop wins even when the socket has data too. A
        // hang-up counts as readable below, which lets the following recv return 0 and report the
        // close.
        if (fds[1].revents != 0)
            return false;

        return (fds[0].revents & (POLLIN | POLLHUP)) != 0 && (fds[0].revents & (POLLERR | POLLNVAL)) == 0;
    }
}

// Reads the header block up to the blank line, then as much body as Content-Length announces.
// Returns false if the peer closes early, the server stops, the headers grow too large or the
// request line doesn't have three parts.
bool LoopbackHttpServer::readRequest (int socket, Request& request) const
{
    std::string received;
    size_t headerEnd = std::string::npos;
    char buffer[4096];

    auto receiveMore = [&]
    {
        if (!waitUntilReadable (socket))
            return false;

        const auto count = ::recv (socket, buffer, sizeof (buffer), 0);
        if (count <= 0)
            return false;

        received.append (buffer, (size_t)count);
        return true;
    };

    while ((headerEnd = received.find ("\r\n\r\n")) == std::string::npos)
        if (received.size() > kMaxHeaderBytes || !receiveMore())
            return false;

    const auto lines = juce::StringArray::fromLines (juce::String::fromUTF8 (received.data(), (int)headerEnd));
    const auto requestLine = juce::StringArray::fromTokens (lines[0], " ", {});
    if (requestLine.size() != 3)
        return false;

    request.method = requestLine[0];
    // "GET /a?x=1 HTTP/1.1" gives the path "/a", so one route serves every query.
    request.path = requestLine[1].upToFirstOccurrenceOf ("?", false, false);

    for (int i = 1; i < lines.size(); ++i)
    {
        const auto name = lines[i].upToFirstOccurrenceOf (":", false, false).trim();
        const auto value = lines[i].fromFirstOccurrenceOf (":", false, false).trim();
        // A header sent twice keeps both values: "a" followed by "b" is stored as "a, b".
        const auto previous = request.headers.getValue (name, {});
        request.headers.set (name, previous.isEmpty() ? value : previous + ", " + value);
    }

    // A client that sends this header may hold its body back until the interim reply arrives, so
    // the reply has to go out before the body is awaited.
    if (request.headers["Expect"].equalsIgnoreCase ("100-continue") &&
        !sendText (socket, "HTTP/1.1 100 Continue\r\n\r\n"))
        return false;

    // A missing header reads as 0, meaning no body. Negative values are raised to 0, since the
    // cast to size_t would turn them into a huge length.
    const auto bodySize = (size_t)juce::jmax ((juce::int64)0, request.headers["Content-Length"].getLargeIntValue());
    const auto bodyStart = headerEnd + 4;

    // The reads for the headers may already have brought in part of the body. If the blank line
    // starts at byte 120 and 150 bytes have arrived, the body starts at 124 and 26 of its bytes
    // are present.
    while (received.size() - bodyStart < bodySize)
        if (!receiveMore())
            return false;

    request.body.replaceAll (received.data() + bodyStart, bodySize);
    return true;
}

void LoopbackHttpServer::answer (int socket, const Route& route) const
{
    // Content-Length counts bytes, not characters: "é" is one character but two bytes in UTF-8,
    // and a character count would make the client cut the body short.
    const auto bodySize = route.body.getNumBytesAsUTF8();
    sendText (socket, "HTTP/1.1 " + juce::String (route.status) + " " + reasonPhrase (route.status) + "\r\n" +
                          "Content-Type: " + route.contentType + "\r\n" + "Content-Length: " +
                          juce::String ((juce::int64)bodySize) + "\r\n" + "Connection: close\r\n\r\n" + route.body);
}

void LoopbackHttpServer::waitForCloseOrStop (int socket) const
{
    // Incoming bytes are read and thrown away, because unread data would keep the socket readable
    // and hide the peer's close.
    char buffer[512];
    while (waitUntilReadable (socket) && ::recv (socket, buffer, sizeof (buffer), 0) > 0)
    {
    }
}

void LoopbackHttpServer::streamUntilCloseOrStop (int socket) const
{
    // No Content-Length is sent, so the client can't tell where the body ends and keeps reading
    // until the connection closes.
    if (!sendText (socket, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n"))
        return;

    const std::string chunk (64, 'x');
    pollfd wake { wakePipe[0], POLLIN, 0 };

    // The poll timeout doubles as the pacing: 0 means 20 ms passed without a stop, and another 64
    // bytes go out. A closed client is noticed when a send fails.
    while (::poll (&wake, 1, kStreamIntervalMs) == 0)
        if (!sendAll (socket, chunk.data(), chunk.size()))
            return;
}

LoopbackHttpServer::Route LoopbackHttpServer::routeFor (const juce::String& path) const
{
    // Returns a copy, so the connection thread can use the route without the lock while a test
    // replaces it. An unknown path gets a default-constructed Route.
    const std::lock_guard<std::mutex> lock (mutex);
    const auto found = routes.find (path);
    return found != routes.end() ? found->second : Route {};
}
