#pragma once
// The SeedLink server: a thread with one poll loop over the listening
// socket, its clients and the packet buffer's notification. Clients speak
// SeedLink 3.1 or 4.0, plain or over WebSocket (subprotocols "SeedLink3.1"
// and "SeedLink4.0"), on the same port. The server only reads the packet buffer: a client that is slow or
// stops reading costs the station nothing but that client's own queue, and
// the client is dropped when its queue is full.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "seed/packet_buffer.h"
#include "seed/seed_names.h"

namespace tremora {

struct SeedLinkServer;

// Binds the address of SeedLinkListen ("HOST:PORT"; port 0 takes a free one)
// and starts the thread. Null with the reason when the address cannot be used.
// ringDirs[i] is the ring-buffer directory of streams[i] ("" when it has none):
// a time window that begins before the packet buffer is served from there.
SeedLinkServer* StartSeedLinkServer(const SeedSettings& settings, const std::vector<SeedStreamName>& streams,
                                    const std::vector<std::string>& ringDirs, PacketBuffer* buffer, std::string& error);
// Closes every connection and ends the thread.
void StopSeedLinkServer(SeedLinkServer* server);
// The port the server listens on.
uint16_t SeedLinkServerPort(const SeedLinkServer* server);
// What `tremora-ctl status` shows of the running server.
struct SeedLinkClientState {
    std::string peer;
    bool websocket = false;
    int protocol = 3;          // SeedLink 3.1 or 4.0
    std::string userAgent;     // as a 4.0 client names itself
    bool streaming = false;
    uint64_t packetsSent = 0;
    uint64_t lagPackets = 0;   // packets held that it has not been sent yet
    double lagSeconds = 0;     // from the end of its last packet to now
};
struct SeedLinkServerState {
    bool running = false;
    std::string address;
    uint32_t maxClients = 0;
    uint64_t packetsHeld = 0;
    std::vector<SeedLinkClientState> clients;
};
SeedLinkServerState SeedLinkServerSnapshot();

// A plain HTTP request on the listener (one that does not ask for the
// WebSocket upgrade) goes to the handler registered here, the station's web
// pages: it takes the connection over with the bytes read so far and closes
// it. It is called on the server's thread and must not wait. Without a
// handler such a request is answered 400.
using SeedLinkHttpHandler = std::function<void(int fd, const std::string& peer, const std::string& received)>;
void SetSeedLinkHttpHandler(SeedLinkHttpHandler handler);

}  // namespace tremora
