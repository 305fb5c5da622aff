#pragma once
// DataLink push: every data centre named by DataLinkServer is sent every
// record the station makes, each written with an acknowledgement. The records
// come from the packet buffer, which survives restarts; each server's
// position (the first packet it has not acknowledged) is kept in a small file
// beside it. After a lost connection or a restart of either side the station
// sends on from there: nothing acknowledged goes again, and each stream's
// records go in the order they were made. One thread per server, which only
// reads the buffer: a data centre that is slow or away costs the station
// nothing but its own lag.
#include <cstdint>
#include <string>
#include <vector>

#include "seed/packet_buffer.h"

namespace tremora {

// At most this many records are written before their acknowledgements come.
constexpr size_t kDataLinkInFlight = 16;

// A DataLink message: "DL", the header's length, the header, then the data.
std::string DataLinkMessage(const std::string& header, const std::string& data = "");
// Takes one server message off the front of bytes (OK and ERROR carry the
// length of their text as the last header field). Returns 1 with it, 0 when
// more bytes are needed, -1 when the bytes are not DataLink.
int TakeDataLinkMessage(std::string& bytes, std::string& header, std::string& data);

struct DataLinkPusher;
// Starts pushing to `address` (HOST:PORT), its position kept in `stateDir`.
// Null with the reason when the address is not HOST:PORT.
DataLinkPusher* StartDataLinkPusher(const std::string& address, const std::string& stateDir, PacketBuffer* buffer,
                                    std::string& error);
// Ends the thread; the position is made durable.
void StopDataLinkPusher(DataLinkPusher* pusher);

// What `tremora-ctl status` shows of each server.
struct DataLinkServerState {
    std::string address;
    std::string state;          // "connecting", "connected", "waiting", "refused"
    std::string detail;         // the last reason it is not connected
    uint64_t written = 0;       // acknowledged records this run
    uint64_t refused = 0;       // records the server answered ERROR
    uint64_t lagPackets = 0;    // records made that it has not acknowledged
    double lagSeconds = 0;      // from the end of its last acknowledged record to now
};
std::vector<DataLinkServerState> DataLinkSnapshot();

}  // namespace tremora
