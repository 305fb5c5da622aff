/*
 * Feeds a FrameFinder from a serial line and hands out the frames, and holds the line settings and
 * time-outs that go with it. StartSerialFrameReader comes before AwaitFrame; the frame and line it
 * is given are kept by address and must outlive the reader.
 */
#include "devices/framework/frame_reader.h"

#include "core/forms.h"
#include "platform/clock.h"

namespace tremora {
namespace {
constexpr uint32_t kFailedPortPauseMs = 1000;
}

void StartSerialFrameReader(SerialFrameReader& reader, ReaderFrame& frame, DeviceSerialLine& line,
                            const std::string& sync, size_t length) {
    reader.frame = &frame;
    reader.line = &line;
    StartFrameFinder(reader.finder, sync, length);
    reader.chunk.assign(length, 0);
}

bool AwaitFrame(SerialFrameReader& r, const std::function<bool(const uint8_t*)>& check, bool& good,
                TimeStamp& received) {
    while (ReaderShouldRun(*r.frame)) {
        // A rejected candidate costs one byte, so the rest may hold another; all are tried before
        // reading again.
        while (FrameCandidateReady(r.finder)) {
            good = check(FrameCandidate(r.finder));
            if (KeepFrameCandidate(r.finder, good)) return true;
        }
        const size_t wanted = FrameBytesWanted(r.finder);
        size_t got = 0;
        const bool lineOk = ReadDeviceSerialLine(*r.line, r.chunk.data(), wanted, got);
        received = ClockNowUtc();
        // Checked before the result is used, so a read cut short by a stop is not reported as
        // silence.
        if (!ReaderShouldRun(*r.frame)) return false;
        AppendToFrameFinder(r.finder, r.chunk.data(), got);
        if (lineOk && got == wanted) continue;
        // The partial bytes just appended go too, and the finder then searches again; if nothing
        // was buffered it stays in step.
        FrameFinderPause(r.finder);
        ReportSilence(*r.frame);
        if (r.onShortRead) r.onShortRead();
        if (!lineOk) {
            // The pause keeps a dead port from being retried in a tight loop; a stop may arrive
            // during it, hence the second check.
            ClockSleep(kFailedPortPauseMs);
            if (ReaderShouldRun(*r.frame)) ReopenDeviceSerialLine(*r.line, r.setUp);
        }
    }
    return false;
}

uint32_t LineSpeed(const std::string& text, uint32_t fallback) {
    unsigned long speed = 0;
    // "9600" gives 9600; "200" is below the range and gives the fallback.
    return ParseUnsigned(text, speed) && speed >= 300 && speed <= 4000000 ? static_cast<uint32_t>(speed) : fallback;
}

void SetUpBurstLine(SerialPort* port, uint32_t speed, size_t inputBuffer, uint32_t intervalMs, uint32_t totalMs) {
    SetSerialBufferSizes(port, static_cast<uint32_t>(inputBuffer), 0);
    std::string error;
    SetSerialMode(port, "baud=" + std::to_string(speed) + " parity=N data=8 stop=1", error);
    SerialTimeouts timeouts;
    timeouts.readInterval = intervalMs;
    timeouts.readTotalConstant = totalMs;
    SetSerialTimeouts(port, timeouts);
    // Purged last, so bytes received before the new mode took effect are dropped as well.
    PurgeSerial(port, kPurgeInput);
}

uint32_t FrameReadTimeoutMs(uint32_t timeoutMs, double frameLineSeconds) {
    const double lineMs = frameLineSeconds * 1000.0;
    // With timeoutMs 2000, a frame of 0.5 s gives 2000 and one of 3 s gives 5000.
    return lineMs < timeoutMs ? timeoutMs : static_cast<uint32_t>(lineMs) + timeoutMs;
}

void PrepareSerialDevice(DeviceThreadState& device, ReaderContext& context,
                         const std::function<void(SerialPort*)>& setUp) {
    // The device's driverState keeps ownership; the context only borrows the pointer, which the
    // reader must cast back to DeviceSerialLine.
    context.driver = &SetUpSerialDevice(device, setUp);
}

}  // namespace tremora
