/*
 * Keeps which thread is the time source and how far the clock was last moved in atomics, so they
 * can be read from other threads without a lock. Device threads publish their status through
 * SharedSyncStatus, and StationTimeQuality turns it into a block's quality.
 */
#include "timesync/time_source.h"

#include <atomic>

#include "core/eventlog.h"
#include "core/message_record.h"
#include "core/messages.h"
#include "platform/clock.h"
#include "timesync/time_sync_status.h"

namespace tremora {
namespace {
std::atomic<ThreadId> g_timeSource{0};
std::atomic<int64_t> g_lastCorrection{0};
std::atomic<bool> g_corrected{false};
}  // namespace

bool SetComputerClock(const TimeStamp& t) {
    static std::atomic<bool> reported{false};
    std::string reason;
    // Taken before the clock is set, since afterwards the difference would be gone. A clock 250 ms
    // behind gives +250000.
    int64_t correction = TimeStampToMicros(t) - ClockNowMicros();
    if (ClockSet(t, &reason)) {
        g_lastCorrection.store(correction);
        g_corrected.store(true);
        return true;
    }
    // The exchange lets one thread alone see false, so simultaneous refusals still log once.
    if (reported.exchange(true)) return false;
    LogPost("Tremora: The computer clock could not be set (" + reason + "). Later refusals are not logged.", kLogWarning);
    return false;
}

bool LastClockCorrection(int64_t& micros) {
    micros = g_lastCorrection.load();
    return g_corrected.load();
}

void EndTimeSourceStatus() {
    static const char kEmpty[] = "";
    ClearTimeSyncStatus();
    PostStatusText(kEmpty);
}

ThreadId TimeSourceThread() { return g_timeSource.load(); }
void SetTimeSourceThread(ThreadId thread) { g_timeSource.store(thread); }

// Test and claim are one atomic step, so of two threads claiming together one wins. The present
// holder also gets false if it claims again.
bool ClaimTimeSource(ThreadId thread) {
    ThreadId none = 0;
    return g_timeSource.compare_exchange_strong(none, thread);
}

uint8_t GetSyncStatus(ThreadId thread) {
    MessageRecord record;
    // A time source that has gone cannot vouch for the time.
    if (SyncRequest(thread, TM_GET_SYNC_STATUS, record) == 0) return kSyncCommError;
    return static_cast<uint8_t>(record.code & 0xFF);
}

uint8_t SharedSyncStatus::Read() const {
    std::lock_guard<std::mutex> guard(lock_);
    return value_;
}

void SharedSyncStatus::Write(uint8_t status) {
    std::lock_guard<std::mutex> guard(lock_);
    value_ = status;
}

uint8_t TimeQualityFromSyncStatus(uint8_t syncStatus) {
    switch (syncStatus) {
        case kSyncFixOk: return kTimeQualitySynchronised;
        case kSyncNoFix: return kTimeQualityNoFix;
        case kSyncCommError: return kTimeQualityNoCommunication;
        default: return kTimeQualityNoSource;
    }
}

// Without a time source the shared status is ignored, as its initial 0 could pass for a real
// reading.
uint8_t StationTimeQuality(const SharedSyncStatus& sync) {
    if (TimeSourceThread() == 0) return kTimeQualityNoSource;
    return TimeQualityFromSyncStatus(sync.Read());
}

}  // namespace tremora
