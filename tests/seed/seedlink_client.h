/*
 * Talks to a SeedLink server over a plain TCP socket on the loopback address. Received bytes
 * collect in one buffer that Fill extends from the socket; the Take methods cut text or packets
 * off its front, and surplus bytes wait for the next call. Waiting goes through poll with a time
 * limit, so a silent server makes a test fail and not hang.
 */
#pragma once
// A raw-socket SeedLink client for the tests: lines out, bytes in, every wait
// bounded in real time.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace tremora::test {

class SeedLinkClient {
public:
    explicit SeedLinkClient(uint16_t port, int receiveBuffer = 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // Set before connecting, because the TCP window is negotiated then. A small buffer makes a
        // client that does not read hold up the server soon.
        if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~SeedLinkClient() { ::close(fd_); }
    bool connected() const { return connected_; }
    // MSG_NOSIGNAL keeps a send to a closed connection from killing the test with SIGPIPE.
    void Send(const std::string& bytes) { (void)!::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    void Line(const std::string& command) { Send(command + "\r\n"); }
    // Reads until `count` bytes are buffered; false on time-out or close.
    bool Fill(size_t count, double seconds = 10) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
        while (buffer_.size() < count) {
            // Worked out anew on each round, so data that trickles in cannot extend the time
            // limit.
            int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
            if (left <= 0) return false;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, left) <= 0) return false;
            char bytes[65536];
            ssize_t n = ::recv(fd_, bytes, sizeof bytes, 0);
            if (n <= 0) {
                // Set on a close or a receive error but not on a time-out, which lets WaitClosed
                // tell the two apart.
                closed_ = true;
                return false;
            }
            buffer_.append(bytes, static_cast<size_t>(n));
        }
        return true;
    }
    std::string Take(size_t count) {
        // On failure the bytes that did arrive stay in the buffer.
        if (!Fill(count)) return "";
        std::string out = buffer_.substr(0, count);
        buffer_.erase(0, count);
        return out;
    }
    // Reads up to and including CR LF.
    std::string TakeLine(double seconds = 10) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
        for (;;) {
            size_t end = buffer_.find("\r\n");
            if (end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 2);
                return line;
            }
            // Asking for one byte more than is held forces a read. Half a second without data is
            // not yet a failure: the loop goes on until the deadline or a close.
            if (std::chrono::steady_clock::now() > deadline || !Fill(buffer_.size() + 1, 0.5)) {
                if (closed_ || std::chrono::steady_clock::now() > deadline) return "<none>";
            }
        }
    }
    // True when the server closes the connection within the time.
    bool WaitClosed(double seconds = 10) {
        while (!closed_ && Fill(buffer_.size() + 1, seconds)) {
        }
        return closed_;
    }
    std::string& buffer() { return buffer_; }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    bool connected_ = false;
    bool closed_ = false;
    std::string buffer_;
};

}  // namespace tremora::test
