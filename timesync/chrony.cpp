// The segment layout and its write protocol are chrony's: a writer marks the
// sample invalid, bumps the count, writes, bumps the count again and marks it
// valid, so that a reader that sees the same count before and after has a
// whole sample. The struct mirrors the daemon's C layout on purpose: the
// daemon reads it as that struct.
#include "timesync/chrony.h"

#include <sys/ipc.h>
#include <strings.h>
#include <sys/shm.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/process.h"

namespace tremora {

namespace {

// Overlay for the attached shared memory. Field order and types decide the offsets, so reordering,
// inserting or resizing a member would make the daemon read the wrong bytes. Each of the two
// timestamps is spread over seconds, microseconds and nanoseconds.
struct ShmTime {
    int mode;
    int count;
    time_t clockTimeStampSec;
    int clockTimeStampUSec;
    time_t receiveTimeStampSec;
    int receiveTimeStampUSec;
    int leap;
    int precision;
    int nsamples;
    int valid;
    unsigned clockTimeStampNSec;
    unsigned receiveTimeStampNSec;
    int dummy[8];
};

constexpr int kLeapNone = 0;
constexpr int kLeapNotSynchronised = 3;
constexpr uint32_t kTrackingTimeoutMs = 3000;
constexpr size_t kTrackingMaxBytes = 4096;

// Guards g_trackingCommand, which SetChronyTrackingCommand may replace while AskChrony is copying
// it.
std::mutex g_commandMutex;
std::vector<std::string> g_trackingCommand{"chronyc", "-c", "tracking"};

// Division truncates toward zero, so a negative time needs a borrow to keep the fraction in
// 0..999999. For example, -1 first gives s = 0 and us = -1, then becomes s = -1, usec = 999999,
// nsec = 999999000. The nanoseconds repeat the same fraction and add no resolution.
void Split(int64_t micros, time_t& seconds, int& usec, unsigned& nsec) {
    int64_t s = micros / 1000000, us = micros % 1000000;
    if (us < 0) {
        us += 1000000;
        --s;
    }
    seconds = static_cast<time_t>(s);
    usec = static_cast<int>(us);
    nsec = static_cast<unsigned>(us * 1000);
}

std::string Trim(const std::string& text) {
    size_t b = text.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    return text.substr(b, text.find_last_not_of(" \t\r\n") - b + 1);
}

// "GPS" as chrony prints a reference id: four bytes in hexadecimal.
std::string RefIdHex(const char* name) {
    // Zero-filled so that a name shorter than four characters is padded: "GPS" becomes 47505300.
    // Longer names are cut at four.
    unsigned char bytes[4] = {};
    std::memcpy(bytes, name, std::min<size_t>(std::strlen(name), 4));
    char hex[9];
    std::snprintf(hex, sizeof hex, "%02X%02X%02X%02X", bytes[0], bytes[1], bytes[2], bytes[3]);
    return hex;
}

bool SameText(const std::string& a, const std::string& b) { return ::strcasecmp(a.c_str(), b.c_str()) == 0; }

}  // namespace

bool OpenChronyShm(ChronyShm& shm, int unit, std::string& error) {
    // Detaching first keeps a repeated open from leaking the earlier mapping, and leaves the
    // handle closed if a step below fails.
    CloseChronyShm(shm);
    shm.unit = unit;
    key_t key = static_cast<key_t>(kChronyShmKeyBase + static_cast<uint32_t>(unit));
    // Without IPC_EXCL an existing segment is reused, so it does not matter which side creates it
    // first.
    int id = ::shmget(key, sizeof(ShmTime), IPC_CREAT | 0600);
    if (id < 0) {
        error = std::strerror(errno);
        return false;
    }
    void* at = ::shmat(id, nullptr, 0);
    // shmat reports failure as -1, not null. The handle is filled in only after this check,
    // because a non-null segment is what counts as open.
    if (at == reinterpret_cast<void*>(-1)) {
        error = std::strerror(errno);
        return false;
    }
    shm.id = id;
    shm.segment = at;
    return true;
}

void CloseChronyShm(ChronyShm& shm) {
    // Only detaches. The segment stays in the system, so another attached process is undisturbed
    // and a later open finds the old count.
    if (shm.segment) ::shmdt(shm.segment);
    shm.segment = nullptr;
    shm.id = -1;
}

bool ChronyShmOpen(const ChronyShm& shm) { return shm.segment != nullptr; }

void WriteChronyShm(ChronyShm& shm, int64_t referenceMicros, int64_t systemMicros, bool fix, int precision) {
    if (!shm.segment) return;
    volatile ShmTime* t = static_cast<volatile ShmTime*>(shm.segment);
    time_t clockSec, receiveSec;
    int clockUsec, receiveUsec;
    unsigned clockNsec, receiveNsec;
    // Both times are split before the sample is marked invalid, which keeps the invalid window
    // short.
    Split(referenceMicros, clockSec, clockUsec, clockNsec);
    Split(systemMicros, receiveSec, receiveUsec, receiveNsec);
    t->mode = 1;
    t->valid = 0;
    // Continues from the count already in the segment: 6 becomes 7 here and 8 at the end.
    t->count = t->count + 1;
    // volatile does not order these stores between processors. The fences keep the field writes
    // between the two count bumps.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    t->clockTimeStampSec = clockSec;
    t->clockTimeStampUSec = clockUsec;
    t->clockTimeStampNSec = clockNsec;
    t->receiveTimeStampSec = receiveSec;
    t->receiveTimeStampUSec = receiveUsec;
    t->receiveTimeStampNSec = receiveNsec;
    // Without a fix the sample is still published as valid, but its leap value says the clock is
    // not synchronised.
    t->leap = fix ? kLeapNone : kLeapNotSynchronised;
    t->precision = precision;
    t->nsamples = 0;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    t->count = t->count + 1;
    t->valid = 1;
}

// Reads only the first line. On Unknown, reference is left untouched.
ChronyView ParseChronyTracking(const std::string& csv, std::string& reference) {
    std::string line = Trim(csv.substr(0, csv.find('\n')));
    std::vector<std::string> fields;
    size_t from = 0;
    for (;;) {
        size_t comma = line.find(',', from);
        // Empty fields are kept, so positions hold: "a,,b" gives three fields.
        fields.push_back(Trim(line.substr(from, comma == std::string::npos ? std::string::npos : comma - from)));
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    if (fields.size() < 4) return ChronyView::Unknown;
    const std::string& refId = fields[0];
    // Leap status is taken from the end of the line, not from a fixed index.
    const std::string& leap = fields.back();
    if (SameText(leap, "Not synchronised") || refId == "00000000" || refId.empty()) {
        reference = "not synchronised";
        return ChronyView::Elsewhere;
    }
    reference = fields[1].empty() ? refId : fields[1];
    // Either the hexadecimal id, in any case, or the exact printed name is enough for a match.
    for (const char* ours : {kChronyGpsRefId, kChronyPpsRefId})
        if (SameText(refId, RefIdHex(ours)) || fields[1] == ours) return ChronyView::FollowsReceiver;
    return ChronyView::Elsewhere;
}

void SetChronyTrackingCommand(const std::vector<std::string>& arguments) {
    std::lock_guard<std::mutex> lock(g_commandMutex);
    g_trackingCommand = arguments;
}

ChronyView AskChrony(std::string& reference, std::string& error) {
    std::vector<std::string> command;
    {
        // The lock covers only the copy, so a child that runs until the timeout does not block
        // SetChronyTrackingCommand.
        std::lock_guard<std::mutex> lock(g_commandMutex);
        command = g_trackingCommand;
    }
    std::string output;
    SpawnResult run = RunForOutput(command, kTrackingTimeoutMs, kTrackingMaxBytes, output);
    if (!run.started || run.error != 0) {
        error = run.reason;
        return ChronyView::Unknown;
    }
    ChronyView view = ParseChronyTracking(output, reference);
    // Output that arrived but could not be parsed is quoted in the error; otherwise error is left
    // as the caller passed it.
    if (view == ChronyView::Unknown)
        error = command[0] + " gave no tracking line" + (output.empty() ? "" : ": \"" + Trim(output) + "\"");
    return view;
}

}  // namespace tremora
