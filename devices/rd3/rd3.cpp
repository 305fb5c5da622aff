// The RD3/RD6 has no clock the station can read: a frame is stamped with the
// time it was read, less its time on the line and the fixed 2.103 s by which
// burst mode sends a second after it ended, and the station's time source
// qualifies it. A frame that fails its check is kept as a gap, with the time
// of its arrival all the same.
#include "devices/rd3/rd3.h"

#include "core/eventlog.h"
#include "devices/framework/device_thread.h"
#include "devices/framework/frame_reader.h"
#include "devices/rd3/rd3_format.h"

namespace tremora {
namespace {

constexpr uint32_t kReadTimeoutMs = 1200;
constexpr double kBurstDelaySeconds = 2.103;

Rd3Config Config(const DeviceThreadState& device) { return DecodeRd3Cnf(device.config.data()); }

uint32_t Speed(const Rd3Config& c) { return LineSpeed(c.speed, 9600); }

int Channels(const Rd3Config& c) { return c.channels == 6 ? 6 : 3; }

size_t FrameSize(const Rd3Config& c) { return Rd3FrameSize(Channels(c), c.rate); }

// T: the frame's time on the line.
double LineSeconds(const Rd3Config& c) { return double(FrameSize(c)) * 10.0 / Speed(c); }

void SetUpLine(SerialPort* port, const Rd3Config& c) {
    SetUpBurstLine(port, Speed(c), 2 * FrameSize(c), 30, FrameReadTimeoutMs(kReadTimeoutMs, LineSeconds(c)));
}

void Rd3Reader(ReaderContext& context) {
    const Rd3Config config = DecodeRd3Cnf(context.config);
    const int channels = Channels(config);
    const int base = Rd3ExponentBase(config.outputFormat);
    const size_t size = FrameSize(config);
    const double delay = LineSeconds(config) + kBurstDelaySeconds;
    ReaderFrame frame;
    StartReaderFrame(frame, context);
    SerialFrameReader reader;
    StartSerialFrameReader(reader, frame, *static_cast<DeviceSerialLine*>(context.driver), Rd3Sync(), size);
    reader.setUp = [config](SerialPort* port) { SetUpLine(port, config); };
    auto check = [size](const uint8_t* p) { return Rd3FrameGood(p, size); };
    bool good = false;
    TimeStamp received;
    while (AwaitFrame(reader, check, good, received)) {
        const uint8_t* p = FrameCandidate(reader.finder);
        TimeStamp time = received;
        SubtractSeconds(time, delay);
        ApplyTimeCorrection(time, config.timeCorrection);
        for (int c = 1; good && c <= channels; ++c)
            if (uint8_t* slot = NextBlockSlot(frame, static_cast<uint32_t>(c)))
                for (int k = 0; k < config.rate; ++k) PutSample(slot, size_t(k), Rd3Sample(p, channels, k, c, base));
        StoreBlock(frame, time, StationTimeQuality(*context.sync), !good);
        DropFrame(reader.finder, good);
    }
}

uint16_t FillInfo(const DeviceThreadState& device, DeviceInfo& info) {
    const Rd3Config c = Config(device);
    DescribeSecondBlocks(info, "Nanometrics Inc", c.channels == 6 ? "RD6" : "RD3", c.rate, c.channels);
    return c.channels;
}

bool PrepareReader(DeviceThreadState& device, ReaderContext& context) {
    const Rd3Config c = Config(device);
    // A record written elsewhere may hold what the editor refuses.
    if ((c.channels != 3 && c.channels != 6) || c.rate == 0 || c.rate > kRd3MaxRate) {
        LogPost(device.name + ": " + std::to_string(c.channels) + " channels at " + std::to_string(c.rate) +
                    " hz cannot be read (3 or 6 channels, 1 to " + std::to_string(kRd3MaxRate) + " hz).",
                kLogError);
        return false;
    }
    PrepareSerialDevice(device, context, [c](SerialPort* port) { SetUpLine(port, c); });
    return true;
}

constexpr DeviceDriver MakeDriver() {
    DeviceDriver d = DriverRecord(kRd3Type, "Nanometrics - RD3/RD6", kRd3CnfSize,
                                  Rd3Defaults, Rd3EditorForm, Rd3StoreForm);
    UseSerialRecord<Rd3Config, DecodeRd3Cnf, Rd3DeviceName, Rd3SettingsLines, PortWording::Port>(d);
    d.fillInfo = FillInfo;
    d.prepareReader = PrepareReader;
    d.reader = Rd3Reader;
    return d;
}

}  // namespace

constinit const DeviceDriver kRd3Driver = MakeDriver();

}  // namespace tremora
