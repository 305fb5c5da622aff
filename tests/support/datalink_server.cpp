/*
 * Serves every client from one thread that cuts each byte stream into frames and answers the
 * complete ones. Start binds a loopback socket and launches Run, which polls an eventfd beside the
 * sockets; Stop signals that eventfd and joins the thread. Run appends records and identities
 * under mutex_, and the accessors take the same mutex to copy them out while the server is live.
 */
#include "tests/support/datalink_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>

namespace tremora::test {
namespace {

// The length travels in one byte, so a header may have at most 255 characters. "ERROR 0 14" gives
// a length byte of 10, and its 14 counts the data "write refused.".
std::string Message(const std::string& header, const std::string& data = "") {
    return "DL" + std::string(1, static_cast<char>(header.size())) + header + data;
}

// send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a vanished client into
// an error return instead of a SIGPIPE that would end the test process; the unsent rest is
// dropped.
void SendAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
    }
}

}  // namespace

bool DataLinkServer::Start(uint16_t port) {
    Stop();
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Lets a restart bind the same port while connections of the previous run linger in TIME_WAIT.
    int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listenFd_, 8) != 0) {
        ::close(listenFd_);
        // Stop takes -1 to mean not running, so it will not try to join a thread that was never
        // started.
        listenFd_ = -1;
        return false;
    }
    // With port 0 the kernel chooses the port, so the real number is read back from the socket.
    socklen_t length = sizeof a;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &length);
    port_ = ntohs(a.sin_port);
    stopFd_ = ::eventfd(0, EFD_CLOEXEC);
    thread_ = std::thread([this] { Run(); });
    return true;
}

void DataLinkServer::Stop() {
    if (listenFd_ < 0) return;
    uint64_t one = 1;
    (void)!::write(stopFd_, &one, sizeof one);
    // Run polls both descriptors until it ends, so they are closed only after the join.
    thread_.join();
    ::close(listenFd_);
    ::close(stopFd_);
    listenFd_ = stopFd_ = -1;
}

std::vector<DataLinkServer::Stored> DataLinkServer::Records() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stored_;
}

size_t DataLinkServer::Count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stored_.size();
}

std::vector<std::string> DataLinkServer::Identities() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return identities_;
}

void DataLinkServer::Run() {
    struct Connection {
        int fd;
        std::string in;
    };
    std::vector<Connection> connections;
    for (;;) {
        std::vector<pollfd> fds = {{stopFd_, POLLIN, 0}, {listenFd_, POLLIN, 0}};
        for (const Connection& c : connections) fds.push_back({c.fd, POLLIN, 0});
        ::poll(fds.data(), fds.size(), 1000);
        if (fds[0].revents) break;
        if (fds[1].revents & POLLIN) {
            int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) connections.push_back({fd, ""});
        }
        for (size_t i = 0; i < connections.size(); ++i) {
            Connection& c = connections[i];
            if (!(fds[2 + i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char bytes[65536];
            ssize_t n = ::recv(c.fd, bytes, sizeof bytes, 0);
            if (n <= 0) {
                ::close(c.fd);
                c.fd = -1;
                continue;
            }
            c.in.append(bytes, static_cast<size_t>(n));
            // One recv can bring several frames or a piece of one. Whole frames are consumed here
            // and an incomplete tail stays in c.in for the next recv.
            for (;;) {
                if (c.in.size() < 3 || c.in.compare(0, 2, "DL") != 0) break;
                // char may be signed: without the cast a length of 200 would turn negative and
                // then into a huge size_t.
                size_t headerLength = static_cast<uint8_t>(c.in[2]);
                if (c.in.size() < 3 + headerLength) break;
                std::string header = c.in.substr(3, headerLength);
                std::istringstream words(header);
                std::string verb, streamId, flags;
                long long start = 0, end = 0;
                size_t size = 0;
                words >> verb;
                // Only WRITE announces data; size stays 0 for other verbs. "WRITE id 0 1 A 512" is
                // 18 bytes long, so its frame is complete at 3 + 18 + 512 = 533 bytes.
                if (verb == "WRITE") words >> streamId >> start >> end >> flags >> size;
                if (c.in.size() < 3 + headerLength + size) break;
                std::string data = c.in.substr(3 + headerLength, size);
                c.in.erase(0, 3 + headerLength + size);
                if (verb == "ID") {
                    {
                        std::lock_guard<std::mutex> lock(mutex_);
                        identities_.push_back(header);
                    }
                    SendAll(c.fd, Message(std::string("ID DataLink v1.1 (test server) :: DLPROTO:1.1 PACKETSIZE:512") +
                                          (allowWrite_ ? " WRITE" : "")));
                } else if (verb == "WRITE") {
                    std::string answer;
                    {
                        std::lock_guard<std::mutex> lock(mutex_);
                        // Refused writes count too. The first is number 1, so a refuse_ of 0
                        // matches none.
                        ++writes_;
                        if (!allowWrite_ || writes_ == refuse_) {
                            answer = Message("ERROR 0 14", "write refused.");
                        } else {
                            stored_.push_back({streamId, start, end, data});
                            std::string text = "Packet " + std::to_string(stored_.size()) + " stored";
                            // The id is the number of records held: the third is answered "OK 3
                            // 15", 15 being the length of "Packet 3 stored".
                            answer = Message("OK " + std::to_string(stored_.size()) + " " + std::to_string(text.size()), text);
                        }
                    }
                    // Without the A flag even a refusal goes unanswered. Sending happens outside
                    // the lock, so a slow client cannot block Records or Count.
                    if (flags.find('A') != std::string::npos) SendAll(c.fd, answer);
                } else {
                    SendAll(c.fd, Message("ERROR 0 16", "unknown command."));
                }
            }
        }
        std::erase_if(connections, [](const Connection& c) { return c.fd < 0; });
    }
    for (const Connection& c : connections) ::close(c.fd);
}

}  // namespace tremora::test
