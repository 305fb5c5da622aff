// The recorder sends one packet a second in its packet protocol and never
// waits for the station. Its packets say neither their length nor their
// configuration, so a recorder set up differently from device.cnf shows as
// noise or as bad packets, and a converter code that does not match the model
// is the one sign that the wrong model is configured. The packet's stamp is
// the recorder's own clock; with "PC clock for time tagging" the block time
// is worked back from the arrival of the packet instead: the packet went out
// a second after its first sample, plus its time on the line.
#include "devices/gsbu/gsbu.h"

#include <cstdio>
#include <vector>

#include "core/eventlog.h"
#include "core/messages.h"
#include "devices/framework/device_thread.h"
#include "devices/framework/frame_reader.h"
#include "devices/framework/serial_line.h"
#include "devices/gsbu/gsbu_format.h"
#include "platform/clock.h"
#include "timesync/time_source.h"

namespace tremora {
namespace {

constexpr uint32_t kSilencePauseMs = 50;
constexpr uint32_t kReopenPauseMs = 1000;

// Decodes the record afresh on every call, so a flag cleared by DecideTimeSource shows in whatever
// asks later.
GsbuConfig Config(const DeviceThreadState& device) { return DecodeGsbuCnf(device.config.data()); }

uint32_t Speed(const GsbuConfig& c) { return LineSpeed(c.speed, 38400); }

// Serves both the first set-up in PrepareReader and the reader's reopen, so a reopened port gets
// the same settings.
void SetUpLine(SerialPort* port, const GsbuConfig& c, size_t packetLength) {
    SetUpBurstLine(port, Speed(c), 2 * packetLength + 10, 80, 7900);
}

// The state of one reader run; it lives on the stack of GsbuReader, and the context and line it
// points to must outlive that run.
struct Reader {
    const ReaderContext* context = nullptr;
    DeviceSerialLine* line = nullptr;
    GsbuConfig config;
    const GsbuModel* model = nullptr;
    bool crc = false;
    bool gsr24 = false;
    size_t packetLength = 0;
    double lineSeconds = 0;  // D: the packet's time on the line
    ReaderFrame frame;
    GsbuFramer framer;
    // Both start false, so a recorder that has no fix at the start causes no message; the first
    // fix does.
    bool fix = false, previousFix = false;
    // Quality of the last block, reused for a damaged packet when this device is the time source.
    uint8_t quality = 0;
    uint16_t filterDelay = 0;  // of the last good packet
};

void Log(const Reader& r, const std::string& text) { LogPost(r.context->deviceName + ": " + text, kLogWarning); }

// Correction and filter delay, as every block time gets them.
void Correct(const Reader& r, TimeStamp& t, uint16_t filterDelay) {
    ApplyTimeCorrection(t, r.config.timeCorrection);
    // The delay is in milliseconds: 30 moves the time back by 0.030 s. For the other models it
    // plays no part.
    if (r.gsr24 && filterDelay != 0) SubtractSeconds(t, filterDelay / 1000.0);
}

TimeStamp ArrivalTime(const Reader& r, const TimeStamp& received, uint16_t filterDelay) {
    TimeStamp t = received;
    SubtractSeconds(t, r.lineSeconds + 1.0);
    Correct(r, t, filterDelay);
    return t;
}

// True only for GsbuCheck::Ok. The caller must not take samples, stamp or filter delay from the
// packet otherwise.
bool PacketGood(Reader& r, const uint8_t* p) {
    GsbuCheckResult check = CheckGsbuPacket(p, r.packetLength, r.crc, *r.model);
    char text[160];
    switch (check.result) {
        case GsbuCheck::Ok: return true;
        case GsbuCheck::BadChecksum:
            std::snprintf(text, sizeof text, "Checksum NOK (%04X-%04X)", check.computed, check.received);
            Log(r, text);
            break;
        case GsbuCheck::BadConverter:
            std::snprintf(text, sizeof text,
                          "Bad packet: AD converter byte indicates wrong %d-bit resolution for selected instrument "
                          "instead of %d expected",
                          check.indicatedBits, check.expectedBits);
            Log(r, text);
            break;
        default: break;
    }
    return false;
}

void TakePacket(Reader& r) {
    const TimeStamp received = ClockNowUtc();
    const uint8_t* p = GsbuPacket(r.framer);
    const ReaderContext& context = *r.context;
    if (!PacketGood(r, p)) {
        // Nothing in a damaged packet is trusted, its filter delay neither.
        uint8_t quality = context.timeSource ? r.quality : StationTimeQuality(*context.sync);
        StoreBlock(r.frame, ArrivalTime(r, received, r.filterDelay), quality, true);
        r.quality = quality;
    } else {
        if (r.gsr24) r.filterDelay = GsbuFilterDelay(p);
        TimeStamp stamped = GsbuPacketTime(p);
        Correct(r, stamped, r.filterDelay);
        if (context.timeSource) {
            TimeStamp clock = stamped;
            AddSeconds(clock, r.lineSeconds + 1.0);
            SetComputerClock(clock);
        }
        TimeStamp time;
        if (r.config.flags & kGsbuPcClockTagging) {
            time = ArrivalTime(r, received, r.filterDelay);
            r.quality = StationTimeQuality(*context.sync);
        } else {
            time = stamped;
            r.quality = GsbuTimeQuality(GsbuQualityCode(p), r.fix);
        }
        const int channels = r.config.channels == 1 ? 1 : 3;
        const int rate = r.config.rate;
        for (int c = 0; c < channels; ++c) {
            uint8_t* slot = NextBlockSlot(r.frame, static_cast<uint32_t>(c + 1));
            if (!slot) continue;
            for (int i = 0; i < rate && i < context.info->samplesPerBlock; ++i)
                PutSample(slot, static_cast<size_t>(i), GsbuSample(p, channels, i, c, *r.model));
        }
        StoreBlock(r.frame, time, r.quality, false);
    }
    ReportGpsFix(context, r.fix, r.previousFix);
}

void GsbuReader(ReaderContext& context) {
    Reader r;
    r.context = &context;
    r.line = static_cast<DeviceSerialLine*>(context.driver);
    r.config = DecodeGsbuCnf(context.config);
    r.model = FindGsbuModel(r.config.model);
    r.crc = (r.config.flags & kGsbuCrc32) != 0;
    r.gsr24 = r.config.model == "GSR-24";
    r.packetLength = GsbuPacketLength(r.config.channels, r.config.rate, r.crc);
    r.lineSeconds = double(r.packetLength) * 10.0 / Speed(r.config);
    // The device thread set the line up before it started the reader.
    auto setUp = [&r](SerialPort* port) { SetUpLine(port, r.config, r.packetLength); };
    StartReaderFrame(r.frame, context);
    StartGsbuFramer(r.framer, r.packetLength);
    std::vector<uint8_t> bytes(r.packetLength);
    while (ReaderShouldRun(r.frame)) {
        size_t got = 0;
        bool lineOk = ReadDeviceSerialLine(*r.line, bytes.data(), bytes.size(), got);
        if (!ReaderShouldRun(r.frame)) break;
        if (!lineOk) {
            ReportSilence(r.frame);
            ClockSleep(kReopenPauseMs);
            if (ReaderShouldRun(r.frame)) ReopenDeviceSerialLine(*r.line, setUp);
            continue;
        }
        if (got == 0) {
            ReportSilence(r.frame);
            ClockSleep(kSilencePauseMs);
            continue;
        }
        if (size_t total = GsbuAppend(r.framer, bytes.data(), got))
            Log(r, "Buffer overflow, " + std::to_string(total) + " bytes total");
        while (GsbuPacketReady(r.framer)) {
            const bool good = CheckGsbuPacket(GsbuPacket(r.framer), r.packetLength, r.crc, *r.model).result ==
                              GsbuCheck::Ok;
            if (!GsbuKeepPacket(r.framer, good)) continue;
            TakePacket(r);
            GsbuDropPacket(r.framer);
        }
    }
}

uint16_t FillInfo(const DeviceThreadState& device, DeviceInfo& info) {
    GsbuConfig c = Config(device);
    DescribeSecondBlocks(info, "GeoSIG Ltd.", c.model.c_str(), c.rate, c.channels);
    return c.channels == 1 ? 1 : 3;
}

void DecideTimeSource(DeviceThreadState& device) {
    GsbuConfig c = Config(device);
    if (!(c.flags & kGsbuSyncClock)) return;
    if (TryBecomeTimeSource(device, ": System clock already synchronized", ": Synchronizing system clock.", 2)) return;
    c.flags &= ~kGsbuSyncClock;  // the file keeps it
    EncodeGsbuCnf(c, device.config.data());
}

bool PrepareReader(DeviceThreadState& device, ReaderContext& context) {
    const GsbuConfig c = Config(device);
    // Refused here because the reader dereferences the model for every packet.
    if (!FindGsbuModel(c.model)) {
        LogPost(device.name + ": Unknown instrument model '" + c.model + "'.", kLogError);
        return false;
    }
    // The callback holds c by reference, so it must not be kept beyond this call.
    PrepareSerialDevice(device, context, [&c](SerialPort* port) {
        SetUpLine(port, c, GsbuPacketLength(c.channels, c.rate, (c.flags & kGsbuCrc32) != 0));
    });
    return true;
}

constexpr DeviceDriver MakeDriver() {
    DeviceDriver d = DriverRecord(kGsbuType, "GeoSIG AG - GSBU Recorders", kGsbuCnfSize,
                                  GsbuDefaults, GsbuEditorForm, GsbuStoreForm);
    UseSerialRecord<GsbuConfig, DecodeGsbuCnf, GsbuDeviceName, GsbuSettingsLines, PortWording::Ports>(d);
    d.fillInfo = FillInfo;
    d.decideTimeSource = DecideTimeSource;
    d.prepareReader = PrepareReader;
    d.reader = GsbuReader;
    d.quitWhileReading = true;
    d.servesSyncStatus = true;
    return d;
}

}  // namespace

// Built at compile time, so it is ready before any dynamic initialisation that refers to it; what
// MakeDriver assigns must stay a constant expression.
constinit const DeviceDriver kGsbuDriver = MakeDriver();

}  // namespace tremora
