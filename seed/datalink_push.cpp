#include "seed/datalink_push.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "core/eventlog.h"
#include "core/files.h"
#include "platform/clock.h"

namespace tremora {
namespace {

constexpr int64_t kSecond = 1000000;
constexpr int64_t kFirstBackoff = 1 * kSecond;
constexpr int64_t kLongestBackoff = 60 * kSecond;
constexpr int64_t kConnectTimeout = 10 * kSecond;
constexpr int64_t kAnswerTimeout = 60 * kSecond;  // no acknowledgement for so long: the link is dead
constexpr int64_t kPositionSyncEvery = 10 * kSecond;
constexpr size_t kLargestMessage = 255 + 3 + 65536;
constexpr std::chrono::seconds kStopGrace{5};  // real time: a stop is never held up longer
// The position file: the first packet not acknowledged and the end of the
// last acknowledged record, as fixed-width text rewritten in place.
constexpr size_t kPositionLength = 42;

struct InFlight {
    uint64_t sequence = 0;
    SeedTime end = 0;
};

struct Pusher {
    std::string address;
    std::string host;
    std::string port;
    std::string positionPath;
    PacketBuffer* buffer = nullptr;
    int notifyFd = -1;
    int stopFd = -1;
    int positionFd = -1;
    bool positionDirty = false;
    SeedTime lastPositionSync = 0;
    std::thread thread;
    uint64_t acknowledged = 0;  // first packet not acknowledged
    SeedTime acknowledgedEnd = 0;
    DataLinkServerState status;
};

std::mutex g_statusMutex;
std::map<std::string, DataLinkServerState> g_status;

void Log(const Pusher& p, const std::string& text, LogLevel level) {
    LogPost("DataLink " + p.address + ": " + text, level);
}

void Publish(Pusher& p, const std::string& state, const std::string& detail = "") {
    p.status.state = state;
    if (!detail.empty() || state == "connected") p.status.detail = detail;
    uint64_t oldest, next;
    PacketRange(*p.buffer, oldest, next);
    p.status.lagPackets = next > p.acknowledged ? next - p.acknowledged : 0;
    p.status.lagSeconds = p.status.lagPackets && p.acknowledgedEnd ? (ClockNowMicros() - p.acknowledgedEnd) / 1e6 : 0.0;
    std::lock_guard<std::mutex> lock(g_statusMutex);
    g_status[p.address] = p.status;
}

bool StopAsked(Pusher& p) {
    pollfd f{p.stopFd, POLLIN, 0};
    return ::poll(&f, 1, 0) > 0;
}

// Waits up to `micros` of station time; false when the stop came.
bool Wait(Pusher& p, int64_t micros) {
    auto real = std::chrono::duration_cast<std::chrono::milliseconds>(ClockToReal(micros)).count();
    pollfd f{p.stopFd, POLLIN, 0};
    return ::poll(&f, 1, static_cast<int>(std::clamp<int64_t>(real, 1, 3600000))) == 0;
}

void LoadPosition(Pusher& p) {
    uint64_t oldest, next;
    PacketRange(*p.buffer, oldest, next);
    p.acknowledged = next;  // a new server gets what is made from now on
    p.positionFd = ::open(p.positionPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (p.positionFd < 0) {
        Log(p, "cannot keep its position in " + p.positionPath + ": " + std::strerror(errno) +
                   "; after a restart it goes on with new records only.", kLogError);
        return;
    }
    char text[kPositionLength + 1] = {};
    unsigned long long sequence = 0;
    long long end = 0;
    if (::pread(p.positionFd, text, kPositionLength, 0) == static_cast<ssize_t>(kPositionLength) &&
        std::sscanf(text, "%llu %lld", &sequence, &end) == 2 && sequence > 0 && sequence <= next) {
        p.acknowledged = sequence;
        p.acknowledgedEnd = end;
    }
}

void SavePosition(Pusher& p) {
    if (p.positionFd < 0) return;
    char text[kPositionLength + 1];
    std::snprintf(text, sizeof text, "%020" PRIu64 " %020" PRId64 "\n", p.acknowledged, p.acknowledgedEnd);
    (void)!::pwrite(p.positionFd, text, kPositionLength, 0);
    p.positionDirty = true;
}

void SyncPosition(Pusher& p, bool now) {
    SeedTime t = ClockNowMicros();
    if (p.positionFd < 0 || !p.positionDirty || (!now && t - p.lastPositionSync < kPositionSyncEvery)) return;
    ::fdatasync(p.positionFd);
    p.positionDirty = false;
    p.lastPositionSync = t;
}

// A connected socket, or -1 with the reason.
int Connect(Pusher& p, std::string& why) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int r = ::getaddrinfo(p.host.c_str(), p.port.c_str(), &hints, &found);
    if (r != 0) {
        why = std::string("cannot find the address: ") + ::gai_strerror(r);
        return -1;
    }
    int fd = -1;
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS) {
            why = std::strerror(errno);
            ::close(fd);
            fd = -1;
            continue;
        }
        pollfd f[2] = {{fd, POLLOUT, 0}, {p.stopFd, POLLIN, 0}};
        auto real = std::chrono::duration_cast<std::chrono::milliseconds>(ClockToReal(kConnectTimeout)).count();
        int error = 0;
        socklen_t length = sizeof error;
        if (::poll(f, 2, static_cast<int>(std::max<int64_t>(real, 1))) <= 0 || !(f[0].revents & (POLLOUT | POLLERR | POLLHUP))) {
            why = f[1].revents ? "stopped" : "no answer within 10 s";
            ::close(fd);
            fd = -1;
        } else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
            why = std::strerror(error ? error : errno);
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    if (fd >= 0) {
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    return fd;
}

// One connection: the ID exchange, then records out and acknowledgements in
// until the link fails. Returns why it ended ("" when the stop came); sets
// `refused` when the server does not let this station write.
std::string Serve(Pusher& p, int fd, bool& refused, bool& handshaken) {
    std::string in, out;
    size_t outSent = 0;
    std::deque<InFlight> inFlight;
    uint64_t nextToSend = p.acknowledged;
    SeedTime lastAnswer = ClockNowMicros();
    bool identified = false;
    // Asked to stop, the pusher still sends what the station made last and
    // waits a little for the acknowledgements, so that a stop leaves nothing
    // on its way that the next start would send again.
    bool stopping = false;
    std::chrono::steady_clock::time_point stopBy;
    refused = false;
    handshaken = false;
    const char* user = "station";
    if (passwd* pw = ::getpwuid(::getuid())) user = pw->pw_name;
    utsname machine{};
    ::uname(&machine);
    out = DataLinkMessage("ID Tremora:" + std::string(user) + ":" + std::to_string(::getpid()) + ":" + machine.machine);
    for (;;) {
        if (identified) {
            uint64_t oldest, next;
            PacketRange(*p.buffer, oldest, next);
            if (nextToSend < oldest) {
                // The buffer went round while the server was away.
                Log(p, std::to_string(oldest - nextToSend) + " record(s) were overwritten in the packet buffer before "
                       "the server took them; they are not sent (the SDS archive and the rings hold them).", kLogWarning);
                if (inFlight.empty()) p.acknowledged = oldest;
                nextToSend = oldest;
            }
            Packet packet;
            SeedRecordHeader h;
            while (inFlight.size() < kDataLinkInFlight && nextToSend < next) {
                uint64_t q = nextToSend++;
                if (!ReadPacket(*p.buffer, q, packet) || !ReadSeedRecordHeader(packet.record, h)) {
                    if (inFlight.empty()) p.acknowledged = q + 1;
                    continue;
                }
                std::string header = "WRITE " + h.name.network + "_" + h.name.station + "_" + h.name.location + "_" +
                                     h.name.channel + "/MSEED " + std::to_string(packet.start) + " " +
                                     std::to_string(packet.end) + " A " + std::to_string(kSeedRecordLength);
                out += DataLinkMessage(header, std::string(reinterpret_cast<const char*>(packet.record), kSeedRecordLength));
                inFlight.push_back({q, packet.end});
            }
        }
        while (outSent < out.size()) {
            ssize_t n = ::send(fd, out.data() + outSent, out.size() - outSent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                outSent += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
            return std::string("the connection failed: ") + std::strerror(errno);
        }
        if (outSent == out.size()) out.clear(), outSent = 0;
        Publish(p, identified ? "connected" : "connecting");
        if (stopping) {
            uint64_t oldest, next;
            PacketRange(*p.buffer, oldest, next);
            if (!identified || (inFlight.empty() && nextToSend >= next) || std::chrono::steady_clock::now() > stopBy)
                return "";
        }
        pollfd f[3] = {{fd, static_cast<short>(POLLIN | (out.empty() ? 0 : POLLOUT)), 0},
                       {p.notifyFd, POLLIN, 0},
                       {stopping ? -1 : p.stopFd, POLLIN, 0}};
        auto real = std::chrono::duration_cast<std::chrono::milliseconds>(ClockToReal(kSecond)).count();
        ::poll(f, 3, static_cast<int>(std::clamp<int64_t>(real, 1, stopping ? 100 : 1000)));
        if (f[2].revents) {
            stopping = true;
            stopBy = std::chrono::steady_clock::now() + kStopGrace;
        }
        uint64_t count;
        if (f[1].revents) (void)!::read(p.notifyFd, &count, sizeof count);
        if (f[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            char bytes[8192];
            ssize_t n = ::recv(fd, bytes, sizeof bytes, MSG_DONTWAIT);
            if (n == 0) return "the server closed the connection";
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                return std::string("the connection failed: ") + std::strerror(errno);
            if (n > 0) in.append(bytes, static_cast<size_t>(n));
        }
        std::string header, data;
        int r;
        while ((r = TakeDataLinkMessage(in, header, data)) == 1) {
            lastAnswer = ClockNowMicros();
            if (!identified) {
                if (header.rfind("ID ", 0) != 0) return "the server did not answer ID (\"" + header.substr(0, 60) + "\")";
                std::string caps = header.substr(header.find("::") == std::string::npos ? 0 : header.find("::"));
                if (caps.find(" WRITE") == std::string::npos) {
                    refused = true;
                    return "the server does not let this station write (its ID: \"" + header.substr(3, 80) + "\")";
                }
                identified = handshaken = true;
                uint64_t oldest, next;
                PacketRange(*p.buffer, oldest, next);
                Log(p, "connected; sending from packet " + std::to_string(p.acknowledged) + " (" +
                           std::to_string(next > p.acknowledged ? next - p.acknowledged : 0) + " waiting).",
                    kLogInformation);
                continue;
            }
            if (inFlight.empty()) continue;  // an answer to nothing
            bool ok = header.rfind("OK", 0) == 0;
            if (!ok) {
                ++p.status.refused;
                Log(p, "the server refused record " + std::to_string(inFlight.front().sequence) + ": " +
                           header.substr(0, 80) + (data.empty() ? "" : " " + data.substr(0, 120)) + "; it is skipped.",
                    kLogWarning);
            } else {
                ++p.status.written;
            }
            p.acknowledged = inFlight.front().sequence + 1;
            p.acknowledgedEnd = inFlight.front().end;
            inFlight.pop_front();
            SavePosition(p);
        }
        if (r < 0) return "the server sent bytes that are not DataLink";
        SyncPosition(p, false);
        if ((!inFlight.empty() || !identified) && ClockNowMicros() - lastAnswer > kAnswerTimeout)
            return "no answer for 60 s";
    }
}

void Run(Pusher& p) {
    int64_t backoff = kFirstBackoff;
    std::string lastWhy;
    int quietTries = 0;  // at the longest back-off, only every tenth try is logged
    while (!StopAsked(p)) {
        Publish(p, "connecting");
        std::string why;
        bool refused = false, handshaken = false;
        int fd = Connect(p, why);
        if (fd >= 0) {
            why = Serve(p, fd, refused, handshaken);
            ::close(fd);
            if (why.empty()) break;
        }
        if (handshaken) backoff = kFirstBackoff, quietTries = 0;
        if (refused) backoff = kLongestBackoff;
        SyncPosition(p, true);
        Publish(p, refused ? "refused" : "waiting", why);
        bool quiet = backoff == kLongestBackoff && why == lastWhy && ++quietTries % 10 != 0;
        if (!quiet)
            Log(p, (handshaken ? "connection lost: " : "cannot connect: ") + why + "; trying again in " +
                       std::to_string(backoff / kSecond) + " s.",
                refused ? kLogError : kLogWarning);
        lastWhy = why;
        if (!Wait(p, backoff)) break;
        backoff = std::min(backoff * 2, kLongestBackoff);
    }
    SyncPosition(p, true);
}

bool SplitAddress(const std::string& text, std::string& host, std::string& port) {
    size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    for (char c : port)
        if (c < '0' || c > '9') return false;
    return port.size() <= 5 && std::stoul(port) > 0 && std::stoul(port) <= 65535;
}

}  // namespace

std::string DataLinkMessage(const std::string& header, const std::string& data) {
    std::string m = "DL";
    m += static_cast<char>(std::min<size_t>(header.size(), 255));
    m.append(header, 0, 255);
    return m + data;
}

int TakeDataLinkMessage(std::string& bytes, std::string& header, std::string& data) {
    if (bytes.size() >= 1 && bytes[0] != 'D') return -1;
    if (bytes.size() >= 2 && bytes[1] != 'L') return -1;
    if (bytes.size() < 3) return 0;
    size_t length = static_cast<uint8_t>(bytes[2]);
    if (bytes.size() < 3 + length) return 0;
    std::string h = bytes.substr(3, length);
    size_t size = 0;
    if (h.rfind("OK", 0) == 0 || h.rfind("ERROR", 0) == 0) {
        size_t space = h.rfind(' ');
        if (space != std::string::npos) {
            char* end = nullptr;
            unsigned long n = std::strtoul(h.c_str() + space + 1, &end, 10);
            if (end && *end == '\0' && n < kLargestMessage) size = n;
        }
    }
    if (bytes.size() < 3 + length + size) return 0;
    header = h;
    data = bytes.substr(3 + length, size);
    bytes.erase(0, 3 + length + size);
    return 1;
}

struct DataLinkPusher {
    Pusher pusher;
};

DataLinkPusher* StartDataLinkPusher(const std::string& address, const std::string& stateDir, PacketBuffer* buffer,
                                    std::string& error) {
    auto* handle = new DataLinkPusher;
    Pusher& p = handle->pusher;
    p.address = address;
    if (!buffer || !SplitAddress(address, p.host, p.port)) {
        error = "DataLinkServer \"" + address + "\" is not HOST:PORT; nothing is pushed there.";
        delete handle;
        return nullptr;
    }
    if (!DirectoryExists(stateDir)) CreateDirectoryTree(stateDir);
    std::string file;
    for (char c : address) file += std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' ? c : '_';
    p.positionPath = JoinPath(stateDir, file + ".position");
    p.buffer = buffer;
    p.notifyFd = AddPacketListener(*buffer);
    p.stopFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    p.status.address = address;
    LoadPosition(p);
    Publish(p, "connecting");
    Log(p, "pushing every record from packet " + std::to_string(p.acknowledged) + " on.", kLogInformation);
    p.thread = std::thread([&p]() { Run(p); });
    return handle;
}

void StopDataLinkPusher(DataLinkPusher* handle) {
    if (!handle) return;
    Pusher& p = handle->pusher;
    uint64_t one = 1;
    (void)!::write(p.stopFd, &one, sizeof one);
    if (p.thread.joinable()) p.thread.join();
    SyncPosition(p, true);
    if (p.positionFd >= 0) ::close(p.positionFd);
    RemovePacketListener(*p.buffer, p.notifyFd);
    ::close(p.stopFd);
    {
        std::lock_guard<std::mutex> lock(g_statusMutex);
        g_status.erase(p.address);
    }
    Log(p, "stopped at packet " + std::to_string(p.acknowledged) + ".", kLogInformation);
    delete handle;
}

std::vector<DataLinkServerState> DataLinkSnapshot() {
    std::lock_guard<std::mutex> lock(g_statusMutex);
    std::vector<DataLinkServerState> out;
    for (const auto& [address, state] : g_status) out.push_back(state);
    return out;
}

}  // namespace tremora
