#include "shell/remote_control.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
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

std::atomic<int> g_listenFd{-1};
// The socket file this process created: only that one is removed at the end.
struct stat g_socketFile{};
std::atomic<bool> g_stop{false};
std::thread g_listener;

// Reads exactly n bytes within a real-time limit; false on a short read.
bool ReadWithin(int fd, void* data, size_t n, int milliseconds) {
    char* p = static_cast<char*>(data);
    while (n > 0) {
        pollfd pfd{fd, POLLIN, 0};
        int r = ::poll(&pfd, 1, milliseconds);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        ssize_t got = ::read(fd, p, n);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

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

bool PeerIsOurUser(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == ::getuid() || cred.uid == 0;
}

// The headless commands carry words after the 8 bytes: u32 count, then per
// word u32 length and its bytes.
bool ReadWords(int fd, std::vector<std::string>& words) {
    uint8_t n[4];
    if (!ReadWithin(fd, n, 4, 2000)) return false;
    uint32_t count = GetLE32(n);
    if (count > 16) return false;
    for (uint32_t i = 0; i < count; ++i) {
        if (!ReadWithin(fd, n, 4, 2000)) return false;
        uint32_t length = GetLE32(n);
        if (length > 4096) return false;
        std::string word(length, '\0');
        if (length && !ReadWithin(fd, word.data(), length, 2000)) return false;
        words.push_back(word);
    }
    return true;
}

void Serve(int connection, WindowHandle frame) {
    if (!PeerIsOurUser(connection)) {
        ::close(connection);
        return;
    }
    uint8_t payload[8];
    // A payload shorter than 8 bytes is ignored: no answer, nothing changes.
    if (!ReadWithin(connection, payload, sizeof payload, 2000)) {
        ::close(connection);
        return;
    }
    auto* command = new RemoteCommand;
    command->replyId = GetLE32(payload);
    command->code = GetLE32(payload + 4);
    command->connection = connection;
    if (RemoteCommandHasWords(command->code) && !ReadWords(connection, command->words)) {
        CloseRemote(*command);
        delete command;
        return;
    }
    if (!PostWindowMessage(frame, kFrameRemote, 0, reinterpret_cast<uintptr_t>(command))) {
        CloseRemote(*command);
        delete command;
    }
}

void Listen(int fd, WindowHandle frame) {
    while (!g_stop.load()) {
        pollfd pfd{fd, POLLIN, 0};
        int r = ::poll(&pfd, 1, 100);
        if (r <= 0) continue;
        int connection = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        Serve(connection, frame);
    }
}

int Connect(const std::string& path, std::string& error) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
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
    int live = Connect(path, ignored);
    if (live >= 0) {
        ::close(live);
        ::close(fd);
        error = "another program answers on " + path;
        return false;
    }
    ::unlink(path.c_str());
    mode_t old = ::umask(0177);
    int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::umask(old);
    if (bound != 0 || ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 8) != 0) {
        error = std::string("cannot listen on ") + path + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    ::stat(path.c_str(), &g_socketFile);
    g_stop = false;
    g_listenFd = fd;
    g_listener = std::thread(Listen, fd, frame);
    return true;
}

void StopRemoteControl() {
    int fd = g_listenFd.exchange(-1);
    if (fd < 0) return;
    g_stop = true;
    if (g_listener.joinable()) g_listener.join();
    sockaddr_un address{};
    socklen_t len = sizeof address;
    struct stat now{};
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

void CloseRemote(RemoteCommand& command) {
    if (command.connection >= 0) ::close(command.connection);
    command.connection = -1;
}

bool SendRemoteBytes(const std::string& socketPath, const std::string& bytes, RemoteAnswer& answer,
                     std::string& error) {
    int fd = Connect(socketPath, error);
    if (fd < 0) return false;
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
