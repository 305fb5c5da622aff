#pragma once
// Monitor.wnd: a channel monitor's scale, sample reduction, open flag and
// window placement, kept in the channel's directory. 73 bytes, little-endian.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/window_placement.h"

namespace tremora {

constexpr size_t kMonitorSettingsSize = 73;
constexpr size_t kMonitorAutoScaleOffset = 0;
constexpr size_t kMonitorFixedScaleOffset = 4;
constexpr size_t kMonitorOpenOffset = 8;
constexpr size_t kMonitorReductionEnabledOffset = 12;
constexpr size_t kMonitorOnePerBlockOffset = 16;
constexpr size_t kMonitorReductionPercentOffset = 20;
constexpr size_t kMonitorWindowOffset = 21;
constexpr size_t kMonitorBufferOffset = 25;
constexpr size_t kMonitorPlacementOffset = 29;

constexpr char kMonitorSettingsFile[] = "Monitor.wnd";

struct MonitorSettings {
    uint32_t autoScale = 1;
    int32_t fixedScale = 100;
    uint32_t open = 0;
    uint32_t reductionEnabled = 0;
    uint32_t onePerBlock = 0;
    uint8_t reductionPercent = 50;
    uint32_t window = 0;  // run-time values, written as they are and not used after reading
    uint32_t buffer = 0;
    WindowPlacement placement;
};

void EncodeMonitorSettings(const MonitorSettings& s, uint8_t* out);
// Decodes the fields that the first `size` bytes hold whole; the others keep
// their values. Returns true when all 73 bytes were there.
bool DecodeMonitorSettings(const uint8_t* in, size_t size, MonitorSettings& s);

enum class MonitorFileRead { Missing, Partial, Whole };
MonitorFileRead ReadMonitorSettings(const std::string& channelDir, MonitorSettings& s);
bool WriteMonitorSettings(const std::string& channelDir, const MonitorSettings& s);

// The smallest value the fixed scale may take.
constexpr int32_t kMinimumFixedScale = 5;

}  // namespace tremora
