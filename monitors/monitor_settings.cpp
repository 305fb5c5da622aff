/*
 * Converts MonitorSettings to and from bytes at fixed offsets, and reads and writes those bytes as
 * a file in the channel's directory. Encoding and decoding share the offset constants, so a field
 * that is added or moved must change in both, along with kMonitorSettingsSize. Reading fills the
 * caller's struct in place, so the values it held before the call act as defaults for whatever a
 * short file lacks.
 */
#include "monitors/monitor_settings.h"

#include <vector>

#include "core/byteorder.h"
#include "core/files.h"

namespace tremora {

void EncodeMonitorSettings(const MonitorSettings& s, uint8_t* out) {
    PutLE32(out + kMonitorAutoScaleOffset, s.autoScale);
    PutLE32(out + kMonitorFixedScaleOffset, static_cast<uint32_t>(s.fixedScale));
    PutLE32(out + kMonitorOpenOffset, s.open);
    PutLE32(out + kMonitorReductionEnabledOffset, s.reductionEnabled);
    PutLE32(out + kMonitorOnePerBlockOffset, s.onePerBlock);
    out[kMonitorReductionPercentOffset] = s.reductionPercent;
    PutLE32(out + kMonitorWindowOffset, s.window);
    PutLE32(out + kMonitorBufferOffset, s.buffer);
    EncodeWindowPlacement(s.placement, out + kMonitorPlacementOffset);
}

bool DecodeMonitorSettings(const uint8_t* in, size_t size, MonitorSettings& s) {
    // A field is taken only when it lies wholly inside the input: with 22 bytes the percentage at
    // offset 20 is read, but the window value at 21 to 24 is not.
    auto covered = [size](size_t offset, size_t width) { return offset + width <= size; };
    if (covered(kMonitorAutoScaleOffset, 4)) s.autoScale = GetLE32(in + kMonitorAutoScaleOffset);
    if (covered(kMonitorFixedScaleOffset, 4)) s.fixedScale = GetLE32s(in + kMonitorFixedScaleOffset);
    if (covered(kMonitorOpenOffset, 4)) s.open = GetLE32(in + kMonitorOpenOffset);
    if (covered(kMonitorReductionEnabledOffset, 4)) s.reductionEnabled = GetLE32(in + kMonitorReductionEnabledOffset);
    if (covered(kMonitorOnePerBlockOffset, 4)) s.onePerBlock = GetLE32(in + kMonitorOnePerBlockOffset);
    if (covered(kMonitorReductionPercentOffset, 1)) s.reductionPercent = in[kMonitorReductionPercentOffset];
    if (covered(kMonitorWindowOffset, 4)) s.window = GetLE32(in + kMonitorWindowOffset);
    if (covered(kMonitorBufferOffset, 4)) s.buffer = GetLE32(in + kMonitorBufferOffset);
    // The placement is the last field, so when it fits, the earlier ones were all read too.
    if (!covered(kMonitorPlacementOffset, kWindowPlacementSize)) return false;
    s.placement = DecodeWindowPlacement(in + kMonitorPlacementOffset);
    return true;
}

MonitorFileRead ReadMonitorSettings(const std::string& channelDir, MonitorSettings& s) {
    std::vector<uint8_t> bytes;
    // An empty file counts as Missing, and s is then untouched.
    if (!ReadFileBytes(JoinPath(channelDir, kMonitorSettingsFile), bytes) || bytes.empty())
        return MonitorFileRead::Missing;
    return DecodeMonitorSettings(bytes.data(), bytes.size(), s) ? MonitorFileRead::Whole : MonitorFileRead::Partial;
}

bool WriteMonitorSettings(const std::string& channelDir, const MonitorSettings& s) {
    uint8_t bytes[kMonitorSettingsSize];
    EncodeMonitorSettings(s, bytes);
    return WriteWholeFile(JoinPath(channelDir, kMonitorSettingsFile), bytes, sizeof bytes);
}

}  // namespace tremora
