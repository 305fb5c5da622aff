#pragma once
// A small DataLink server for the tests, written from the protocol's
// description: "DL", the header's length, the header, then the data. It
// answers ID with its capabilities (WRITE unless told not to), stores each
// WRITE and acknowledges it with "OK id length" and a text. What it stored
// outlives Stop(), as a data centre's ring does; Start() on the same port is
// a restart of the data centre.
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tremora::test {

class DataLinkServer {
public:
    struct Stored {
        std::string streamId;
        int64_t start = 0;
        int64_t end = 0;
        std::string record;
    };
    explicit DataLinkServer(bool allowWrite = true) : allowWrite_(allowWrite) {}
    ~DataLinkServer() { Stop(); }
    // Listens on 127.0.0.1:port (0: a free one); false when it cannot.
    bool Start(uint16_t port = 0);
    void Stop();
    uint16_t port() const { return port_; }
    // The WRITE whose number (from 1, over all runs) this is is answered ERROR and not stored.
    void RefuseWrite(uint64_t number) { refuse_ = number; }
    std::vector<Stored> Records() const;
    size_t Count() const;
    std::vector<std::string> Identities() const;  // the ID lines clients sent

private:
    void Run();
    bool allowWrite_;
    uint16_t port_ = 0;
    int listenFd_ = -1;
    int stopFd_ = -1;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<Stored> stored_;
    std::vector<std::string> identities_;
    uint64_t writes_ = 0;
    uint64_t refuse_ = 0;
};

}  // namespace tremora::test
