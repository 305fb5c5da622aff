#pragma once
// Handing the receiver's time to the system's time daemon (chrony) instead of
// setting the clock ourselves: samples go into its shared-memory reference
// clock, and its own report (chronyc tracking) tells whether the clock follows
// them. Chrony itself is never needed to run the station: a missing segment,
// daemon or chronyc costs only these samples and that report.
#include <cstdint>
#include <string>
#include <vector>

namespace tremora {

// The System V key of unit N is this plus N.
constexpr uint32_t kChronyShmKeyBase = 0x4e545030;
// Reference ids that the chrony configuration gives the two units; a clock
// whose reference is one of them follows the receiver.
constexpr const char* kChronyGpsRefId = "GPS";
constexpr const char* kChronyPpsRefId = "PPS";

struct ChronyShm {
    int unit = 0;
    int id = -1;
    void* segment = nullptr;
};

// Attaches the segment of unit, creating it (mode 0600) when chrony has not yet.
bool OpenChronyShm(ChronyShm& shm, int unit, std::string& error);
void CloseChronyShm(ChronyShm& shm);
bool ChronyShmOpen(const ChronyShm& shm);

// One sample: the receiver's time and the system time of the same instant,
// both in microseconds since 1970. Without a fix the sample says the time is
// not synchronised (leap 3). precision: log2 of the sample's error in seconds.
void WriteChronyShm(ChronyShm& shm, int64_t referenceMicros, int64_t systemMicros, bool fix, int precision);

enum class ChronyView : uint8_t { Unknown = 0, FollowsReceiver = 1, Elsewhere = 2 };

// Reads the one line of `chronyc -c tracking` (comma-separated: reference id in
// hexadecimal, reference name, stratum, ..., leap status last). reference
// gets the name, or "not synchronised".
ChronyView ParseChronyTracking(const std::string& csv, std::string& reference);

// Runs the tracking command (chronyc -c tracking, without a shell, limited to
// a few seconds); Unknown with error set when it cannot be run or answers nothing usable.
ChronyView AskChrony(std::string& reference, std::string& error);
// Tests put a program of their own in the place of chronyc.
void SetChronyTrackingCommand(const std::vector<std::string>& arguments);

}  // namespace tremora
