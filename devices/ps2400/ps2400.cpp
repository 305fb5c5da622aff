// The PS2400 talks without being asked. A GPS-equipped digitizer dates a
// packet by the $GPRMC sentence it carries, but only when its two markers
// agree; otherwise, and when the user asks for it (models without GPS), the
// packet is stamped with the time it was read, less its time on the line and
// the second it waits before it is sent. A damaged packet is a gap that keeps
// the time and quality of the block before it, since nothing in it can be
// trusted. As the time source it sets the computer clock from every dated
// packet, without a threshold.
#include "devices/ps2400/ps2400.h"

#include "core/eventlog.h"
#include "core/messages.h"
#include "devices/framework/device_thread.h"
#include "devices/framework/frame_reader.h"
#include "devices/ps2400/ps2400_format.h"
#include "platform/clock.h"
#include "timesync/time_source.h"
#include "timesync/time_sync_status.h"

namespace tremora {
namespace {

constexpr uint32_t kReadTimeoutMs = 1200;

Ps2400Config Config(const DeviceThreadState& device) { return DecodePs2400Cnf(device.config.data()); }

uint32_t Speed(const Ps2400Config& c) { return LineSpeed(c.speed, 19200); }

int BytesPerSample(const Ps2400Config& c) { return c.bytesPerSample == 4 ? 4 : 3; }

size_t PacketSize(const Ps2400Config& c) { return Ps2400PacketSize(c.rate, BytesPerSample(c)); }

// T: the packet's time on the line.
double LineSeconds(const Ps2400Config& c) { return double(PacketSize(c)) * 10.0 / Speed(c); }

void SetUpLine(SerialPort* port, const Ps2400Config& c) {
    SetUpBurstLine(port, Speed(c), 2 * PacketSize(c), 30, FrameReadTimeoutMs(kReadTimeoutMs, LineSeconds(c)));
}

struct Reader {
    const ReaderContext* context = nullptr;
    Ps2400Config config;
    size_t size = 0;
    double lineSeconds = 0;
    ReaderFrame frame;
    SerialFrameReader serial;
    TimeStamp lastTime;  // of the block before
    uint8_t lastQuality = 0;
    bool reportedFix = false;
};

uint8_t ClockQuality(const Reader& r, bool dated) {
    if (TimeSourceThread() == 0) return kTimeQualityNoSource;
    if (r.context->timeSource) return dated ? kTimeQualitySynchronised : kTimeQualityNoFix;
    return StationTimeQuality(*r.context->sync);
}

void TakePacket(Reader& r, const uint8_t* p, bool good, TimeStamp received) {
    const ReaderContext& context = *r.context;
    if (!good) {
        StoreBlock(r.frame, r.lastTime, r.lastQuality, true);
        return;
    }
    TimeStamp gpsTime;
    const bool dated = Ps2400GpsState(p, gpsTime) == Ps2400Gps::Dating;
    if (context.timeSource && dated) {
        TimeStamp clock = gpsTime;
        AddSeconds(clock, r.lineSeconds + 1.0);
        ApplyTimeCorrection(clock, r.config.timeCorrection);
        // The arrival is read again on the clock just set: the old reading
        // is off by the step.
        if (SetComputerClock(clock)) received = ClockNowUtc();
    }
    TimeStamp time;
    uint8_t quality;
    if (!r.config.useSystemClock && dated) {
        time = gpsTime;
        quality = kTimeQualitySynchronised;
    } else {
        time = received;
        SubtractSeconds(time, r.lineSeconds + 1.0);
        ApplyTimeCorrection(time, r.config.timeCorrection);
        quality = ClockQuality(r, dated);
    }
    const int bytes = BytesPerSample(r.config);
    for (int c = 1; c <= 3; ++c)
        if (uint8_t* slot = NextBlockSlot(r.frame, static_cast<uint32_t>(c)))
            for (int k = 0; k < r.config.rate; ++k) PutSample(slot, size_t(k), Ps2400Sample(p, bytes, k, c));
    StoreBlock(r.frame, time, quality, false);
    r.lastTime = time;
    r.lastQuality = quality;
    if (dated != r.reportedFix) {
        r.reportedFix = dated;
        PostThreadMessage(context.deviceThread, dated ? TM_GPS_FIX_OK : TM_GPS_FIX_LOST, 0, 0);
    }
}

void Ps2400Reader(ReaderContext& context) {
    Reader r;
    r.context = &context;
    r.config = DecodePs2400Cnf(context.config);
    r.size = PacketSize(r.config);
    r.lineSeconds = LineSeconds(r.config);
    StartReaderFrame(r.frame, context);
    StartSerialFrameReader(r.serial, r.frame, *static_cast<DeviceSerialLine*>(context.driver), Ps2400Sync(), r.size);
    const Ps2400Config config = r.config;
    r.serial.setUp = [config](SerialPort* port) { SetUpLine(port, config); };
    const size_t size = r.size;
    auto check = [size](const uint8_t* p) { return Ps2400PacketGood(p, size); };
    bool good = false;
    TimeStamp received;
    while (AwaitFrame(r.serial, check, good, received)) {
        TakePacket(r, FrameCandidate(r.serial.finder), good, received);
        DropFrame(r.serial.finder, good);
    }
}

uint16_t FillInfo(const DeviceThreadState& device, DeviceInfo& info) {
    const Ps2400Config c = Config(device);
    DescribeSecondBlocks(info, "Earth Data Ltd", "PS2400", c.rate, 3);
    return 3;
}

void DecideTimeSource(DeviceThreadState& device) {
    DecideTimeSourceBy(device, Config(device), &Ps2400Config::syncClock, EncodePs2400Cnf, kClockAlreadySynchronized,
                       ": synchronizing system clock.", kSyncNoFix);
}

bool PrepareReader(DeviceThreadState& device, ReaderContext& context) {
    const Ps2400Config c = Config(device);
    PrepareSerialDevice(device, context, [c](SerialPort* port) { SetUpLine(port, c); });
    return true;
}

// The fix reports set the SyncStatus outright, and the subscribers hear of it
// also when the device is not the time source.
void ReportFix(DeviceThreadState& device, bool fix) {
    device.ownSyncStatus = fix ? kSyncFixOk : kSyncNoFix;
    device.fix = fix;
    if (device.timeSource) AnnounceSyncStatus(device);
    else PublishSyncStatus(device.subscribers, device.ownSyncStatus);
    if (fix) LogPost(device.name + ": Satellite fix OK.", kLogInformation);
    else LogPost(device.name + ": Satellite fix lost, using system clock for time tagging.", kLogWarning);
}

bool HandleMessage(DeviceThreadState& device, const Message& m, const MessageRecord&, MessageRecord&) {
    switch (m.message) {
        case TM_GPS_FIX_LOST: ReportFix(device, false); return true;
        case TM_GPS_FIX_OK: ReportFix(device, true); return true;
        default: return false;
    }
}

constexpr DeviceDriver MakeDriver() {
    DeviceDriver d = DriverRecord(kPs2400Type, "Earth Data Ltd - PS2400", kPs2400CnfSize,
                                  Ps2400Defaults, Ps2400EditorForm, Ps2400StoreForm);
    UseSerialRecord<Ps2400Config, DecodePs2400Cnf, Ps2400DeviceName, Ps2400SettingsLines, PortWording::Ports>(d);
    d.fillInfo = FillInfo;
    d.decideTimeSource = DecideTimeSource;
    d.prepareReader = PrepareReader;
    d.reader = Ps2400Reader;
    d.handleMessage = HandleMessage;
    d.servesSyncStatus = true;
    d.initialOwnSyncStatus = kSyncNoFix;
    d.commChangesSyncStatus = false;
    return d;
}

}  // namespace

constinit const DeviceDriver kPs2400Driver = MakeDriver();

}  // namespace tremora
