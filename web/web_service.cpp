/*
 * Runs the HTTP service: connections come from a listener of its own with an accept thread, or
 * from the SeedLink listener's HTTP handler, and both lead to TakeConnection. There an accepted
 * connection gets a detached thread that reads one request, answers it through the routes and
 * closes. The set of connections, guarded by the service's mutex, caps their number and lets the
 * stop wait for the last thread before it frees the service. A global pointer under a second mutex
 * marks the running service; stop it before starting another, since a start overwrites the
 * pointer.
 */
#include "web/web_service.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "core/eventlog.h"
#include "core/settings.h"
#include "pictures/picture_commands.h"
#include "platform/tcp_listen.h"
#include "seed/seedlink_protocol.h"
#include "seed/seedlink_server.h"
#include "web/web_routes.h"

namespace tremora {
namespace {

// The text of the 413 answer names this size, so change both together.
constexpr size_t kLargestRequest = 8192;
constexpr size_t kMostConnections = 16;
constexpr int kReadTimeoutSeconds = 10;
constexpr int kWriteTimeoutSeconds = 60;

// The serving threads hold a reference to this, so it may be freed only once connections is empty.
// listenFd, stopFd and port keep their first values when the SeedLink listener is shared.
struct Service {
    WebContext context;
    int listenFd = -1;
    int stopFd = -1;
    uint16_t port = 0;
    std::thread acceptThread;
    std::mutex mutex;
    std::condition_variable idle;
    std::set<int> connections;  // served now
    bool stopping = false;
};

std::mutex g_serviceMutex;
Service* g_service = nullptr;

// send may take only part of the bytes, so the loop goes on from where it stopped. MSG_NOSIGNAL
// turns a closed peer into an error; without it SIGPIPE would by default end the whole program.
// Any error but EINTR, the send timeout included, gives up silently.
void WriteAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) sent += static_cast<size_t>(n);
        else if (n < 0 && errno == EINTR) continue;
        else return;
    }
}

void SetTimeout(int fd, int option, int seconds) {
    timeval t{seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, option, &t, sizeof t);
}

// Refuses a malformed request with 400 and other methods with 405, whose Allow header HTTP
// requires, before any route sees them.
HttpResponse Answer(const WebContext& context, const std::string& head) {
    HttpRequest request = ParseHttpRequest(head);
    if (!request.valid) return TextResponse(400, "The request is not a valid HTTP request.");
    if (request.method != "GET" && request.method != "HEAD") {
        HttpResponse r = TextResponse(405, "The station's web pages are read-only: only GET and HEAD are answered.");
        r.headers.emplace_back("Allow", "GET, HEAD");
        return r;
    }
    return RouteWebRequest(context, request);
}

void Serve(Service& s, int fd, std::string received) {
    int flags = ::fcntl(fd, F_GETFL);
    // The timeouts below work only on a blocking socket. On a non-blocking one recv would fail at
    // once when no bytes are ready, and the read loop would take that for the end.
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    SetTimeout(fd, SO_RCVTIMEO, kReadTimeoutSeconds);
    SetTimeout(fd, SO_SNDTIMEO, kWriteTimeoutSeconds);
    size_t length = 0;
    char bytes[4096];
    // The size is tested before a read, so with 8192 bytes held one more recv may bring it to
    // 12288. If the request is then complete it is still answered.
    while (!HttpRequestComplete(received, length) && received.size() <= kLargestRequest) {
        ssize_t n = ::recv(fd, bytes, sizeof bytes, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        received.append(bytes, static_cast<size_t>(n));
    }
    // A request cut short by a timeout or a closed peer matches neither case and gets no answer.
    if (HttpRequestComplete(received, length)) {
        std::string head = received.substr(0, length);
        HttpResponse response = Answer(s.context, head);
        // rfind with position 0 tests only the start: "HEAD / HTTP/1.1" gives 0, so the flag is
        // false and no body is sent; a GET gives npos and the flag is true.
        WriteAll(fd, FormatHttpResponse(response, head.rfind("HEAD ", 0) != 0));
    } else if (received.size() > kLargestRequest) {
        WriteAll(fd, FormatHttpResponse(TextResponse(413, "The request is longer than 8 KB.")));
    }
    ::shutdown(fd, SHUT_WR);
}

// Takes a connection; the thread that serves it closes it.
void TakeConnection(Service& s, int fd, const std::string& received) {
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.stopping || s.connections.size() >= kMostConnections) {
            // Sent without waiting, because the mutex is held here and a slow peer would otherwise
            // block the accept thread and every connection that is finishing.
            std::string busy = FormatHttpResponse(TextResponse(503, "The station serves too many pages at once; try again."));
            (void)!::send(fd, busy.data(), busy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            ::close(fd);
            return;
        }
        // Entered before the thread starts, so a stop that comes in between already waits for it.
        s.connections.insert(fd);
    }
    std::thread([&s, fd, received]() {
        Serve(s, fd, received);
        // Erase, close and notify happen under one lock. StopWebService therefore shuts down only
        // descriptors that are still open, and cannot free the service before notify_all has
        // returned.
        std::lock_guard<std::mutex> lock(s.mutex);
        s.connections.erase(fd);
        ::close(fd);
        s.idle.notify_all();
    }).detach();
}

