#pragma once
// The station's one time source: the thread that disciplines the clock (the
// External GPS thread or a digitizer with its own GPS), and the SyncStatus byte
// a device thread shares with its reader.
#include <cstdint>
#include <mutex>
#include <string>

#include "core/timestamp.h"
#include "platform/runtime.h"

namespace tremora {

// 0 when no thread disciplines the clock.
ThreadId TimeSourceThread();
void SetTimeSourceThread(ThreadId thread);
// Takes the role only while nobody holds it; true when the caller now holds it.
bool ClaimTimeSource(ThreadId thread);

// Asks the time source for its SyncStatus (TM_GET_SYNC_STATUS). A source that
// cannot be reached counts as not communicating (2).
uint8_t GetSyncStatus(ThreadId thread);

// Sets the computer clock for a time source. Without the right to set it
// every setting would be refused: the first refusal is logged, later ones not.
// False when the clock was not set.
bool SetComputerClock(const TimeStamp& utc);

// How far the computer clock was off when a time source last set it (the
// source's time minus the clock's, microseconds); false before any setting.
bool LastClockCorrection(int64_t& micros);

// A device in the time-source role that ends clears the status bar.
void EndTimeSourceStatus();

// Written by the device thread, read by its reader.
struct SharedSyncStatus {
    uint8_t Read() const;
    void Write(uint8_t status);

private:
    mutable std::mutex lock_;
    uint8_t value_ = 0;
};

// TimeQuality of a block.
constexpr uint8_t kTimeQualityNoSource = 0;
constexpr uint8_t kTimeQualityNoFix = 1;
constexpr uint8_t kTimeQualitySynchronised = 2;
constexpr uint8_t kTimeQualityNoCommunication = 3;

// The time source's SyncStatus as a block's TimeQuality (0 -> 2, 1 -> 1,
// 2 -> 3, anything else 0).
uint8_t TimeQualityFromSyncStatus(uint8_t syncStatus);

// The TimeQuality of a block stamped from the computer clock: 0 without a
// time source, otherwise the shared SyncStatus mapped.
uint8_t StationTimeQuality(const SharedSyncStatus& sync);

}  // namespace tremora
