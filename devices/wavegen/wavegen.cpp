// The wave generator has no hardware: its reader computes a block whenever
// the UTC second changes. Its frequency unit is one cycle per 121 samples (a
// value f gives f x 120/121 Hz), and every block starts again at phase 0, so
// the waves jump at block boundaries.
#include <cmath>

#include "core/eventlog.h"
#include "core/messages.h"
#include "devices/framework/device_thread.h"
#include "devices/wavegen/wavegen.h"
#include "platform/clock.h"

namespace tremora {
namespace {

// Quarter turns, so the first samples of a block outside an event are 0, 10, 0 and -10 for the
// four channels.
const double kPhaseOffset[kWaveGenChannels] = {0.0, 1.570796327, 3.141592654, 4.712388981};

}  // namespace

void StartWaveGenSignal(const WaveGenConfig& config, WaveGenSignal& signal) {
    for (int n = 0; n < kWaveGenChannels; ++n) {
        signal.increment[n] = config.channel[n].frequency * 6.283185307 * (1.0 / 121.0);
        signal.counter[n] = 0;
        signal.event[n] = false;
    }
}

// With interval 10 and length 5, the counter reaches 11 in the eleventh block and the event
// starts. At 16 it ends, after five blocks, and the counter goes back to 6. Five blocks later it
// is 11 again, so events start 10 blocks apart: the interval runs from start to start and includes
// the event.
void AdvanceWaveGenEvents(const WaveGenConfig& config, WaveGenSignal& signal) {
    for (int n = 0; n < kWaveGenChannels; ++n) {
        const WaveGenChannel& c = config.channel[n];
        uint32_t& counter = signal.counter[n];
        ++counter;
        // Interval 0 means no events, but the counter has already moved on.
        if (c.interval == 0) continue;
        uint32_t position = counter % 65536u;
        if (position == uint32_t(c.interval) + 1) signal.event[n] = true;
        if (position == uint32_t(c.interval) + c.length + 1) {
            signal.event[n] = false;
            counter = uint32_t(c.length) + 1;
        }
    }
}

void WaveGenBlockSamples(const WaveGenSignal& signal, int n, int32_t (&samples)[kWaveGenSamplesPerBlock]) {
    double phase = 0.0;
    for (int i = 0; i < kWaveGenSamplesPerBlock; ++i) {
        // Rounding comes before the tripling, so event samples are multiples of 3. At frequency 1,
        // sample 1 is 10 x sin(0.0519) = 0.52, rounded to 1, and 3 in an event.
        int32_t sample = static_cast<int32_t>(RoundHalfAway(10.0 * std::sin(phase + kPhaseOffset[n])));
        samples[i] = signal.event[n] ? sample * 3 : sample;
        phase += signal.increment[n];
    }
}

namespace {

constexpr int64_t kMicrosPerSecond = 1000000;

// Rounds down for times before the epoch too: -1 microsecond belongs to second -1, where plain
// division would give 0 and join it to the second after.
int64_t SecondOf(int64_t micros) {
    return micros >= 0 ? micros / kMicrosPerSecond : -((-micros + kMicrosPerSecond - 1) / kMicrosPerSecond);
}

}  // namespace

// A block begun at 5.3 s and looked at at 8.1 s gives three blocks, at 5.3, 6 and 7 s, and the
// next one begins at 8 s. Second 8 is still running and is not made yet.
WaveGenDue WaveGenBlocksDue(int64_t blockMicros, int64_t nowMicros) {
    const int64_t blockSecond = SecondOf(blockMicros), nowSecond = SecondOf(nowMicros);
    WaveGenDue due;
    // Still in the same second: blocks stays 0 and the other fields mean nothing, so the caller
    // must test blocks before it takes nextBlockMicros.
    if (nowSecond == blockSecond) return due;
    due.nextBlockMicros = nowSecond * kMicrosPerSecond;
    due.firstBlockMicros = blockMicros;
    // A clock that went back gives one block, with the time where it began, and collecting goes on
    // from the new, earlier second.
    due.blocks = nowSecond > blockSecond ? nowSecond - blockSecond : 1;
    // From second 5 to second 45 there are 40 blocks due, more than 30: seconds 5 to 43 are lost
    // (39) and only second 44 is made.
    if (due.blocks > kWaveGenMostSecondsCaughtUp) {
        due.lostSeconds = due.blocks - 1;
        due.blocks = 1;
        due.firstBlockMicros = (nowSecond - 1) * kMicrosPerSecond;
    }
    return due;
}

namespace {

void MakeBlock(ReaderFrame& frame, const ReaderContext& context, const WaveGenConfig& config, WaveGenSignal& signal,
               int64_t blockMicros) {
    int32_t samples[kWaveGenSamplesPerBlock];
    // Must run once per block and before any samples, because the counters measure seconds by
    // counting blocks.
    AdvanceWaveGenEvents(config, signal);
    for (int n = 0; n < kWaveGenChannels; ++n) {
        uint8_t* slot = NextBlockSlot(frame, static_cast<uint32_t>(n + 1));
        // A channel without a slot is passed over; the others are still filled and the block is
        // stored.
        if (!slot) continue;
        WaveGenBlockSamples(signal, n, samples);
        for (int i = 0; i < kWaveGenSamplesPerBlock; ++i) PutSample(slot, static_cast<size_t>(i), samples[i]);
    }
    StoreBlock(frame, MicrosToTimeStamp(blockMicros), StationTimeQuality(*context.sync), false);
}

void WaveGenReader(ReaderContext& context) {
    const WaveGenConfig config = DecodeWaveGenCnf(context.config);
    WaveGenSignal signal;
    StartWaveGenSignal(config, signal);
    ReaderFrame frame;
    StartReaderFrame(frame, context);
    // The first block is stamped at the start of its second, so that it ends
    // where the next begins, as every block does.
    int64_t lookedAt = 0, lookedMonotonic = 0;
    ClockNowAndMonotonic(lookedAt, lookedMonotonic);
    int64_t blockMicros = SecondOf(lookedAt) * kMicrosPerSecond;
    ReportReceiving(frame);
    // Woken at each change of the second (and by the device thread to stop), not polled.
    const uint32_t timer = SetThreadSecondTimer();
    Message wake;
    while (ReaderShouldRun(frame)) {
        int64_t now = 0, monotonic = 0;
        ClockNowAndMonotonic(now, monotonic);
        if (ClockStepBetween(lookedAt, lookedMonotonic, now, monotonic) != 0) {
            // The clock was set: the block being collected becomes the
            // current second of the new time, after a discontinuity; no
            // second was lost.
            blockMicros = SecondOf(now) * kMicrosPerSecond;
            frame.discontinuity = true;
        }
        lookedAt = now;
        lookedMonotonic = monotonic;
        WaveGenDue due = WaveGenBlocksDue(blockMicros, now);
        if (due.lostSeconds > 0) {
            LogPost(context.deviceName + ": " + std::to_string(static_cast<long long>(due.lostSeconds)) +
                        " seconds could not be generated in time.",
                    kLogWarning);
            frame.dataLost = true;  // TM_DATA_LOST goes with the next block
        }
        int64_t time = due.firstBlockMicros;
        for (int64_t b = 0; b < due.blocks && ReaderShouldRun(frame); ++b) {
            MakeBlock(frame, context, config, signal, time);
            time = (SecondOf(time) + 1) * kMicrosPerSecond;
        }
        if (due.blocks > 0) blockMicros = due.nextBlockMicros;
        GetMessage(wake);
    }
    KillThreadTimer(timer);
}

std::string WaveGenDeviceName(const DeviceThreadState&) { return kWaveGenName; }

uint16_t WaveGenFillInfo(const DeviceThreadState& device, DeviceInfo& info) {
    DescribeSecondBlocks(info, "N/A", "N/A", kWaveGenSamplesPerBlock, DeviceCnfChannels(device.config.data()));
    return kWaveGenChannels;  // whatever the channel count says
}

void WaveGenLogSettings(const DeviceThreadState& device) {
    WaveGenConfig config = DecodeWaveGenCnf(device.config.data());
    for (int n = 0; n < kWaveGenChannels; ++n) {
        std::string channel = "Channel " + std::to_string(n + 1);
        // The number is in the generator's own unit: a logged 30 is a wave of 30 x 120/121 = 29.75
        // Hz.
        LogDeviceSetting(device, channel + " wave frequency", std::to_string(config.channel[n].frequency));
        LogDeviceSetting(device, channel + " event interval", std::to_string(config.channel[n].interval));
        LogDeviceSetting(device, channel + " event length", std::to_string(config.channel[n].length));
    }
}

constexpr DeviceDriver MakeWaveGenDriver() {
    DeviceDriver d;
    d.code = kWaveGenType;
    d.listText = "Internal Wave Generator";
    d.recordSize = kWaveGenCnfSize;
    d.defaults = WaveGenDefaults;
    d.editorForm = WaveGenEditorForm;
    d.storeForm = WaveGenStoreForm;
    d.deviceName = WaveGenDeviceName;
    d.fillInfo = WaveGenFillInfo;
    d.reader = WaveGenReader;
    d.logSettings = WaveGenLogSettings;
    // The reader waits for its next second, and is woken to stop.
    d.stopTimeoutMs = 0;
    d.quitWhileReading = true;
    d.commOkLoggedOnlyWhenDebug = true;
    return d;
}

}  // namespace

// constinit makes the compiler refuse a record that would need code at startup, so other static
// initialisers can already use it.
constinit const DeviceDriver kWaveGenDriver = MakeWaveGenDriver();

}  // namespace tremora
