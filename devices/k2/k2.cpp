// The recorder sends, per second, one data frame for each of its channels,
// channel 0 first, and status and time frames in between; it talks only
// while the station keeps asking (a type-1 request at the start and twice a
// minute, a type-3 request every 3 s). Nothing marks the end of a second but
// the first frame of the next one, so the block being assembled is closed
// when a frame with another time arrives; a channel whose frame for that
// second never came stays a gap. The block quality comes from the status
// frames, not from the station's time source.
#include "devices/k2/k2.h"

#include <cmath>

#include "core/byteorder.h"
#include "core/eventlog.h"
#include "core/messages.h"
#include "devices/framework/device_thread.h"
#include "devices/framework/frame_reader.h"
#include "devices/framework/serial_line.h"
#include "devices/k2/k2_format.h"
#include "platform/clock.h"
#include "timesync/time_source.h"

namespace tremora {
namespace {

constexpr uint32_t kRequestTimerMs = 3000;
constexpr uint32_t kFrameTimeLimitMs = 1000;
constexpr uint32_t kIdleSleepMs = 20;

struct K2Device {
    DeviceSerialLine line;
    uint32_t timer = 0;
};

K2Config Config(const DeviceThreadState& device) { return DecodeK2Cnf(device.config.data()); }

struct Reader {
    const ReaderContext* context = nullptr;
    K2Device* device = nullptr;
    K2Config config;
    ReaderFrame frame;
    K2Framer framer;
    bool timeBase = false;
    TimeStamp blockTime;  // B: of the block being assembled
    uint8_t quality = 0;
    bool fix = false;
    uint16_t lastMilliseconds = 0;
    bool lineFailed = false;
    uint8_t pending[512];
    size_t pendingAt = 0, pendingSize = 0;
};

void Post(const Reader& r, uint32_t message) { PostThreadMessage(r.context->deviceThread, message, 0, 0); }

void Request(Reader& r, const uint8_t (&request)[kK2RequestSize]) {
    WriteDeviceSerialLine(r.device->line, request, sizeof request);
}

// The next frame, or false when none was complete within the time limit; a
// frame in progress is kept for the next call.
bool NextFrame(Reader& r) {
    const uint64_t entry = ClockTickCount();
    for (;;) {
        if (r.pendingAt == r.pendingSize) {
            size_t got = 0;
            r.pendingAt = r.pendingSize = 0;
            if (!ReadDeviceSerialLine(r.device->line, r.pending, sizeof r.pending, got)) r.lineFailed = true;
            r.pendingSize = got;
            if (got == 0) {
                if (!ReaderShouldRun(r.frame) || ClockTickCount() - entry >= kFrameTimeLimitMs) return false;
                ClockSleep(kIdleSleepMs);
                if (r.lineFailed) return false;
                continue;
            }
        }
        while (r.pendingAt < r.pendingSize)
            if (K2Take(r.framer, r.pending[r.pendingAt++])) return true;
    }
}

// Every channel of the slot being assembled starts as a gap.
void PrepareSlot(Reader& r) {
    for (uint32_t c = 1; c <= r.config.channels && c <= uint32_t(kK2MaxChannels); ++c) MarkChannelGap(r.frame, c);
}

void TakeData(Reader& r, const uint8_t* payload, size_t size) {
    K2Data data;
    if (!DecodeK2Data(payload, size, data)) return;
    TimeStamp t = K2Time(data.seconds, data.milliseconds);
    r.lastMilliseconds = data.milliseconds;
    ApplyTimeCorrection(t, r.config.timeCorrection);
    if (!r.timeBase && data.channel == 0) {
        r.timeBase = true;
        r.blockTime = t;
        PrepareSlot(r);
        if (t.year < 2000) LogPost(r.context->deviceName + ": Device clock is incorrect!", kLogError);
    }
    // A damaged or short payload loses the frame's samples: its channel's part of the second stays a gap.
    if (!data.samplesGood || !K2PayloadGood(r.framer.frame)) {
        PostBlock(r.context->deviceThread, TM_BAD_BLOCK, r.context->slotIndex->load());
        return;
    }
    if (!r.timeBase) return;
    if (CompareTime(t, r.blockTime) != 0) {
        const TimeStamp closed = r.blockTime;
        StoreBlock(r.frame, closed, r.quality, false);
        PrepareSlot(r);
        if (closed.second == 0 || closed.second == 30) Request(r, kK2Type1Request);
    }
    if (data.channel < r.config.channels) {
        uint8_t* slot = NextBlockSlot(r.frame, static_cast<uint32_t>(data.channel + 1));
        if (slot) {
            r.frame.channelGap[data.channel] = false;
            for (int i = 0; i < kK2Rate && i < r.context->info->samplesPerBlock; ++i)
                PutSample(slot, static_cast<size_t>(i), data.samples[i]);
        }
    }
    r.blockTime = t;
    ReportReceiving(r.frame);
}

void TakeStatus(Reader& r, const uint8_t* payload, size_t size) {
    if (size <= kK2StatusBitsAt) return;
    r.quality = K2StatusQuality(payload[kK2StatusBitsAt]);
    const bool fix = r.quality == kTimeQualitySynchronised;
    if (fix != r.fix) {
        r.fix = fix;
        Post(r, fix ? TM_GPS_FIX_OK : TM_GPS_FIX_LOST);
    }
}

// Keeps the computer clock on the recorder's time: stepped when 0.6 s or more
// off, otherwise moved by 10 ms a time frame.
void TakeTime(Reader& r, const uint8_t* payload, size_t size) {
    if (!r.context->timeSource || size < 4) return;
    TimeStamp target = K2Time(BigEndian32(payload[0], payload[1], payload[2], payload[3]), r.lastMilliseconds);
    AddSeconds(target, 0.7);
    TimeStamp now = ClockNowUtc();
    if (TimeDiff(now, target) >= 0.6) {
        SetComputerClock(target);
        return;
    }
    const int order = CompareTime(now, target);
    if (order < 0) AddSeconds(now, 0.01);
    else if (order > 0) SubtractSeconds(now, 0.01);
    SetComputerClock(now);
}

void K2Reader(ReaderContext& context) {
    Reader r;
    r.context = &context;
    r.device = static_cast<K2Device*>(context.driver);
    r.config = DecodeK2Cnf(context.config);
    StartReaderFrame(r.frame, context);
    StartK2Framer(r.framer);
    Request(r, kK2Type1Request);
    while (ReaderShouldRun(r.frame)) {
        if (!NextFrame(r)) {
            if (!ReaderShouldRun(r.frame)) break;
            if (!r.frame.noData) r.timeBase = false;
            ReportSilence(r.frame);
            ClockSleep(200);
            if (r.lineFailed && ReaderShouldRun(r.frame)) {
                ClockSleep(800);
                r.lineFailed = !ReopenDeviceSerialLine(r.device->line, nullptr);
            }
            continue;
        }
        const std::vector<uint8_t>& f = r.framer.frame;
        if (!K2HeaderGood(f)) {
            PostBlock(context.deviceThread, TM_BAD_BLOCK, context.slotIndex->load());
            continue;
        }
        const uint8_t* payload;
        size_t size;
        if (!K2Payload(f, payload, size)) {
            PostBlock(context.deviceThread, TM_BAD_BLOCK, context.slotIndex->load());
            continue;
        }
        switch (K2FrameType(f)) {
            case kK2DataFrame: TakeData(r, payload, size); break;
            case kK2StatusFrame: TakeStatus(r, payload, size); break;
            case kK2TimeFrame: TakeTime(r, payload, size); break;
            default: break;
        }
    }
}

void StopRequestTimer(K2Device& state) {
    if (state.timer) KillThreadTimer(state.timer);
    state.timer = 0;
}

bool HandleMessage(DeviceThreadState& device, const Message& m, const MessageRecord&, MessageRecord&) {
    K2Device& state = DriverState<K2Device>(device);
    switch (m.message) {
        case TM_TIMER:
            if (m.timerId != state.timer || !device.reader) return false;
            WriteDeviceSerialLine(state.line, kK2Type3Request, sizeof kK2Type3Request);
            return true;
        case TM_STOP:
        case TM_DEPENDENTS_STOPPED:
            StopRequestTimer(state);
            return false;  // the common handling stops the reader
        default: return false;
    }
}

uint16_t FillInfo(const DeviceThreadState& device, DeviceInfo& info) {
    K2Config c = Config(device);
    DescribeSecondBlocks(info, "Kinemetrics Inc.", "K2", kK2Rate, c.channels);
    return static_cast<uint16_t>(std::min<int>(c.channels, kK2MaxChannels));
}

void DecideTimeSource(DeviceThreadState& device) {
    DecideTimeSourceBy(device, Config(device), &K2Config::synchronize, EncodeK2Cnf, kClockAlreadySynchronized,
                       ": Synchronizing system clock.", 2);
}

bool PrepareReader(DeviceThreadState& device, ReaderContext& context) {
    const K2Config c = Config(device);
    K2Device& state = SetUpSerialDevice<K2Device>(device, [&c](SerialPort* port) {
        SetSerialBufferSizes(port, 6144, 100);
        std::string error;
        SetSerialMode(port, "baud=" + c.speed + " parity=n data=8 stop=1", error);
        SerialTimeouts atOnce;
        atOnce.readInterval = kSerialMaxTimeout;
        SetSerialTimeouts(port, atOnce);
    });
    state.timer = SetThreadTimer(kRequestTimerMs);
    context.driver = &state;
    return true;
}

constexpr DeviceDriver MakeDriver() {
    DeviceDriver d = DriverRecord(kK2Type, "Kinemetrics - K2", kK2CnfSize, K2Defaults, K2EditorForm, K2StoreForm);
    UseSerialRecord<K2Config, DecodeK2Cnf, K2DeviceName, K2SettingsLines, PortWording::Ports, K2Device>(d);
    d.fillInfo = FillInfo;
    d.decideTimeSource = DecideTimeSource;
    d.prepareReader = PrepareReader;
    d.reader = K2Reader;
    d.handleMessage = HandleMessage;
    d.joinsTimeSource = false;
    d.servesSyncStatus = true;
    return d;
}

}  // namespace

constinit const DeviceDriver kK2Driver = MakeDriver();

}  // namespace tremora
