// The digitizer sends a packet a second only after it was told to start, and
// stops on a command; a digitizer that was reset or lost power falls silent
// until it is started again, so every silence is answered by a new stream
// start. The packets have no checksum and no sequence number: a packet start
// found only after hunting through other bytes means bytes were lost (except
// once right after a start, when the stream may begin mid-packet). Firmware
// that sends date and time marks whether the digitizer's clock follows its
// GPS; the station keeps calling it synchronised for ten minutes after the
// flag goes, since the flag drops during short GPS outages.
#include "devices/sadc/sadc.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "core/eventlog.h"
#include "core/messages.h"
#include "core/settings.h"
#include "devices/framework/device_thread.h"
#include "devices/framework/frame_reader.h"
#include "devices/framework/serial_line.h"
#include "devices/sadc/sadc_format.h"
#include "platform/clock.h"
#include "timesync/time_source.h"
#include "timesync/time_sync_status.h"

namespace tremora {
namespace {

// Waited before each half of the start command, so a stream start takes at least 100 ms.
constexpr uint32_t kCommandPauseMs = 50;
constexpr uint32_t kReopenPauseMs = 1000;
constexpr int kRevisionAttempts = 6;
constexpr double kSyncHoldSeconds = 600;

// Kept per device between the driver's calls: Open and the reader use the same line, and SetUp
// leaves its verdict in capacityOk for PrepareReader.
struct SadcState {
    DeviceSerialLine line;
    bool capacityOk = true;
};

SadcConfig Config(const DeviceThreadState& device) { return DecodeSadcCnf(device.config.data()); }

// Used to work out a packet's time on the line. Any text other than "14400" counts as 38400, while
// SetUpLine passes the text itself to the port.
uint32_t Baud(const SadcConfig& c) { return c.baud == "14400" ? 14400 : 38400; }

void Command(DeviceSerialLine& line, const SadcCommand& command) {
    WriteDeviceSerialLine(line, command.bytes, sizeof command.bytes);
}

void StreamStart(DeviceSerialLine& line, const SadcConfig& c) {
    ClockSleep(kCommandPauseMs);
    Command(line, SadcStartFirstPart());
    ClockSleep(kCommandPauseMs);
    Command(line, SadcStartSecondPart(c.channels, c.rate, c.upTo200 != 0));
}

// The time-outs of the revision query, and of the reader.
void QueryTimeouts(SerialPort* port) {
    SerialTimeouts t;
    // Limits the wait for an answer, so that a silent digitizer ends an attempt instead of
    // blocking it.
    t.readTotalConstant = 200;
    t.writeTotalConstant = 200;
    SetSerialTimeouts(port, t);
}
void ReaderTimeouts(SerialPort* port) {
    SerialTimeouts t;
    // A read ends after a 30 ms gap between bytes or after 1.2 seconds in all. The total spans the
    // one-second wait for the next packet, and the gap ends a packet that was cut off.
    t.readInterval = 30;
    t.readTotalConstant = 1200;
    SetSerialTimeouts(port, t);
}

void SetUpLine(SerialPort* port, const SadcConfig& c) {
    SetSerialBufferSizes(port, 6600, 0);
    std::string error;
    SetSerialMode(port, "baud=" + c.baud + " parity=N data=8 stop=1", error);
}

// Sets short time-outs, asks up to six times and then puts the earlier time-outs back, whether or
// not an answer was understood. The revision is meaningful only when the result is true.
bool QueryRevision(DeviceSerialLine& line, uint16_t& revision) {
    SerialTimeouts saved;
    SetUpDeviceSerialLine(line, [&saved](SerialPort* port) {
        saved = GetSerialTimeouts(port);
        QueryTimeouts(port);
    });
    bool found = false;
    for (int attempt = 0; attempt < kRevisionAttempts && !found; ++attempt) {
        // Drops leftover stream bytes and late answers to an earlier attempt, which would
        // otherwise be parsed as part of this answer.
        SetUpDeviceSerialLine(line, [](SerialPort* port) { PurgeSerial(port, kPurgeInput); });
        Command(line, SadcQueryRevisionCommand());
        char answer[30];
        size_t got = 0;
        if (ReadDeviceSerialLine(line, answer, sizeof answer, got) && got > 0)
            found = ParseSadcRevision(std::string(answer, got), revision);
    }
    SetUpDeviceSerialLine(line, [&saved](SerialPort* port) { SetSerialTimeouts(port, saved); });
    return found;
}

// Clean is a whole packet whose first byte was the start byte, Resynchronised a whole packet found
// after skipping other bytes. Short means a read timed out before the packet was complete, and
// LineFailed that the read itself failed.
enum class PacketRead { Clean, Resynchronised, Short, LineFailed };

PacketRead ReadPacket(DeviceSerialLine& line, SadcFramer& framer, std::vector<uint8_t>& bytes,
                      std::vector<uint8_t>& packet, TimeStamp& received) {
    while (!SadcPacketReady(framer)) {
        const size_t want = SadcBytesWanted(framer);
        bytes.resize(want);
        size_t got = 0;
        const bool failed = !ReadDeviceSerialLine(line, bytes.data(), want, got);
        if (failed) got = 0;
        SadcAppend(framer, bytes.data(), got, ClockNowUtc());
        if (failed || got < want) {
            if (SadcFramerPause(framer)) break;
            return failed ? PacketRead::LineFailed : PacketRead::Short;
        }
    }
    std::copy(SadcPacket(framer), SadcPacket(framer) + packet.size(), packet.begin());
    received = framer.received;
    const bool hunted = framer.hunted;
    SadcDropPacket(framer);
    return hunted ? PacketRead::Resynchronised : PacketRead::Clean;
}

struct Reader {
    const ReaderContext* context = nullptr;
    DeviceSerialLine* line = nullptr;
    SadcConfig config;
    double lineSeconds = 0;  // the packet's time on the line
    ReaderFrame frame;
    SadcFramer framer;
    std::vector<uint8_t> bytes;  // of one read
    bool resyncAllowed = true;
    bool synced = false, dateSeen = false, reportedFix = false;
    TimeStamp reference;
};

// The digitizer's clock and its GPS flag, as the packets report them over time.
void FollowDigitizerClock(Reader& r, const SadcPacketTime& d, const TimeStamp& received) {
    // Without date and time in the packets there is no GPS flag to follow, so the clock never
    // counts as synchronised.
    if (!r.config.dateAndTime) {
        r.synced = false;
        return;
    }
    // Month 0 means that the packet carries no date yet. Until a real date has come, the GPS flag
    // is not considered.
    if (!r.dateSeen && d.time.month != 0) r.dateSeen = true;
    if (!r.dateSeen) {
        r.synced = false;
    } else if (!r.synced) {
        r.synced = d.gps;
        r.reference = received;
    } else if (!d.gps && TimeDiff(received, r.reference) >= kSyncHoldSeconds) {
        r.synced = false;
    }
}

void TakePacket(Reader& r, const std::vector<uint8_t>& packet, const TimeStamp& received) {
    const ReaderContext& context = *r.context;
    const SadcConfig& c = r.config;
    SadcPacketTime d;
    if (c.dateAndTime) d = DecodeSadcPacketTime(packet.data());
    FollowDigitizerClock(r, d, received);

    const bool digitizerTime = c.dateAndTime && !c.systemClock && d.time.month != 0;
    TimeStamp time = digitizerTime ? d.time : received;
    if (!digitizerTime) SubtractSeconds(time, r.lineSeconds + 1.0);
    ApplyTimeCorrection(time, c.timeCorrection);
    if (c.dateAndTime && c.syncClock && r.synced) {
        TimeStamp clock = d.time;
        AddSeconds(clock, r.lineSeconds + 1.0);
        SetComputerClock(clock);
    }
    uint8_t quality;
    if (digitizerTime) quality = r.synced ? kTimeQualitySynchronised : kTimeQualityNoFix;
    else if (TimeSourceThread() == 0) quality = kTimeQualityNoSource;
    else if (c.syncClock) quality = r.synced ? kTimeQualitySynchronised : kTimeQualityNoFix;
    else quality = StationTimeQuality(*context.sync);

    std::vector<int32_t> samples(c.rate);
    for (unsigned channel = 0; channel < c.channels; ++channel) {
        uint8_t* slot = NextBlockSlot(r.frame, channel + 1);
        if (!slot) continue;
        DecodeSadcChannel(packet.data(), packet.size(), channel, c.bits, c.rate, samples.data());
        for (unsigned i = 0; i < c.rate && i < context.info->samplesPerBlock; ++i) PutSample(slot, i, samples[i]);
    }
    ReportReceiving(r.frame);
    StoreBlock(r.frame, time, quality, false);
    ReportGpsFix(context, r.synced, r.reportedFix);
}

void SadcReader(ReaderContext& context) {
    Reader r;
    r.context = &context;
    r.line = static_cast<DeviceSerialLine*>(context.driver);
    r.config = DecodeSadcCnf(context.config);
    const SadcConfig& c = r.config;
    std::vector<uint8_t> packet(SadcPacketLength(c.channels, c.rate, c.bits, c.dateAndTime != 0));
    r.lineSeconds = double(packet.size()) * 10.0 / Baud(c);
    StartSadcFramer(r.framer, c.channels, c.rate, c.bits, c.dateAndTime != 0);
    r.bytes.reserve(2 * packet.size());
    StartReaderFrame(r.frame, context);
    // Only lost bytes make a discontinuity, not a start or a silence.
    r.frame.onlyLossIsDiscontinuity = true;
    StreamStart(*r.line, c);
    SetUpDeviceSerialLine(*r.line, [](SerialPort* port) { PurgeSerial(port, kPurgeInput); });
    while (ReaderShouldRun(r.frame)) {
        TimeStamp received;
        PacketRead result = ReadPacket(*r.line, r.framer, r.bytes, packet, received);
        if (!ReaderShouldRun(r.frame)) break;
        if (result == PacketRead::Resynchronised && r.resyncAllowed) {
            r.resyncAllowed = false;
            result = PacketRead::Clean;
        }
        if (result == PacketRead::LineFailed) {
            ReportSilence(r.frame);
            ClockSleep(kReopenPauseMs);
            if (ReaderShouldRun(r.frame))
                ReopenDeviceSerialLine(*r.line, [&c](SerialPort* port) {
                    SetUpLine(port, c);
                    ReaderTimeouts(port);
                });
            continue;
        }
        if (result == PacketRead::Short) {
            if (!r.frame.noData) {
                ReportSilence(r.frame);
                r.synced = r.dateSeen = false;
                StreamStart(*r.line, c);
            }
            continue;
        }
        if (result == PacketRead::Resynchronised) r.frame.dataLost = true;
        TakePacket(r, packet, received);
    }
}

void SetUp(DeviceThreadState& device) {
    const SadcConfig c = Config(device);
    SadcState& state = DriverState<SadcState>(device);
    // Checked once here; PrepareReader then refuses to start a reader for a line that cannot carry
    // the data.
    state.capacityOk = SadcCapacityNeed(c.channels, c.rate) <= SadcLineCapacity(c.baud);
    if (!state.capacityOk)
        LogPost(device.name +
                    ": Samplerate to high for current baudrate. Reduce samplerate or number of channels. Operation halted!",
                kLogError);
}

uint16_t FillInfo(const DeviceThreadState& device, DeviceInfo& info) {
    const SadcConfig c = Config(device);
    DescribeSecondBlocks(info, "Vantrel", "SADC", c.rate, c.channels);
    return c.channels;
}

void DecideTimeSource(DeviceThreadState& device) {
    DecideTimeSourceBy(device, Config(device), &SadcConfig::syncClock, EncodeSadcCnf, kClockAlreadySynchronized,
                       ": Synchronizing system clock.", 1);
}

// Opens the port, stops the digitizer's stream and asks for its firmware.
bool Open(DeviceThreadState& device) {
    const SadcConfig c = Config(device);
    DeviceSerialLine& line = DriverState<SadcState>(device).line;
    if (!OpenDeviceSerialLine(line, device.name, c.port)) {
        device.openFailure = line.openError;
        return false;
    }
    SetUpDeviceSerialLine(line, [&c](SerialPort* port) {
        SetUpLine(port, c);
        QueryTimeouts(port);
    });
    Command(line, SadcStopCommand());
    uint16_t revision = 0;
    if (QueryRevision(line, revision)) {
        char text[32];
        std::snprintf(text, sizeof text, "%.*f ", 2, revision / 100.0);
        LogPost(device.name + ": Firmware revision is '" + text + "'.", kLogInformation);
        if (revision < kSadcOldestSupportedRevision)
            LogPost(device.name + ":" + " This firmware revision is NOT supported by Tremora!", kLogError);
    }
    return true;
}

bool PrepareReader(DeviceThreadState& device, ReaderContext& context) {
    if (!DriverState<SadcState>(device).capacityOk) return false;
    // The reader casts this pointer back to DeviceSerialLine, so it must point to the line and not
    // to the SadcState around it.
    context.driver = &SetUpSerialDevice<SadcState>(device, ReaderTimeouts).line;
    return true;
}

void Fix(DeviceThreadState& device, bool fix) {
    const uint8_t status = fix ? kSyncFixOk : kSyncNoFix;
    PublishSyncStatus(device.subscribers, status);
    device.ownSyncStatus = status;
    if (device.timeSource) ShowTimeSyncStatus(status, device.name, 0, 0);
    if (fix) LogPost(device.name + ": Satellite fix OK.", kLogInformation);
    else LogPost(device.name + ": Satellite fix lost.", kLogWarning);
}

// This digitizer's own SyncStatus follows its GPS flag and its data, and is
// announced only with the fix.
bool HandleMessage(DeviceThreadState& device, const Message& m, const MessageRecord&, MessageRecord&) {
    switch (m.message) {
        case TM_COMM_LOST:
            LogPost(device.name + ": Not receiving data.", kLogWarning);
            device.subscribers.Publish(TM_COMM_LOST, device.self, 0);
            return true;
        case TM_COMM_OK:
            LogPost(device.name + ": Receiving data.", kLogInformation);
            device.subscribers.Publish(TM_COMM_OK, device.self, 0);
            device.ownSyncStatus = kSyncNoFix;
            return true;
        case TM_DATA_LOST:
            LogPost(device.name + (DataMayHaveBeenLost(m) ? ": Data may have been lost!" : ": Data have been lost!"),
                    kLogWarning);
            device.subscribers.Publish(TM_DATA_LOST, device.self, 0);
            device.ownSyncStatus = kSyncCommError;
            return true;
        case TM_GPS_FIX_LOST: Fix(device, false); return true;
        case TM_GPS_FIX_OK: Fix(device, true); return true;
        default: return false;
    }
}

constexpr DeviceDriver MakeDriver() {
    DeviceDriver d = DriverRecord(kSadcType, "Vantrel - SADC10/18/20", kSadcCnfSize,
                                  SadcDefaults, SadcEditorForm, SadcStoreForm);
    UseSerialRecord<SadcConfig, DecodeSadcCnf, SadcDeviceName, SadcSettingsLines, PortWording::Ports, SadcState>(d);
    d.setUp = SetUp;
    d.fillInfo = FillInfo;
    d.decideTimeSource = DecideTimeSource;
    d.open = Open;  // it also stops the stream and asks for the firmware
    d.prepareReader = PrepareReader;
    d.reader = SadcReader;
    d.handleMessage = HandleMessage;
    d.quitWhileReading = true;
    d.servesSyncStatus = true;
    d.initialOwnSyncStatus = kSyncNoFix;
    return d;
}

}  // namespace

// Built at compile time, so the table is complete before any start-up code can use it.
constinit const DeviceDriver kSadcDriver = MakeDriver();

}  // namespace tremora
