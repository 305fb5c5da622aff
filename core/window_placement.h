#pragma once
// The 44-byte window-placement record of Tremora.wnd, EventLog.wnd and MainMonitor.wnd.
#include <cstddef>
#include <cstdint>
#include <string>

namespace tremora {

constexpr size_t kWindowPlacementSize = 44;

struct WindowPlacement {
    uint32_t length = kWindowPlacementSize;
    uint32_t flags = 0;
    uint32_t showState = 1;  // 1 normal, 2 minimised, 3 maximised
    int32_t minX = 0, minY = 0;
    int32_t maxX = 0, maxY = 0;
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

void EncodeWindowPlacement(const WindowPlacement& p, uint8_t* out);
WindowPlacement DecodeWindowPlacement(const uint8_t* in);
// False (placement untouched) when the file is missing or shorter than 44 bytes.
bool ReadWindowPlacement(const std::string& path, WindowPlacement& placement);
bool WriteWindowPlacement(const std::string& path, const WindowPlacement& placement);

}  // namespace tremora
