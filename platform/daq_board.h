#pragma once
// The data-acquisition board's operations: declare the board, read its
// configuration values, start a continuous background scan of channels
// 0 to n-1 into a circular buffer of samples, read how many samples it has
// delivered, copy a stretch out, stop. Two backends: Comedi (a kernel driver
// at /dev/comediN) and a simulated board with a deterministic signal.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tremora {

struct DaqBoard;

// The backend text of a board: "comedi:/dev/comedi0" or "simulated".
struct DaqBackend {
    bool simulated = false;
    std::string devicePath;
};
bool ParseDaqBackend(const std::string& text, DaqBackend& backend, std::string& error);

// 0 is success everywhere; every other code has a text.
constexpr int kDaqOk = 0;
constexpr int kDaqNoBoard = 1;        // the device cannot be opened
constexpr int kDaqNoAnalogInput = 2;  // the device has no analog-input part
constexpr int kDaqBadRange = 3;       // the board has no such input range
constexpr int kDaqBadRate = 4;        // the board cannot scan that fast
constexpr int kDaqScanFailed = 5;     // the driver refused the scan
constexpr int kDaqNotScanning = 6;    // no scan runs
constexpr int kDaqReadFailed = 7;     // reading the scan's samples failed
std::string DaqErrorText(const DaqBoard* board, int code);

// Opens the board; a board that cannot be opened is still returned, so that
// its errors can be reported when it is used (kDaqNoBoard).
DaqBoard* OpenDaqBoard(const DaqBackend& backend);
void CloseDaqBoard(DaqBoard* board);

// The library's revision numbers and the board's I/O address and interrupt
// level (0 where the backend has none).
int DaqRevision(const DaqBoard* board, float& library, float& driver);
int DaqIoAddress(const DaqBoard* board, int& address);
int DaqInterruptLevel(const DaqBoard* board, int& level);

// What a scan asks of the board: channels 0 to channels-1 of every scan in
// turn, ratePerChannel scans a second, rangeCode one of the input-range codes
// (1 +-10 V, 0 +-5, 2 +-2.5, 3 +-1.25, 100 0-10, 101 0-5, 102 0-2.5,
// 104 0-1.25), differential inputs for 32 channels, single-ended for 64.
struct DaqScan {
    unsigned channels = 0;
    unsigned ratePerChannel = 0;
    int rangeCode = 0;
    size_t bufferSamples = 0;  // the circular buffer's length (2 x one second)
};

// The scan as the Comedi driver is asked for it, apart from the driver.
struct ComediScanPlan {
    unsigned scanPeriodNs = 0;
    unsigned convertPeriodNs = 0;
    double rangeMin = 0, rangeMax = 0;  // volts of the input range
    bool differential = false;
    std::vector<unsigned> channels;     // the channel list, in scan order
};
bool PlanComediScan(const DaqScan& scan, ComediScanPlan& plan);

// Starts the background scan into buffer (scan.bufferSamples unsigned 16-bit
// samples, used circularly). rate receives the scan rate the board runs at.
int DaqStartScan(DaqBoard* board, const DaqScan& scan, uint16_t* buffer, double& rate);
// The number of samples the scan has delivered since it started.
int DaqDeliveredSamples(DaqBoard* board, uint64_t& count);
void DaqStopScan(DaqBoard* board);

// The simulated board's signal: the raw value of channel c in scan k.
uint16_t SimulatedDaqSample(unsigned channel, uint64_t scan);
// Tests: while stalled, every simulated scan delivers no more samples; once
// resumed, the count follows the clock again (the samples in between are
// overwritten, as when a reader falls behind a real board).
void SetSimulatedDaqStalled(bool stalled);

}  // namespace tremora
