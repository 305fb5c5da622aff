/*
 * Lets another program command the station over a local stream socket, and holds the client half
 * that sends such commands. One listener thread polls the listening socket, a wake descriptor and
 * the clients still sending; a client's bytes gather until ParseRemoteCommand finds a whole
 * command, which is posted to the frame together with its connection. That descriptor thus passes
 * from Pending to RemoteCommand, and the AnswerRemote functions close it after writing.
 * StartRemoteControl sets the shared globals before the thread exists, and StopRemoteControl joins
 * the thread before it closes the descriptors the thread polls.
 */
#include "shell/remote_control.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <thread>

#include "core/byteorder.h"
#include "core/eventlog.h"
#include "core/files.h"
#include "core/messages.h"
#include "shell/frame.h"

namespace tremora {
namespace {

// -1 while no listener runs. StopRemoteControl swaps -1 in, so a second stop returns at once and
// the descriptor is closed a single time.
std::atomic<int> g_listenFd{-1};
// The socket file this process created: only that one is removed at the end.
struct stat g_socketFile{};
// Tested by the listener once per round. Setting it does not end a poll in progress, which is why
// g_wakeFd is written as well.
std::atomic<bool> g_stop{false};
int g_wakeFd = -1;  // wakes the listener for its end
std::thread g_listener;

// A send may take only part of the buffer, hence the loop. MSG_NOSIGNAL turns a vanished peer into
// an error return instead of a SIGPIPE, whose default action ends the process. On a connection
// prepared by Hand, a client that does not read its answer makes send time out, and the result is
// false.
bool WriteFully(int fd, const void* data, size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        ssize_t put = ::send(fd, p, n, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        p += put;
        n -= static_cast<size_t>(put);
    }
    return true;
}

// The credentials are those the kernel noted when the peer connected, not something the client
// sends. The station's own user and root (uid 0) pass; a failed query refuses the peer.
bool PeerIsOurUser(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == ::getuid() || cred.uid == 0;
}

// A client has this long, in all, to send its command; each connection is
// read as its bytes come, so that a slow one holds no other.
constexpr auto kCommandDeadline = std::chrono::seconds(2);
// Counts only clients whose command is not whole yet; a connection handed to the frame leaves the
// list and frees its place.
constexpr size_t kMaxPendingClients = 32;
constexpr int kAnswerTimeoutMs = 2000;

// A connection that is still sending its command. An fd of -1 marks an entry as finished, whether
// dropped or handed over; Listen erases those at the end of a round, so indexes into the vector
// hold while the round runs.
struct Pending {
    int fd = -1;
    std::chrono::steady_clock::time_point deadline;
    std::string bytes;
};

void Drop(Pending& p) {
    ::close(p.fd);
    p.fd = -1;
}

// Hands a complete command to the frame; the connection becomes blocking
// again, with a limit on the answer's send.
void Hand(Pending& p, RemoteCommand& parsed, WindowHandle frame) {
    // On a non-blocking socket WriteFully would give up as soon as the send buffer is full and cut
    // a long text short.
    int flags = ::fcntl(p.fd, F_GETFL);
    ::fcntl(p.fd, F_SETFL, flags & ~O_NONBLOCK);
    // 2000 ms becomes 2 s and 0 us. The limit holds for one send call, not for the answer as a
    // whole.
    timeval limit{kAnswerTimeoutMs / 1000, 0};
    ::setsockopt(p.fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    auto* command = new RemoteCommand(std::move(parsed));
    command->connection = p.fd;
    // Given up before the post: once the message is out, the frame may close the descriptor at any
    // moment, and the listener must not touch that number again.
    p.fd = -1;
    if (!PostRemoteCommand(frame, command)) {
        CloseRemote(*command);
        delete command;
    }
}

// Reads what a client has sent; the command goes to the frame once whole.
void ReadClient(Pending& p, WindowHandle frame) {
    char chunk[4096];
    for (;;) {
        ssize_t got = ::read(p.fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        // Drained for now; the entry keeps its bytes until the next poll reports more.
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (got <= 0) {
            Drop(p);  // ended before a whole command: ignored, no answer
            return;
        }
        p.bytes.append(chunk, static_cast<size_t>(got));
        RemoteCommand command;
        // Parsing starts again from the first byte after each chunk. The buffer stays bounded
        // because the longest valid command has 8 + 4 + 16 * (4 + 4096) = 65612 bytes, and
        // anything announcing more is Invalid.
        switch (ParseRemoteCommand(reinterpret_cast<const uint8_t*>(p.bytes.data()), p.bytes.size(), command)) {
            case RemoteParse::Incomplete: break;
            case RemoteParse::Complete: Hand(p, command, frame); return;
            case RemoteParse::Invalid: Drop(p); return;
        }
    }
}

void Accept(int listenFd, std::vector<Pending>& pending) {
    // Non-blocking from the start: ReadClient reads until EAGAIN, and a blocking read there would
    // hold up the other clients.
    int connection = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (connection < 0) return;
    if (!PeerIsOurUser(connection) || pending.size() >= kMaxPendingClients) {
        ::close(connection);
        return;
    }
    // The deadline is fixed here and later bytes do not extend it, so sending one byte at a time
    // gains no time.
    pending.push_back({connection, std::chrono::steady_clock::now() + kCommandDeadline, {}});
}

// Milliseconds until the first client's deadline; -1 (no limit) without clients.
int UntilFirstDeadline(const std::vector<Pending>& pending) {
    if (pending.empty()) return -1;
    auto first = pending.front().deadline;
    for (const Pending& p : pending) first = std::min(first, p.deadline);
    // Rounded up: with 0.4 ms left, rounding down would give 0 and poll would spin until the
    // deadline; 1 ms lets it pass.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(first - std::chrono::steady_clock::now()).count();
    // A deadline already past gives a negative number, which poll would take as no limit, so it is
    // raised to 0.
    return static_cast<int>(std::clamp<int64_t>(left, 0, 60000));
}

// Blocks until a client comes, one sends, a deadline passes or the wake
// descriptor says to end.
void Listen(int fd, int wakeFd, WindowHandle frame) {
    std::vector<Pending> pending;
    std::vector<pollfd> polled;
    while (!g_stop.load()) {
        // Rebuilt each round: slot 0 is the listening socket, slot 1 the wake descriptor, and
        // client i sits in slot i + 2.
        polled.assign({pollfd{fd, POLLIN, 0}, pollfd{wakeFd, POLLIN, 0}});
        for (const Pending& p : pending) polled.push_back({p.fd, POLLIN, 0});
        int r = ::poll(polled.data(), polled.size(), UntilFirstDeadline(pending));
        if (r > 0) {
            // Clients come before Accept, which appends to pending: a new client has no slot in
            // this round. The wake slot needs no handling, since a return from poll is enough to
            // reach the g_stop test.
            for (size_t i = 2; i < polled.size(); ++i)
                if (polled[i].revents) ReadClient(pending[i - 2], frame);
            if (polled[0].revents & POLLIN) Accept(fd, pending);
        }
        auto now = std::chrono::steady_clock::now();
        for (Pending& p : pending)
            if (p.fd >= 0 && now >= p.deadline) Drop(p);
        std::erase_if(pending, [](const Pending& p) { return p.fd < 0; });
    }
    for (Pending& p : pending) Drop(p);
}

// Returns a descriptor the caller closes, or -1 with the reason in error.
int Connect(const std::string& path, std::string& error) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // With >= one byte stays free for the terminating zero that strcpy writes.
    if (path.size() >= sizeof address.sun_path) {
        error = "socket path too long: " + path;
        ::close(fd);
        return -1;
    }
    std::strcpy(address.sun_path, path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        error = "cannot reach the station at " + path + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

// The answer has no length field; it ends when the station closes the connection. Each wait for
// more bytes may last 60 s. An answer too short for its kind leaves answered false.
bool ReadAnswer(int fd, AnswerKind kind, RemoteAnswer& answer) {
    answer = RemoteAnswer{};
    std::string all;
    char chunk[4096];
    for (;;) {
        pollfd pfd{fd, POLLIN, 0};
        int r = ::poll(&pfd, 1, 60000);
        if (r <= 0) break;
        ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got <= 0) break;
        all.append(chunk, static_cast<size_t>(got));
    }
    if (kind == AnswerKind::Text) {
        answer.answered = !all.empty();
        answer.text = all;
    } else if (kind == AnswerKind::Coded && all.size() >= 4) {
        answer.answered = true;
        answer.reply = GetLE32(reinterpret_cast<const uint8_t*>(all.data()));
        answer.text = all.substr(4);
    } else if (kind == AnswerKind::Reply && all.size() >= 4) {
        answer.answered = true;
        answer.reply = GetLE32(reinterpret_cast<const uint8_t*>(all.data()));
    }
    return true;
}

}  // namespace

std::string RemoteSocketPath(const std::string& progDir) { return JoinPath(progDir, "tremora.sock"); }

bool StartRemoteControl(const std::string& progDir, WindowHandle frame, std::string& error) {
    std::string path = RemoteSocketPath(progDir);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        error = "socket path too long: " + path;
        return false;
    }
    std::strcpy(address.sun_path, path.c_str());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    // The instance locks keep a second station off this directory, so a
    // socket file left here is stale; one that answers is not.
    std::string ignored;
    // A connection that succeeds means a live listener, whose file must stay. Otherwise the file
    // is removed, because bind fails on a path that exists.
    int live = Connect(path, ignored);
    if (live >= 0) {
        ::close(live);
        ::close(fd);
        error = "another program answers on " + path;
        return false;
    }
    ::unlink(path.c_str());
    // Masks all but the owner's read and write, so the socket file has mode 0600 from the moment
    // bind creates it. The mask belongs to the whole process and is put back at once.
    mode_t old = ::umask(0177);
    int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::umask(old);
    if (bound != 0 || ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 8) != 0) {
        error = std::string("cannot listen on ") + path + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    ::stat(path.c_str(), &g_socketFile);
    g_wakeFd = ::eventfd(0, EFD_CLOEXEC);
    if (g_wakeFd < 0) {
        error = std::string("cannot listen on ") + path + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    // Cleared before the thread starts, as Listen tests it first; after an earlier stop it is
    // still true.
    g_stop = false;
    g_listenFd = fd;
    g_listener = std::thread(Listen, fd, g_wakeFd, frame);
    return true;
}

void StopRemoteControl() {
    int fd = g_listenFd.exchange(-1);
    if (fd < 0) return;
    // Set before the wake write, so that the listener finds it true when poll returns.
    g_stop = true;
    uint64_t one = 1;
    ssize_t ignored = ::write(g_wakeFd, &one, sizeof one);
    (void)ignored;
    if (g_listener.joinable()) g_listener.join();
    ::close(g_wakeFd);
    g_wakeFd = -1;
    sockaddr_un address{};
    socklen_t len = sizeof address;
    struct stat now{};
    // The file is removed only if device and inode match those noted at the start; a socket that
    // another process has put at the same path stays.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &len) == 0 && ::stat(address.sun_path, &now) == 0 &&
        now.st_dev == g_socketFile.st_dev && now.st_ino == g_socketFile.st_ino)
        ::unlink(address.sun_path);
    ::close(fd);
}

void AnswerRemote(RemoteCommand& command, uint32_t reply) {
    uint8_t bytes[4];
    PutLE32(bytes, reply);
    if (command.connection >= 0) WriteFully(command.connection, bytes, sizeof bytes);
    CloseRemote(command);
}

void AnswerRemoteText(RemoteCommand& command, const std::string& text) {
    if (command.connection >= 0) WriteFully(command.connection, text.data(), text.size());
    CloseRemote(command);
}

void AnswerRemoteCoded(RemoteCommand& command, uint32_t code, const std::string& text) {
    std::string bytes(4, '\0');
    PutLE32(reinterpret_cast<uint8_t*>(bytes.data()), code);
    AnswerRemoteText(command, bytes + text);
}

bool RemoteCommandHasWords(uint32_t code) { return code == kRemoteEventStart || code == kRemoteHealth; }

// Keeps no state between calls: command is reset each time, so words from an earlier incomplete
// attempt are not doubled. One word "ab" makes 8 + 4 + 4 + 2 = 18 bytes; with 17 the result is
// Incomplete.
RemoteParse ParseRemoteCommand(const uint8_t* bytes, size_t size, RemoteCommand& command) {
    command = RemoteCommand{};
    if (size < 8) return RemoteParse::Incomplete;
    command.replyId = GetLE32(bytes);
    command.code = GetLE32(bytes + 4);
    if (!RemoteCommandHasWords(command.code)) return RemoteParse::Complete;
    // The headless commands carry words after the 8 bytes: u32 count, then
    // per word u32 length and its bytes.
    size_t at = 8;
    if (size < at + 4) return RemoteParse::Incomplete;
    uint32_t count = GetLE32(bytes + at);
    at += 4;
    if (count > kMaxRemoteWords) return RemoteParse::Invalid;
    for (uint32_t i = 0; i < count; ++i) {
        if (size < at + 4) return RemoteParse::Incomplete;
        uint32_t length = GetLE32(bytes + at);
        at += 4;
        // Refused before the bytes are awaited, so a huge length ends the connection instead of
        // filling the buffer.
        if (length > kMaxRemoteWordBytes) return RemoteParse::Invalid;
        if (size < at + length) return RemoteParse::Incomplete;
        command.words.emplace_back(reinterpret_cast<const char*>(bytes + at), length);
        at += length;
    }
    return RemoteParse::Complete;
}

// Setting -1 makes a repeated call do nothing.
void CloseRemote(RemoteCommand& command) {
    if (command.connection >= 0) ::close(command.connection);
    command.connection = -1;
}

bool SendRemoteBytes(const std::string& socketPath, const std::string& bytes, RemoteAnswer& answer,
                     std::string& error) {
    int fd = Connect(socketPath, error);
    if (fd < 0) return false;
    // The write side is shut down afterwards, so the station sees the end of a short payload at
    // once and need not wait for the deadline.
    WriteFully(fd, bytes.data(), bytes.size());
    ::shutdown(fd, SHUT_WR);
    ReadAnswer(fd, AnswerKind::Reply, answer);
    ::close(fd);
    return true;
}

bool SendRemoteCommand(const std::string& socketPath, uint32_t code, const std::vector<std::string>& words,
                       AnswerKind kind, RemoteAnswer& answer, std::string& error) {
    int fd = Connect(socketPath, error);
    if (fd < 0) return false;
    std::string bytes(8, '\0');
    PutLE32(reinterpret_cast<uint8_t*>(bytes.data()), 0);
    PutLE32(reinterpret_cast<uint8_t*>(bytes.data()) + 4, code);
    // The count goes out even when words is empty; without it the parser would keep waiting for 4
    // more bytes.
    if (RemoteCommandHasWords(code)) {
        uint8_t n[4];
        PutLE32(n, static_cast<uint32_t>(words.size()));
        bytes.append(reinterpret_cast<char*>(n), 4);
        for (const std::string& w : words) {
            PutLE32(n, static_cast<uint32_t>(w.size()));
            bytes.append(reinterpret_cast<char*>(n), 4);
            bytes += w;
        }
    }
    WriteFully(fd, bytes.data(), bytes.size());
    ReadAnswer(fd, kind, answer);
    ::close(fd);
    return true;
}

}  // namespace tremora
