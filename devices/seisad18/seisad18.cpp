// The digitizer's stream has no length or sequence: frames are found by
// their place after the three 0x55 bytes that begin a second. A second's
// check bytes come with the following second, so each second is published
// only when twenty frames of the next one are in; a group whose bytes do not
// add up becomes gap blocks. The digitizer forgets its operating
// configuration when it loses power, so the configuration is sent again
// after every short read.
#include "devices/seisad18/seisad18.h"

#include <cstdio>
#include <cstring>

#include "core/eventlog.h"
#include "core/messages.h"
#include "devices/framework/device_editor.h"
#include "devices/framework/device_thread.h"
#include "devices/framework/frame_reader.h"
#include "devices/framework/serial_line.h"
#include "devices/seisad18/seisad18_format.h"
#include "platform/clock.h"
#include "timesync/time_source.h"

namespace tremora {
namespace {

// Slows the cycle of failed read and reopening, which would otherwise spin while the port stays
// unusable.
constexpr uint32_t kFailedReadPauseMs = 500;
constexpr unsigned kFramesBeforePublishing = 20;

// Decodes the record afresh on each call, so callers that need several fields keep the result in a
// local.
Seisad18Config Config(const DeviceThreadState& device) { return DecodeSeisad18Cnf(device.config.data()); }

void SetUpLine(SerialPort* port, const Seisad18Configuration& configuration) {
    SetSerialBufferSizes(port, 1024, 0);
    std::string error;
    SetSerialMode(port, "baud=" + std::to_string(configuration.baud) + " parity=n data=8 stop=1", error);
    SerialTimeouts t;
    // Bounds the wait for one read at 800 ms. A read that ends with too few bytes is what
    // ReadFrame reports as Short, and this is how a silent digitizer is noticed.
    t.readTotalConstant = 800;
    SetSerialTimeouts(port, t);
}

struct Reader {
    const ReaderContext* context = nullptr;
    DeviceSerialLine* line = nullptr;
    Seisad18Config config;
    const Seisad18Configuration* configuration = nullptr;
    ReaderFrame frame;
    Seisad18Framer framer;
    Seisad18Second seconds[2];
    int current = 0;
    unsigned frameCounter = 0;
};

void Download(Reader& r) {
    std::vector<uint8_t> bytes = Seisad18ConfigurationDownload(r.configuration->number);
    WriteDeviceSerialLine(*r.line, bytes.data(), bytes.size());
}

// Gives both seconds the configured channel count and rate and discards partly collected data, so
// that nothing from before an interruption is joined to what follows.
void EmptyBoth(Reader& r) {
    for (Seisad18Second& s : r.seconds) EmptySeisad18Second(s, r.config.channels, r.configuration->rate);
}

enum class FrameRead { Frame, Short, Failed };

// The next frame; begins tells whether it begins a second.
FrameRead ReadFrame(Reader& r, uint8_t* frame, bool& begins, TimeStamp& recognised) {
    uint8_t bytes[kSeisad18FrameSize];
    while (!Seisad18NextFrame(r.framer, frame, begins, recognised)) {
        const size_t want = Seisad18BytesWanted(r.framer);
        size_t got = 0;
        if (!ReadDeviceSerialLine(*r.line, bytes, want, got)) return FrameRead::Failed;
        Seisad18Append(r.framer, bytes, got, ClockNowUtc());
        if (got < want) return FrameRead::Short;
    }
    return FrameRead::Frame;
}

// Turns the finished second into one block per channel, group by group, using the second now being
// filled for the check bytes. Each group starts from the same reception time but has its own time
// status and its own check result, so one group can become a gap while the others carry samples.
void Publish(Reader& r) {
    const Seisad18Second& previous = r.seconds[1 - r.current];
    const Seisad18Second& following = r.seconds[r.current];
    const ReaderContext& context = *r.context;
    bool anyBad = false;
    for (unsigned g = 0; g < previous.groups; ++g) {
        const bool synchronised = Seisad18TimeStatus(previous, g) == 0;
        TimeStamp time = previous.time;
        if (synchronised) {
            // A synchronised second starts on a whole second, so the reception time is rounded to
            // the nearest one: 12:00:03.620 becomes 12:00:04.000 and 12:00:03.180 becomes
            // 12:00:03.000. The user's correction must come afterwards, or its fraction would be
            // rounded away.
            const bool up = time.millisecond >= 500;
            time.millisecond = 0;
            if (up) AddSeconds(time, 1.0);
        }
        ApplyTimeCorrection(time, r.config.timeCorrection);
        const uint8_t quality = synchronised ? kTimeQualitySynchronised : StationTimeQuality(*context.sync);
        const bool good = Seisad18GroupChecks(previous, following, g);
        anyBad = anyBad || !good;
        for (unsigned k = 0; k < 3; ++k) {
            // Groups hold three consecutive channels, so group 2 covers 6, 7 and 8. The frame
            // functions count from 1, hence the added one in their calls.
            const unsigned channel = 3 * g + k;
            uint8_t* slot = NextBlockSlot(r.frame, channel + 1);
            if (!slot) continue;
            // Both limits matter: the rate bounds what the second holds, samplesPerBlock what the
            // slot has room for. A bad group writes no samples, only a header marked as a gap.
            if (good)
                for (unsigned i = 0; i < previous.rate && i < context.info->samplesPerBlock; ++i)
                    PutSample(slot, i, Seisad18SecondSample(previous, channel, i));
            StoreChannelHeader(r.frame, channel + 1, time, quality, !good);
        }
    }
    // This empties the second that previous refers to, so it has to follow the last use of its
    // samples and time. The next second is then collected in it.
    EmptySeisad18Second(r.seconds[1 - r.current], r.config.channels, r.configuration->rate);
    ReportReceiving(r.frame);
    PublishBlock(r.frame, anyBad);
}

void ShortRead(Reader& r, bool failed) {
    if (!r.frame.noData) {
        StartSeisad18Framer(r.framer, r.config.channels, r.configuration->rate);
        r.current = 0;
        EmptyBoth(r);
        ReportSilence(r.frame);
    }
    Download(r);
    if (failed) ClockSleep(kFailedReadPauseMs);
}

void Seisad18Reader(ReaderContext& context) {
    Reader r;
    r.context = &context;
    r.line = static_cast<DeviceSerialLine*>(context.driver);
    r.config = DecodeSeisad18Cnf(context.config);
    r.configuration = FindSeisad18Configuration(r.config.configuration);
    Download(r);
    SetUpDeviceSerialLine(*r.line, [](SerialPort* port) { PurgeSerial(port, kPurgeInput); });
    EmptyBoth(r);
    StartSeisad18Framer(r.framer, r.config.channels, r.configuration->rate);
    StartReaderFrame(r.frame, context);
    const unsigned framesPerSecond = r.seconds[0].groups * r.configuration->rate;
    uint8_t frame[kSeisad18FrameSize];
    while (ReaderShouldRun(r.frame)) {
        bool begins = false;
        TimeStamp recognised;
        FrameRead result = ReadFrame(r, frame, begins, recognised);
        if (!ReaderShouldRun(r.frame)) break;
        if (result != FrameRead::Frame) {
            ShortRead(r, result == FrameRead::Failed);
            if (result == FrameRead::Failed && ReaderShouldRun(r.frame))
                ReopenDeviceSerialLine(*r.line, [&r](SerialPort* port) { SetUpLine(port, *r.configuration); });
            continue;
        }
        if (begins) {
            r.frameCounter = 0;
            r.seconds[r.current].time = recognised;
        }
        ++r.frameCounter;
        AddSeisad18Frame(r.seconds[r.current], frame);
        if (r.frameCounter == kFramesBeforePublishing && Seisad18SecondComplete(r.seconds[1 - r.current])) Publish(r);
        if (r.frameCounter >= framesPerSecond) r.current = 1 - r.current;
    }
}

std::string Seisad18Name(const Seisad18Config& c) { return "SeisAD18 at " + c.port; }

uint16_t FillInfo(const DeviceThreadState& device, DeviceInfo& info) {
    const Seisad18Config c = Config(device);
    const Seisad18Configuration* configuration = FindSeisad18Configuration(c.configuration);
    const unsigned rate = configuration ? configuration->rate : 0;
    DescribeSecondBlocks(info, "SeisProd", "SEISAD18", rate, c.channels);
    return c.channels <= kSeisad18MaxChannels ? c.channels : 0;
}

// Keeps out what the reader cannot handle: it uses the configuration without a null check and
// works in whole groups of three, so 4 or 5 channels are refused here.
bool PrepareReader(DeviceThreadState& device, ReaderContext& context) {
    const Seisad18Config c = Config(device);
    const Seisad18Configuration* configuration = FindSeisad18Configuration(c.configuration);
    // A damaged record names no configuration the digitizer knows.
    if (!configuration || c.channels == 0 || c.channels % 3 != 0 || c.channels > kSeisad18MaxChannels) {
        LogPost(device.name + ": The device configuration is invalid (operating configuration " +
                    std::to_string(c.configuration) + ", " + std::to_string(c.channels) + " channels).",
                kLogError);
        return false;
    }
    // The pointer is captured by value because the local variable is gone once this method
    // returns.
    PrepareSerialDevice(device, context, [configuration](SerialPort* port) { SetUpLine(port, *configuration); });
    return true;
}


void LogSettings(const DeviceThreadState& device) {
    const Seisad18Config c = Config(device);
    const Seisad18Configuration* configuration = FindSeisad18Configuration(c.configuration);
    LogDeviceSetting(device, "Time Correction", FormatTimeCorrection(c.timeCorrection));
    LogDeviceSetting(device, "Communication speed", configuration ? std::to_string(configuration->baud) : "");
    LogDeviceSetting(device, "Gain", configuration ? std::to_string(configuration->gain) : "");
}

constexpr DeviceDriver MakeDriver() {
    DeviceDriver d = DriverRecord(kSeisad18Type, "SeisProd - SEISAD18", kSeisad18CnfSize,
                                  Seisad18Defaults, Seisad18EditorForm, Seisad18StoreForm);
    UseSerialRecord<Seisad18Config, DecodeSeisad18Cnf, Seisad18Name, nullptr, PortWording::Port>(d);
    d.fillInfo = FillInfo;
    d.prepareReader = PrepareReader;
    d.reader = Seisad18Reader;
    d.logSettings = LogSettings;
    d.readerAboveNormal = false;
    return d;
}

}  // namespace

// constinit makes the build fail unless the record is a compile-time constant, so it is complete
// before dynamic initialisation of other objects can use it.
constinit const DeviceDriver kSeisad18Driver = MakeDriver();

}  // namespace tremora
