// The board scans on its own into a circular buffer of two seconds; the
// reader only watches the count of delivered samples and copies out a second
// (one half of the buffer) once the scan has moved on into the other half.
// The block time is taken from the PC clock when the half is seen complete,
// less the scans that have come in since. A reader that falls more than a
// second behind finds its half overwritten: that second is lost, and the next
// block says so.
#include "devices/das6402/das6402.h"

#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "core/eventlog.h"
#include "core/messages.h"
#include "core/settings.h"
#include "core/timestamp.h"
#include "devices/framework/device_editor.h"
#include "devices/framework/device_thread.h"
#include "platform/clock.h"
#include "platform/daq_board.h"

namespace tremora {

void Das6402Defaults(uint8_t* record);
Form Das6402EditorForm(const uint8_t* record);
void Das6402StoreForm(const Form& form, uint8_t* record);

namespace {

constexpr uint32_t kPollMs = 50;

struct BoardCloser {
    void operator()(DaqBoard* board) const { CloseDaqBoard(board); }
};

struct Das6402State {
    std::unique_ptr<DaqBoard, BoardCloser> board;
    std::vector<uint16_t> boardBuffer;  // 4 x N samples; the scan uses the first 2 x N
    std::vector<uint16_t> transfer;     // one second of scans, interleaved
    bool buffersReady = false;
    int ioAddress = 0;
    int interruptLevel = 0;
};

Das6402Config Config(const DeviceThreadState& device) { return DecodeDas6402Cnf(device.config.data()); }

std::string DeviceName(const DeviceThreadState& device) { return Das6402DeviceName(Config(device)); }

std::string HexAddress(int address) {
    char text[16];
    std::snprintf(text, sizeof text, "%xh", address);
    return text;
}

void LogLibraryError(const std::string& name, const DaqBoard* board, int code) {
    LogPost(name + ": Universal Library Error: " + DaqErrorText(board, code), kLogError);
}

void SetUp(DeviceThreadState& device) {
    Das6402State& state = DriverState<Das6402State>(device);
    const Das6402Config c = Config(device);
    DaqBackend backend;
    std::string error;
    if (!ParseDaqBackend(DaqBoardBackend(c.board), backend, error)) {
        LogPost(device.name + ": " + error, kLogError);
        backend = DaqBackend{false, "/dev/comedi" + std::to_string(c.board)};
    }
    state.board.reset(OpenDaqBoard(backend));
    DaqInterruptLevel(state.board.get(), state.interruptLevel);
    DaqIoAddress(state.board.get(), state.ioAddress);

    // A damaged record must not ask for gigabytes.
    const size_t n = c.channels <= kMaxDeviceChannels && c.rate <= 250 ? size_t(c.channels) * c.rate : 0;
    try {
        state.boardBuffer.assign(4 * n, 0);
        state.transfer.assign(n, 0);
        state.buffersReady = n > 0;
    } catch (const std::bad_alloc&) {
        state.buffersReady = false;
    }
    if (!state.buffersReady) LogPost(device.name + ":" + " Could not allocate memory. Operation Halted.", kLogError);

    float library = 0, driver = 0;
    int result = DaqRevision(state.board.get(), library, driver);
    if (result == kDaqOk) {
        char text[96];
        std::snprintf(text, sizeof text, ": Universal Library Revision: DLL=%.2f, VXD=%.2f.", library, driver);
        LogPost(device.name + text, kLogInformation);
        return;
    }
    std::string reason = DaqErrorText(state.board.get(), result);
    LogPost(reason.empty() ? "Unknown error. Is board installed and configured with InstaCal?"
                           : device.name + ": Universal Library Error: " + reason,
            kLogError);
}

std::string ResourceText(const DeviceThreadState& device) {
    const Das6402State* state = DriverState<Das6402State>(device);
    return "I/O address: " + HexAddress(state ? state->ioAddress : 0) + "\nIRQ: " +
           std::to_string(state ? state->interruptLevel : 0);
}

uint16_t FillInfo(const DeviceThreadState& device, DeviceInfo& info) {
    const Das6402Config c = Config(device);
    DescribeSecondBlocks(info, "ComputerBoards", "CIO-DAS6402/16", c.rate, c.channels);
    return c.channels;
}

bool PrepareReader(DeviceThreadState& device, ReaderContext& context) {
    Das6402State& state = DriverState<Das6402State>(device);
    if (!state.buffersReady) return false;
    context.driver = &state;
    return true;
}

void LogSettings(const DeviceThreadState& device) {
    const Das6402State* state = DriverState<Das6402State>(device);
    LogDeviceSetting(device, "I/O address", HexAddress(state ? state->ioAddress : 0));
    LogDeviceSetting(device, "IRQ level", std::to_string(state ? state->interruptLevel : 0));
    LogDeviceSetting(device, "Time Correction", FormatTimeCorrection(Config(device).timeCorrection));
}

// Copies one second of scans into the slots of every channel's ring.
void StoreSecond(ReaderFrame& frame, const Das6402State& state, const Das6402Config& c, size_t firstSample,
                 const TimeStamp& time, uint8_t quality) {
    const size_t n = state.transfer.size();
    const uint16_t* half = state.boardBuffer.data() + firstSample;
    for (unsigned channel = 0; channel < c.channels; ++channel) {
        uint8_t* slot = NextBlockSlot(frame, channel + 1);
        if (!slot) continue;
        for (size_t k = 0; k < c.rate && channel + k * c.channels < n; ++k)
            PutSample(slot, k, static_cast<int32_t>(half[channel + k * c.channels]) - 32768);
    }
    StoreBlock(frame, time, quality, false);
}

void Reader(ReaderContext& context) {
    Das6402State& state = *static_cast<Das6402State*>(context.driver);
    const Das6402Config c = DecodeDas6402Cnf(context.config);
    const uint64_t n = uint64_t(c.channels) * c.rate;
    DaqBoard* board = state.board.get();

    DaqScan scan;
    scan.channels = c.channels;
    scan.ratePerChannel = c.rate;
    scan.rangeCode = static_cast<int>(c.range);
    scan.bufferSamples = static_cast<size_t>(2 * n);
    double rate = c.rate;
    int result = DaqStartScan(board, scan, state.boardBuffer.data(), rate);
    if (result != kDaqOk) LogLibraryError(context.deviceName, board, result);
    if (rate <= 0) rate = c.rate;

    ReaderFrame frame;
    StartReaderFrame(frame, context);
    frame.noData = false;  // the board reports no loss of communication
    uint64_t nextHalf = 0;  // the second of scans awaited, counted from the scan's start
    bool failing = false;   // a failing board is reported once, not at every poll
    while (ReaderShouldRun(frame)) {
        ClockSleep(kPollMs);
        uint64_t count = 0;
        result = DaqDeliveredSamples(board, count);
        if (result != kDaqOk && !failing) LogLibraryError(context.deviceName, board, result);
        failing = result != kDaqOk;
        TimeStamp now = ClockNowUtc();
        if (count < (nextHalf + 1) * n) continue;
        // A half the scan has already begun to fill again cannot be read.
        if (count >= (nextHalf + 2) * n) {
            nextHalf = count / n - 1;
            frame.dataLost = true;
            if (count < (nextHalf + 1) * n) continue;
        }
        const uint64_t lag = count - (nextHalf + 1) * n + 1;
        TimeStamp time = now;
        SubtractSeconds(time, static_cast<double>(lag / c.channels) / rate + 1.0);
        ApplyTimeCorrection(time, c.timeCorrection);
        StoreSecond(frame, state, c, (nextHalf % 2) * n, time, StationTimeQuality(*context.sync));
        ++nextHalf;
    }
    DaqStopScan(board);
}

constexpr DeviceDriver MakeDriver() {
    DeviceDriver d = DriverRecord(kDas6402Type, "ComputerBoards - CIO-DAS6402/16", kDas6402CnfSize,
                                  Das6402Defaults, Das6402EditorForm, Das6402StoreForm);
    d.deviceName = DeviceName;
    d.setUp = SetUp;
    d.resourceText = ResourceText;
    d.fillInfo = FillInfo;
    d.prepareReader = PrepareReader;
    d.reader = Reader;
    d.logSettings = LogSettings;
    d.stopTimeoutMs = 2000;
    return d;
}

}  // namespace

constinit const DeviceDriver kDas6402Driver = MakeDriver();

}  // namespace tremora