void AcceptLoop(Service& s) {
    for (;;) {
        // Built anew each round with revents 0: when a signal interrupts poll, both tests below
        // fail and the loop simply polls again.
        pollfd fds[2] = {{s.listenFd, POLLIN, 0}, {s.stopFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
        // Tested before the listener, so a stop wins over connections still waiting to be
        // accepted.
        if (fds[1].revents & POLLIN) return;
        if (!(fds[0].revents & POLLIN)) continue;
        int fd = ::accept4(s.listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) TakeConnection(s, fd, "");
    }
}

}  // namespace

// Answers without a socket. The lock is held until the route returns, so StopWebService cannot
// free the service under it.
HttpResponse AnswerWebRequest(const HttpRequest& request) {
    std::lock_guard<std::mutex> lock(g_serviceMutex);
    if (!g_service) return TextResponse(503, "The web service is not running.");
    return RouteWebRequest(g_service->context, request);
}

bool StartWebService(const WebSources& sources, const SeedSettings& settings, std::string& error) {
    // The pictures draw text: their application is made here, on the caller's (main) thread.
    EnsurePictureApplication();
    auto* s = new Service;
    s->context.sources = sources;
    if (!s->context.sources.streams) s->context.sources.streams = SeedOutputStreams;
    s->context.settings = settings;
    // An empty WebListen means the SeedLink address. With the SeedLink server on, that gives own =
    // false and the listener is shared; the same address written out in WebListen is shared too,
    // unless it ends in ":0". With the server off the service listens there itself.
    std::string listen = settings.webListen.empty() ? settings.seedLinkListen : settings.webListen;
    // Port 0 is a free port, never the SeedLink listener's.
    bool own = !settings.seedLinkServer || listen != settings.seedLinkListen ||
               (!settings.webListen.empty() && listen.size() >= 2 && listen.compare(listen.size() - 2, 2, ":0") == 0);
    if (own) {
        std::string host;
        uint16_t port;
        if (!ParseHostPort(listen, host, port)) {
            error = "WebListen \"" + listen + "\" is not HOST:PORT; the web pages are not served.";
            delete s;
            return false;
        }
        s->listenFd = ListenTcp(host, port, s->port, error);
        if (s->listenFd < 0) {
            error = "cannot listen on " + listen + " for the web pages: " + error + ".";
            delete s;
            return false;
        }
        // Wakes the accept thread, which would otherwise sleep in poll with no time limit.
        s->stopFd = ::eventfd(0, EFD_CLOEXEC);
        LogPost("Web: pages and FDSN web services on http://" + HostPortText(host, s->port) + "/.", kLogInformation);
    } else {
        // Port 0 is the one the SeedLink listener gets when the system starts; its line names it.
        bool anyPort = listen.size() >= 2 && listen.compare(listen.size() - 2, 2, ":0") == 0;
        LogPost("Web: pages and FDSN web services on the SeedLink listener" +
                    (anyPort ? std::string(" (the port in its \"listening on\" line).") : ", http://" + listen + "/."),
                kLogInformation);
    }
    {
        // From here AnswerWebRequest finds the service. Both failures above return earlier, so a
        // service that could not listen is never published.
        std::lock_guard<std::mutex> lock(g_serviceMutex);
        g_service = s;
    }
    s->context.onSeedLinkListener = !own;
    if (own) s->acceptThread = std::thread([s]() { AcceptLoop(*s); });
    else SetSeedLinkHttpHandler([s](int fd, const std::string&, const std::string& received) { TakeConnection(*s, fd, received); });
    return true;
}

// With no web address and no SeedLink server there is nowhere to listen, so nothing starts. A
// failed start is only logged.
void StartWebServiceFromSettings(const WebSources& sources) {
    SeedSettings settings = CurrentSeedSettings();
    if (settings.webListen.empty() && !settings.seedLinkServer) return;
    std::string error;
    if (!StartWebService(sources, settings, error)) LogPost("Web: " + error, kLogError);
}

void StopWebService() {
    Service* s;
    {
        // Clearing the pointer waits for a running AnswerWebRequest and keeps later ones out. A
        // second stop finds null and returns.
        std::lock_guard<std::mutex> lock(g_serviceMutex);
        s = g_service;
        g_service = nullptr;
    }
    if (!s) return;
    // The handler and the accept thread are ended before the wait below, as both bring new
    // connections.
    SetSeedLinkHttpHandler(nullptr);
    if (s->acceptThread.joinable()) {
        uint64_t one = 1;
        (void)!::write(s->stopFd, &one, sizeof one);
        s->acceptThread.join();
    }
    {
        std::unique_lock<std::mutex> lock(s->mutex);
        // A connection handed over after this point is refused by TakeConnection and does not join
        // the set.
        s->stopping = true;
        // Wakes threads blocked in recv or send; they close their own descriptors. A thread still
        // working out an answer is not interrupted, so the wait lasts until it finishes.
        for (int fd : s->connections) ::shutdown(fd, SHUT_RDWR);
        s->idle.wait(lock, [s] { return s->connections.empty(); });
    }
    // Closed only after the accept thread has been joined, so it cannot poll a closed or reused
    // descriptor.
    if (s->listenFd >= 0) ::close(s->listenFd);
    if (s->stopFd >= 0) ::close(s->stopFd);
    delete s;
}

// Gives 0 both when no service runs and when the pages share the SeedLink listener, since only a
// listener of its own sets the port.
uint16_t WebServicePort() {
    std::lock_guard<std::mutex> lock(g_serviceMutex);
    return g_service ? g_service->port : 0;
}

}  // namespace tremora
