// The EDM006 talks without being asked and has neither clock nor checksum:
// its packet is stamped with the time it was read, less the fixed 1.4 s it
// takes to leave the digitizer, and the station's time source qualifies it.
// The packet's layout leaves room for one or three channels only.
#include "devices/edm006/edm006.h"

#include "core/eventlog.h"
#include "devices/edm006/edm006_format.h"
#include "devices/framework/device_thread.h"
#include "devices/framework/frame_reader.h"

namespace tremora {
namespace {

Edm006Config Config(const DeviceThreadState& device) { return DecodeEdm006Cnf(device.config.data()); }

// Used by both PrepareReader and the reader, so the line gets the same settings from either; 3 *
// 768 makes 2304 bytes, three packets.
void SetUpLine(SerialPort* port) { SetUpBurstLine(port, 19200, 3 * kEdm006PacketSize, 30, 1200); }

// Turns each candidate packet into one block: AwaitFrame delivers it with a verdict, the samples
// are unpacked, the block is stored and the frame is dropped, until AwaitFrame returns false.
void Edm006Reader(ReaderContext& context) {
    const Edm006Config config = DecodeEdm006Cnf(context.config);
    const int channels = config.channels == 1 ? 1 : 3;
    const int rate = Edm006SampleRate(config);
    ReaderFrame frame;
    StartReaderFrame(frame, context);
    SerialFrameReader reader;
    StartSerialFrameReader(reader, frame, *static_cast<DeviceSerialLine*>(context.driver), Edm006Sync(),
                           kEdm006PacketSize);
    reader.setUp = SetUpLine;
    bool good = false;
    TimeStamp received;
    while (AwaitFrame(reader, Edm006PacketGood, good, received)) {
        const uint8_t* packet = FrameCandidate(reader.finder);
        // A packet received at 12:00:10.0 becomes 12:00:08.6 before the configured correction is
        // applied.
        TimeStamp time = received;
        SubtractSeconds(time, kEdm006DelaySeconds);
        ApplyTimeCorrection(time, config.timeCorrection);
        // A bad packet puts no samples, yet StoreBlock below still runs with its last argument
        // true, so the packet is not passed over in silence. A null slot skips just that channel.
        for (int c = 1; good && c <= channels; ++c)
            if (uint8_t* slot = NextBlockSlot(frame, static_cast<uint32_t>(c)))
                for (int k = 0; k < rate; ++k) PutSample(slot, size_t(k), Edm006Sample(packet, channels, k, c));
        StoreBlock(frame, time, StationTimeQuality(*context.sync), !good);
        // This comes last because the samples are read from the finder's candidate until here.
        DropFrame(reader.finder, good);
    }
}

uint16_t FillInfo(const DeviceThreadState& device, DeviceInfo& info) {
    const Edm006Config c = Config(device);
    const int rate = Edm006SampleRate(c);
    DescribeSecondBlocks(info, "Earth Data Ltd", "EDM006", rate, c.channels);
    return c.channels;
}

bool PrepareReader(DeviceThreadState& device, ReaderContext& context) {
    const Edm006Config c = Config(device);
    // The reader and Edm006SampleRate would treat a count of 2 as 3, so such a record is stopped
    // here, before the line is prepared.
    if (c.channels != 1 && c.channels != 3) {
        LogPost(device.name + ": " + std::to_string(c.channels) + " channels cannot be read (1 or 3).", kLogError);
        return false;
    }
    PrepareSerialDevice(device, context, SetUpLine);
    return true;
}

constexpr DeviceDriver MakeDriver() {
    DeviceDriver d = DriverRecord(kEdm006Type, "Earth Data Ltd - EDM006", kEdm006CnfSize,
                                  Edm006Defaults, Edm006EditorForm, Edm006StoreForm);
    UseSerialRecord<Edm006Config, DecodeEdm006Cnf, Edm006DeviceName, Edm006SettingsLines, PortWording::Port>(d);
    d.fillInfo = FillInfo;
    d.prepareReader = PrepareReader;
    d.reader = Edm006Reader;
    return d;
}

}  // namespace

// With constinit the entry is built at compile time and is ready before any run-time
// initialisation; MakeDriver must stay constexpr for that.
constinit const DeviceDriver kEdm006Driver = MakeDriver();

}  // namespace tremora
