// The HRD24 sends compressed packets of one channel each, as many as the
// compression needs, so a packet holds no fixed stretch of time: the reader
// queues each channel's samples and the device thread takes one second of
// every channel on a 980 ms timer, a little faster than the data come, so
// that a backlog drains by itself. Sequence numbers tell a lost packet; then
// every queue starts afresh, and the next block of each channel is marked.
// The blocks' quality is the digitizer's own GPS fix; the HRD24 is never the
// station's time source. A bad packet only loses its samples: no gap block.
#include "devices/hrd24/hrd24.h"

#include <cmath>

#include "core/eventlog.h"
#include "core/messages.h"
#include "devices/framework/device_thread.h"
#include "devices/framework/frame_reader.h"
#include "devices/hrd24/hrd24_fifo.h"
#include "devices/hrd24/hrd24_format.h"
#include "platform/clock.h"

namespace tremora {
namespace {

constexpr uint32_t kBlockTimerMs = 980;
constexpr uint32_t kReadTimeoutMs = 6000;

struct Hrd24Device {
    DeviceSerialLine line;
    Hrd24Fifo fifo;
    DeviceSlotTimer slots;
    bool fix = false;
};

Hrd24Config Config(const DeviceThreadState& device) { return DecodeHrd24Cnf(device.config.data()); }

uint32_t Speed(const Hrd24Config& c) { return LineSpeed(c.speed, 19200); }

int Bundles(const Hrd24Config& c) { return c.bundles == 0 ? 1 : c.bundles; }

void SetUpLine(SerialPort* port, const Hrd24Config& c) {
    SetUpBurstLine(port, Speed(c), 2 * Hrd24PacketSize(Bundles(c)), 20, kReadTimeoutMs);
}

struct Reader {
    const ReaderContext* context = nullptr;
    Hrd24Device* device = nullptr;
    Hrd24Config config;
    int bundles = 0;
    ReaderFrame frame;
    SerialFrameReader serial;
    bool reportedFix = false;
    std::vector<int32_t> samples;
};

void Post(const Reader& r, uint32_t message) { PostThreadMessage(r.context->deviceThread, message, 0, 0); }

// The queues start afresh after a loss; the next packets are taken whatever their sequence.
void StartAfresh(Reader& r) {
    ReportSilence(r.frame);
    ResetHrd24Fifo(r.device->fifo);
}

void TakeData(Reader& r, const uint8_t* p) {
    // Corrected in whole microseconds: the packet's tenths of milliseconds
    // would otherwise lose a millisecond to floating point.
    const int64_t corrected = Hrd24PacketMicros(p) + std::llround(r.config.timeCorrection * 1e6);
    const TimeStamp time = MicrosToTimeStamp((corrected + 500) / 1000 * 1000);
    const int channel = Hrd24Channel(p);
    if (channel >= r.config.channels) return;
    Hrd24Samples(p, r.bundles, r.samples);
    switch (PutHrd24Samples(r.device->fifo, channel, time, Hrd24Sequence(p), r.samples)) {
        case Hrd24Put::Stored: ReportReceiving(r.frame); break;
        case Hrd24Put::NoRoom:
            StartAfresh(r);
            LogPost(r.context->deviceName + ": Buffer owerflow error. Resetting...", kLogError);
            break;
        case Hrd24Put::SequenceBreak: StartAfresh(r); break;
    }
}

void TakePacket(Reader& r, const uint8_t* p, bool good) {
    if (!good) {
        Post(r, TM_BAD_BLOCK);
        return;
    }
    switch (Hrd24PacketType(p)) {
        case kHrd24DataPacket: TakeData(r, p); break;
        case kHrd24StatusPacket: {
            const Hrd24Gps gps = Hrd24GpsState(p, r.bundles);
            if (gps == Hrd24Gps::Unknown || (gps == Hrd24Gps::Fix) == r.reportedFix) break;
            r.reportedFix = gps == Hrd24Gps::Fix;
            Post(r, r.reportedFix ? TM_GPS_FIX_OK : TM_GPS_FIX_LOST);
            break;
        }
        case kHrd24FillerPacket:
            LogPost(r.context->deviceName + ": Received a filler packet. Please disable radio mode on digitizer.",
                    kLogWarning);
            break;
        default: break;
    }
}

void Hrd24Reader(ReaderContext& context) {
    Reader r;
    r.context = &context;
    r.device = static_cast<Hrd24Device*>(context.driver);
    r.config = DecodeHrd24Cnf(context.config);
    r.bundles = Bundles(r.config);
    const size_t size = Hrd24PacketSize(r.bundles);
    StartReaderFrame(r.frame, context);
    StartSerialFrameReader(r.serial, r.frame, r.device->line, Hrd24Sync(), size);
    const Hrd24Config config = r.config;
    r.serial.setUp = [config](SerialPort* port) { SetUpLine(port, config); };
    Hrd24Fifo* fifo = &r.device->fifo;
    r.serial.onShortRead = [fifo] { ResetHrd24Fifo(*fifo); };
    auto check = [size](const uint8_t* p) { return Hrd24PacketGood(p, size); };
    bool good = false;
    TimeStamp received;
    while (AwaitFrame(r.serial, check, good, received)) {
        TakePacket(r, FrameCandidate(r.serial.finder), good);
        DropFrame(r.serial.finder, good);
    }
}

// At most one second of every channel per tick, once every channel has one.
void AssembleBlock(DeviceThreadState& device, Hrd24Device& state) {
    Hrd24Second seconds[kHrd24FifoChannels];
    if (!TakeHrd24Seconds(state.fifo, seconds)) return;
    const uint8_t quality = state.fix ? kTimeQualitySynchronised : kTimeQualityNoFix;
    PublishDeviceSeconds(device, state.slots.slot, seconds, state.fifo.channels,
                         [quality](const Hrd24Second&) { return quality; });
}

bool HandleMessage(DeviceThreadState& device, const Message& m, const MessageRecord&, MessageRecord&) {
    Hrd24Device& state = DriverState<Hrd24Device>(device);
    if (HandleDeviceSlotTimer(device, state.slots, m, [&] { AssembleBlock(device, state); })) return true;
    switch (m.message) {
        case TM_GPS_FIX_LOST:
            state.fix = false;
            LogPost(device.name + ": Satellite fix lost.", kLogWarning);
            return true;
        case TM_GPS_FIX_OK:
            state.fix = true;
            LogPost(device.name + ": Satellite fix OK.", kLogInformation);
            return true;
        default: return false;
    }
}

uint16_t FillInfo(const DeviceThreadState& device, DeviceInfo& info) {
    const Hrd24Config c = Config(device);
    DescribeSecondBlocks(info, "Nanometrics Inc", "HRD24", c.rate, c.channels);
    return static_cast<uint16_t>(std::min<int>(c.channels, kHrd24FifoChannels));
}

bool PrepareReader(DeviceThreadState& device, ReaderContext& context) {
    const Hrd24Config c = Config(device);
    if (c.channels < 1 || c.channels > kHrd24FifoChannels || c.rate == 0) {
        LogPost(device.name + ": " + std::to_string(c.channels) + " channels at " + std::to_string(c.rate) +
                    " hz cannot be read (1 to 6 channels).",
                kLogError);
        return false;
    }
    Hrd24Device& state = SetUpSerialDevice<Hrd24Device>(device, [c](SerialPort* port) { SetUpLine(port, c); });
    // The queues live across a stop and a start, unless the configuration changed their size.
    if (state.fifo.capacity != Hrd24FifoCapacity(Bundles(c), c.rate) || state.fifo.channels != c.channels ||
        state.fifo.rate != c.rate)
        StartHrd24Fifo(state.fifo, c.channels, c.rate, Bundles(c));
    StartDeviceSlotTimer(state.slots, kBlockTimerMs);
    context.driver = &state;
    return true;
}

constexpr DeviceDriver MakeDriver() {
    DeviceDriver d = DriverRecord(kHrd24Type, "Nanometrics - HRD24", kHrd24CnfSize,
                                  Hrd24Defaults, Hrd24EditorForm, Hrd24StoreForm);
    UseSerialRecord<Hrd24Config, DecodeHrd24Cnf, Hrd24DeviceName, Hrd24SettingsLines, PortWording::Ports,
                    Hrd24Device>(d);
    d.fillInfo = FillInfo;
    d.prepareReader = PrepareReader;
    d.reader = Hrd24Reader;
    d.handleMessage = HandleMessage;
    d.joinsTimeSource = false;
    return d;
}

}  // namespace

constinit const DeviceDriver kHrd24Driver = MakeDriver();

}  // namespace tremora
