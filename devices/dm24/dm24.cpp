// The digitizer sends its streams as compressed blocks of several seconds
// each, one stream at a time and not in step with each other, so a second of
// all channels is known only once every stream has delivered it: the reader
// queues each stream's seconds and the device thread writes a slot on its
// 250 ms timer whenever every channel has one. Nothing in the line says where
// a frame starts but its "G" and a length a block can have: line noise
// between frames is looked through for the next such start, and only when
// none comes, or what follows it fails its sum, is the reader out of step: it
// then waits for a quiet moment on the line and starts again. Its GPS state
// comes only as text in status blocks.
#include "devices/dm24/dm24.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "core/byteorder.h"
#include "core/eventlog.h"
#include "core/messages.h"
#include "devices/dm24/dm24_format.h"
#include "devices/dm24/dm24_queue.h"
#include "devices/framework/device_thread.h"
#include "devices/framework/frame_reader.h"
#include "devices/framework/serial_line.h"
#include "platform/clock.h"
#include "timesync/time_source.h"
#include "timesync/time_sync_status.h"

namespace tremora {
namespace {

constexpr uint32_t kStopTimeoutMs = 10000;
constexpr uint32_t kSlotTimerMs = 250;
constexpr uint32_t kQuietMs = 70;
constexpr size_t kMostBlockBytes = kDm24BlockHeaderSize + 4 * 255;
// Noise looked through for a frame start: two frames' worth.
constexpr size_t kMostNoiseBytes = 2 * (kDm24FrameHeaderSize + kMostBlockBytes + 2);

struct Dm24Device {
    DeviceSerialLine line;
    Dm24Queue queue;
    DeviceSlotTimer slots;
};

Dm24Config Config(const DeviceThreadState& device) { return DecodeDm24Cnf(device.config.data()); }

// Milliseconds per requested byte of a normal read.
uint32_t ByteTimeoutMs(int rate) {
    // The listed values follow 1000000 / rate + 1000, so a rate of 50 gives 20000 + 1000. The
    // default is what the formula gives for 20. Used as a multiplier, the value grows with the
    // request: at rate 100 the two checksum bytes add 22000 ms.
    switch (rate) {
        case 200: return 6000;
        case 100: return 11000;
        case 50: return 21000;
        case 40: return 26000;
        case 25: return 41000;
        default: return 51000;
    }
}

// The outcome decides the recovery. After kNoFrame and kOutOfStep the position on the line is
// unknown and the reader resynchronises; after the others a whole frame has been consumed, so the
// next read begins at the next frame.
enum FrameCode { kFrameRead = 0, kNoFrame = 1, kOutOfStep = 2, kBadChecksum = 3, kUndecodable = 4 };

struct Reader {
    const ReaderContext* context = nullptr;
    Dm24Device* device = nullptr;
    Dm24Config config;
    SerialTimeouts normal;
    ReaderFrame frame;
    bool fix = false;
    // True at the start because the line may be in the middle of a frame when the reader begins.
    bool resync = true;
    // Set when the read call itself fails, not when it merely comes back short; only then is the
    // line reopened.
    bool lineFailed = false;
    std::vector<uint8_t> block;
};

// Hands an event to the device thread, where HandleMessage does the logging and publishing for bad
// blocks, rate mismatches and failed queueing.
void Post(const Reader& r, uint32_t message) { PostThreadMessage(r.context->deviceThread, message, 0, 0); }

// Reads size bytes with the normal time-outs; false when fewer came.
bool ReadBytes(Reader& r, uint8_t* bytes, size_t size) {
    size_t got = 0;
    if (!ReadDeviceSerialLine(r.device->line, bytes, size, got)) {
        r.lineFailed = true;
        return false;
    }
    return got == size;
}

// Waits until the line has been quiet for 70 ms, so that the next byte read
// is the start of a frame.
void Resynchronise(Reader& r) {
    SerialPort* port = r.device->line.port;
    if (!port) return;
    SerialTimeouts quiet;
    // With these values a one-byte read returns as soon as a byte comes, or empty after 70 ms.
    quiet.readInterval = kSerialMaxTimeout;
    quiet.readTotalMultiplier = kSerialMaxTimeout;
    quiet.readTotalConstant = kQuietMs;
    SetSerialTimeouts(port, quiet);
    PurgeSerial(port, kPurgeInput);
    uint8_t byte;
    // Starts at 1 to enter the loop. Each byte received begins a new wait, and the first empty
    // read ends it.
    size_t got = 1;
    while (got == 1 && ReaderShouldRun(r.frame))
        if (!ReadSerial(port, &byte, 1, got)) break;
    // ReadBytes counts on the normal time-outs, so they are put back however the loop ended.
    SetSerialTimeouts(port, r.normal);
}

FrameCode ReadFrame(Reader& r, Dm24Block& decoded, double& receptionSeconds) {
    if (r.resync) {
        Resynchronise(r);
        r.resync = false;
    }
    uint8_t head[kDm24FrameHeaderSize];
    if (!ReadBytes(r, head, sizeof head)) return kNoFrame;
    size_t noise = 0;
    while (head[0] != 'G' || BigEndian16(head[2], head[3]) > kMostBlockBytes) {
        if (++noise > kMostNoiseBytes) return kOutOfStep;
        std::memmove(head, head + 1, sizeof head - 1);
        if (!ReadBytes(r, head + sizeof head - 1, 1)) return kNoFrame;
    }
    const int64_t begun = ClockNowMicros();
    r.block.resize(BigEndian16(head[2], head[3]));
    if (!ReadBytes(r, r.block.data(), r.block.size())) return kNoFrame;
    uint8_t check[2];
    if (!ReadBytes(r, check, sizeof check)) return kNoFrame;
    receptionSeconds = double(ClockNowMicros() - begun) / 1e6;
    // After noise a sum that fails says the "G" was noise too, not a damaged frame.
    if (Dm24Checksum(head, r.block.data(), r.block.size()) != BigEndian16(check[0], check[1]))
        return noise ? kOutOfStep : kBadChecksum;
    return DecodeDm24Block(r.block.data(), r.block.size(), decoded) ? kFrameRead : kUndecodable;
}

// The fix is carried from one status block to the next, since the new text is judged against the
// previous state. The queue is told every time, but the device thread only when a change is to be
// posted.
void TakeStatus(Reader& r, const Dm24Block& block) {
    Dm24FixChange change = Dm24StatusFix(r.fix, block.text);
    r.fix = change.fix;
    if (change.posted) Post(r, r.fix ? TM_GPS_FIX_OK : TM_GPS_FIX_LOST);
    SetDm24QueueFix(r.device->queue, r.fix);
}

// Keeps the computer clock on the digitizer's time: stepped when 2 s or more
// off, otherwise moved by 10 ms a block.
void SteerClock(const Dm24Block& block, double receptionSeconds) {
    TimeStamp expected = block.time;
    // The expected present time is the block's time plus its length, its reception time and a
    // fixed 1.7 s. For a block of 4 s at 12:00:00 received in 0.5 s that is 12:00:06.2; a clock
    // showing 12:00:06.0 is then set to 12:00:06.01.
    AddSeconds(expected, block.seconds + receptionSeconds + 1.7);
    TimeStamp now = ClockNowUtc();
    if (TimeDiff(now, expected) >= 2.0) {
        SetComputerClock(expected);
        return;
    }
    const int order = CompareTime(now, expected);
    if (order < 0) AddSeconds(now, 0.01);
    else if (order > 0) SubtractSeconds(now, 0.01);
    SetComputerClock(now);
}

void TakeData(Reader& r, const Dm24Block& block, double receptionSeconds) {
    int channel = -1;
    // The stream's tail selects the channel, and the first match wins. Streams that are not
    // configured are dropped without a message.
    for (int c = 0; c < r.config.channels && c < kDm24MaxChannels && channel < 0; ++c)
        if (block.tail == r.config.tails[c]) channel = c;
    if (channel < 0) return;
    // Slots are sized for the configured rate, so a block at another rate is not queued; the
    // device thread answers the message by halting the device.
    if (block.rate != r.config.rate) {
        Post(r, TM_RATE_MISMATCH);
        return;
    }
    if (!QueueDm24Block(r.device->queue, channel, block)) Post(r, TM_QUEUE_ALLOC_FAILED);
    // Steering on the first channel alone moves the clock once per block of that stream instead of
    // once for every channel's block.
    if (r.context->timeSource && r.fix && channel == 0) SteerClock(block, receptionSeconds);
    ReportReceiving(r.frame);
}

void Dm24Reader(ReaderContext& context) {
    Reader r;
    r.context = &context;
    r.device = static_cast<Dm24Device*>(context.driver);
    r.config = DecodeDm24Cnf(context.config);
    r.normal.readInterval = 20;
    r.normal.readTotalMultiplier = ByteTimeoutMs(r.config.rate);
    StartReaderFrame(r.frame, context);
    const std::string mode = "baud=" + r.config.speed + " parity=n data=8 stop=" + (r.config.stopBits == 2 ? "2" : "1");
    // Given to the reopening below, so that a reopened port gets the same mode PrepareReader set.
    auto setUp = [&mode](SerialPort* port) {
        std::string error;
        SetSerialMode(port, mode, error);
    };
    Dm24Block block;
    while (ReaderShouldRun(r.frame)) {
        double reception = 0;
        FrameCode code = ReadFrame(r, block, reception);
        // A read can block for a long time; if the stop came meanwhile, its outcome must not be
        // reported as silence.
        if (!ReaderShouldRun(r.frame)) break;
        switch (code) {
            case kNoFrame:
                // Done while the frame is not yet marked as without data. Seconds queued before
                // the gap are dropped, and forgetting the fix also keeps SteerClock idle until a
                // status block restores it.
                if (!r.frame.noData) {
                    r.fix = false;
                    ClearDm24Queue(r.device->queue);
                }
                ReportSilence(r.frame);
                r.resync = true;
                ClockSleep(200);
                // After a failed read the waits add up to one second before reopening. If that
                // fails too, lineFailed stays set and the next round tries again.
                if (r.lineFailed && ReaderShouldRun(r.frame)) {
                    ClockSleep(800);
                    r.lineFailed = !ReopenDeviceSerialLine(r.device->line, setUp);
                }
                break;
            case kOutOfStep:
                // Unlike silence, lost step leaves the fix as it was.
                if (!r.frame.noData) ClearDm24Queue(r.device->queue);
                ReportSilence(r.frame);
                r.resync = true;
                break;
            case kBadChecksum: {
                // The answer the digitizer has always been given for a damaged frame.
                const uint8_t answer[2] = {2, 0};
                WriteDeviceSerialLine(r.device->line, answer, sizeof answer);
                Post(r, TM_BAD_BLOCK);
                break;
            }
            case kUndecodable: break;
            case kFrameRead:
                // A block with another serial than the configured one is ignored, status and data
                // alike.
                if (block.serial != r.config.serial) break;
                if (block.status) TakeStatus(r, block);
                else TakeData(r, block, reception);
                break;
        }
    }
}

void WriteSlotFromQueues(DeviceThreadState& device, Dm24Device& state) {
    Dm24Item items[kDm24QueueChannels];
    if (!TakeDm24Second(state.queue, items)) return;
    PublishDeviceSeconds(device, state.slots.slot, items, state.queue.channels, [](const Dm24Item& item) {
        return item.fix ? kTimeQualitySynchronised : kTimeQualityNoFix;
    });
}

bool HandleMessage(DeviceThreadState& device, const Message& m, const MessageRecord&, MessageRecord&) {
    Dm24Device& state = DriverState<Dm24Device>(device);
    if (HandleDeviceSlotTimer(device, state.slots, m, [&] { WriteSlotFromQueues(device, state); })) return true;
    switch (m.message) {
        case TM_RATE_MISMATCH:
            PostThreadMessage(device.self, TM_STOP, 0, 0);
            LogPost(device.name + ": Driver/device samplerate mismatch detected. Operation halted!", kLogError);
            return true;
        case TM_QUEUE_ALLOC_FAILED:
            LogPost(device.name + ": Failed to allocate memory. Data has been lost!", kLogError);
            return true;
        default: return false;
    }
}

uint16_t FillInfo(const DeviceThreadState& device, DeviceInfo& info) {
    Dm24Config c = Config(device);
    DescribeSecondBlocks(info, "Guralp Systems Limited", "CMG DM24", c.rate, c.channels);
    return static_cast<uint16_t>(std::min<int>(c.channels, kDm24MaxChannels));
}

void DecideTimeSource(DeviceThreadState& device) {
    DecideTimeSourceBy(device, Config(device), &Dm24Config::synchronize, EncodeDm24Cnf, kClockAlreadySynchronized,
                       ": Synchronizing system clock.", kSyncCommError);
}

bool PrepareReader(DeviceThreadState& device, ReaderContext& context) {
    const Dm24Config c = Config(device);
    const std::string mode = "baud=" + c.speed + " parity=n data=8 stop=" + (c.stopBits == 2 ? "2" : "1");
    Dm24Device& state = SetUpSerialDevice<Dm24Device>(device, [&mode](SerialPort* port) {
        std::string error;
        SetSerialMode(port, mode, error);
    });
    StartDm24Queue(state.queue, c.channels, c.rate);
    StartDeviceSlotTimer(state.slots, kSlotTimerMs);
    context.driver = &state;
    return true;
}

constexpr DeviceDriver MakeDriver() {
    DeviceDriver d = DriverRecord(kDm24Type, "Guralp Systems - CMG-DM24", kDm24CnfSize,
                                  Dm24Defaults, Dm24EditorForm, Dm24StoreForm);
    UseSerialRecord<Dm24Config, DecodeDm24Cnf, Dm24DeviceName, Dm24SettingsLines, PortWording::Ports, Dm24Device>(d);
    d.fillInfo = FillInfo;
    d.decideTimeSource = DecideTimeSource;
    d.prepareReader = PrepareReader;
    d.reader = Dm24Reader;
    d.handleMessage = HandleMessage;
    d.stopTimeoutMs = kStopTimeoutMs;
    d.joinsTimeSource = false;
    d.servesSyncStatus = true;
    d.directSyncStatus = true;
    d.missingConfigHalts = true;
    return d;
}

}  // namespace

// constinit has the table built at compile time, so it is complete before any dynamic initialiser
// runs.
constinit const DeviceDriver kDm24Driver = MakeDriver();

}  // namespace tremora
