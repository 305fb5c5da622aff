#pragma once
// Packets as an HRD24 sends them, built from the packet's tables (for the
// digitizer simulator and the tests; it shares no code with the decoder).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tremora::digitizer {

struct Hrd24PacketHead {
    uint8_t type = 1;  // 1 data, 2 status, 9 filler
    uint32_t seconds = 0;   // since 1970
    uint16_t fraction = 0;  // of the second, in 0.0001 s
    uint32_t sequence = 0;
    uint8_t channel = 0;
};

// A data packet of B bundles holding as many of the samples (from `from` on)
// as fit; `previous` is the sample before samples[from]. Returns the packet
// and sets `taken` to the samples it holds. With `widest`, every difference
// takes a 32-bit group.
std::string Hrd24DataPacket(const Hrd24PacketHead& head, int bundles, const std::vector<int32_t>& samples,
                            size_t from, int32_t previous, size_t& taken, bool widest = false);
// A status packet whose first bundle reports the GPS state (0, 1 fix; 2, 3, 4 none).
std::string Hrd24StatusPacket(const Hrd24PacketHead& head, int bundles, uint8_t gpsState);
std::string Hrd24FillerPacket(const Hrd24PacketHead& head, int bundles);

}  // namespace tremora::digitizer
