#pragma once
// The internal wave generator: a device without hardware that produces four
// channels of sine waves at 120 samples per second, one block per second,
// with simulated events of three times the amplitude.
#include <cstddef>
#include <cstdint>

#include "core/forms.h"
#include "devices/framework/device_types.h"

namespace tremora {

constexpr uint16_t kWaveGenType = 10;
constexpr size_t kWaveGenCnfSize = 27;
constexpr int kWaveGenChannels = 4;
constexpr int kWaveGenSamplesPerBlock = 120;
constexpr const char* kWaveGenName = "Internal Wave-Generator";

struct WaveGenChannel {
    uint16_t frequency = 1;  // in cycles per 121 samples
    uint16_t interval = 0;   // seconds between events; 0: none
    uint16_t length = 5;     // seconds an event lasts
};

struct WaveGenConfig {
    uint16_t type = kWaveGenType;
    uint8_t channels = kWaveGenChannels;
    WaveGenChannel channel[kWaveGenChannels];
};

WaveGenConfig DefaultWaveGenConfig();
void EncodeWaveGenCnf(const WaveGenConfig& config, uint8_t* record);
WaveGenConfig DecodeWaveGenCnf(const uint8_t* record);

// The wave generator's record in the device-type table.
extern const DeviceDriver kWaveGenDriver;

void WaveGenDefaults(uint8_t* record);
Form WaveGenEditorForm(const uint8_t* record);
void WaveGenStoreForm(const Form& form, uint8_t* record);

// The generator itself, apart from the reader's clock and rings.
struct WaveGenSignal {
    double increment[kWaveGenChannels] = {};  // radians per sample
    uint32_t counter[kWaveGenChannels] = {};
    bool event[kWaveGenChannels] = {};
};
void StartWaveGenSignal(const WaveGenConfig& config, WaveGenSignal& signal);
// Once per block, before its samples: the event pattern of every channel.
void AdvanceWaveGenEvents(const WaveGenConfig& config, WaveGenSignal& signal);
// The samples of channel n (0-based) of one block; every block starts at phase 0.
void WaveGenBlockSamples(const WaveGenSignal& signal, int channel, int32_t (&samples)[kWaveGenSamplesPerBlock]);

// Which blocks the reader makes when it looks at the clock (station
// microseconds since the epoch). blockMicros is where the block being
// collected began. Every second that has ended since is due, so that a reader
// that was not scheduled for a while misses none; more than
// kWaveGenMostSecondsCaughtUp behind (which would rewrite device slots the
// channels may not have taken yet), only the last second is made and the
// others are lost. A clock set back ends the block at once.
constexpr int64_t kWaveGenMostSecondsCaughtUp = 30;
struct WaveGenDue {
    int64_t blocks = 0;            // to make now, one second apart
    int64_t firstBlockMicros = 0;  // the first one's time; the others begin their seconds
    int64_t nextBlockMicros = 0;   // where the block collected next begins (when blocks > 0)
    int64_t lostSeconds = 0;       // given up before the first
};
WaveGenDue WaveGenBlocksDue(int64_t blockMicros, int64_t nowMicros);


}  // namespace tremora
