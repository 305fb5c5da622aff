// A simulated board delivers samples as the station's clock runs: the count
// of delivered samples follows the elapsed time since the scan started, and
// every value is known from channel and scan number, so a test can check each
// sample. The Comedi backend reads the driver's continuous acquisition in a
// small thread into the same circular buffer.
#include "platform/daq_board.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/clock.h"

#ifdef TREMORA_HAVE_COMEDI
#include <comedilib.h>
#endif

namespace tremora {

// State of one board for both backends; backend.simulated selects which group of fields is in use.
// The simulated samples are computed on demand, while the Comedi fields are shared with a reader
// thread that holds a pointer to this object, so the board must stay alive until that thread is
// joined.
struct DaqBoard {
    DaqBackend backend;
    bool opened = false;
    std::string openError;
    bool scanning = false;
    DaqScan scan;
    // Borrowed from the caller of DaqStartScan and not freed here; it must stay valid until the
    // scan is stopped.
    uint16_t* buffer = nullptr;
    double rate = 0;

    // simulated
    std::mutex simulatedLock;
    int64_t scanStartMicros = 0;
    // Samples already written to the buffer. The next fill continues from here, and a stall
    // freezes the count at this figure.
    uint64_t simulatedFilled = 0;
    bool stalled = false;
    uint64_t stalledCount = 0;

#ifdef TREMORA_HAVE_COMEDI
    comedi_t* device = nullptr;
    int subdevice = -1;
    std::thread reader;
    std::atomic<bool> run{false};
    // A running total since the scan started, not an index: a sample's slot is its number modulo
    // bufferSamples.
    std::atomic<uint64_t> delivered{0};
    std::atomic<int> readErrno{0};
    std::vector<unsigned> chanlist;
#endif
};

namespace {

struct RangeCode {
    int code;
    double min, max;
};
constexpr RangeCode kRanges[] = {{1, -10, 10},  {0, -5, 5},    {2, -2.5, 2.5},  {3, -1.25, 1.25},
                                 {100, 0, 10}, {101, 0, 5}, {102, 0, 2.5}, {104, 0, 1.25}};

// Shared by all simulated boards; a board notices a change when its samples are next counted.
std::atomic<bool> g_simulatedStall{false};

// Derives the total from elapsed time. With 2 channels at 100 scans a second, 0.507 s gives
// floor(101.4) = 101 samples, so the count may end in the middle of a scan.
uint64_t SimulatedCount(DaqBoard& b) {
    const bool stall = g_simulatedStall.load();
    // Entering a stall keeps the total of the previous fill, not what the clock would give now, so
    // no sample appears that an earlier call had not delivered.
    if (stall && !b.stalled) b.stalledCount = b.simulatedFilled;
    b.stalled = stall;
    if (b.stalled) return b.stalledCount;
    // The board's own oscillator paces the scan; setting the station clock does not move it.
    const double elapsed = static_cast<double>(ClockMonotonicMicros() - b.scanStartMicros) * 1e-6;
    if (elapsed <= 0) return 0;
    return static_cast<uint64_t>(std::floor(elapsed * b.rate * b.scan.channels));
}

void FillSimulated(DaqBoard& b, uint64_t count) {
    const size_t n = b.scan.bufferSamples;
    uint64_t from = b.simulatedFilled;
    // After a long gap only the last n samples can survive in the ring, so the older ones are
    // skipped. With n = 400, 100 filled and count = 1000, writing starts at sample 600, slot 200.
    // Testing count > n first keeps the unsigned subtraction from wrapping.
    if (count > n && from < count - n) from = count - n;
    for (uint64_t i = from; i < count; ++i)
        b.buffer[i % n] = SimulatedDaqSample(static_cast<unsigned>(i % b.scan.channels), i / b.scan.channels);
    b.simulatedFilled = count;
}

#ifdef TREMORA_HAVE_COMEDI
// Thread body that moves driver samples into the circular buffer until run is cleared or a read
// fails. A failure is left in readErrno for DaqDeliveredSamples to report, and the thread ends.
void ComediReader(DaqBoard* b) {
    const int fd = comedi_fileno(b->device);
    // The driver delivers either wide or narrow samples depending on the subdevice; the width
    // decides how the byte stream is cut up.
    const bool wide = (comedi_get_subdevice_flags(b->device, b->subdevice) & SDF_LSAMPL) != 0;
    const size_t sampleBytes = wide ? sizeof(lsampl_t) : sizeof(sampl_t);
    std::vector<uint8_t> chunk(65536);
    size_t carried = 0;
    const size_t n = b->scan.bufferSamples;
    while (b->run) {
        pollfd p{fd, POLLIN, 0};
        // The 100 ms limit lets the loop look at run again even when no data comes; without it
        // DaqStopScan could wait in join for as long as the board is silent.
        if (::poll(&p, 1, 100) <= 0) continue;
        ssize_t got = ::read(fd, chunk.data() + carried, chunk.size() - carried);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            b->readErrno = errno;
            return;
        }
        if (got == 0) continue;
        size_t bytes = carried + static_cast<size_t>(got);
        size_t samples = bytes / sampleBytes;
        uint64_t at = b->delivered.load();
        for (size_t i = 0; i < samples; ++i) {
            uint32_t v;
            if (wide) {
                lsampl_t w;
                std::memcpy(&w, chunk.data() + i * sampleBytes, sizeof w);
                v = w;
            } else {
                sampl_t s;
                std::memcpy(&s, chunk.data() + i * sampleBytes, sizeof s);
                v = s;
            }
            // The buffer holds 16-bit samples, so a wider value is clamped instead of losing its
            // high bits: 70000 is stored as 65535.
            b->buffer[(at + i) % n] = static_cast<uint16_t>(v > 0xFFFF ? 0xFFFF : v);
        }
        // Published after the samples are stored, so that a caller who sees the new total finds
        // them in the buffer.
        b->delivered = at + samples;
        // A read may end inside a sample. With 4-byte samples, 10 bytes make 2 samples and leave 2
        // bytes, which move to the front so that the next read appends the rest behind them.
        carried = bytes - samples * sampleBytes;
        if (carried) std::memmove(chunk.data(), chunk.data() + samples * sampleBytes, carried);
    }
}

// Turns the plan into a driver command, starts it, then starts the reader. An error return comes
// before the thread exists, so nothing has to be joined on failure.
int StartComedi(DaqBoard& b, uint16_t* buffer, double& rate) {
    ComediScanPlan plan;
    if (!PlanComediScan(b.scan, plan)) return kDaqBadRate;
    int range = comedi_find_range(b.device, b.subdevice, 0, UNIT_volt, plan.rangeMin, plan.rangeMax);
    if (range < 0) return kDaqBadRange;
    const int aref = plan.differential ? AREF_DIFF : AREF_GROUND;
    b.chanlist.clear();
    for (unsigned c : plan.channels) b.chanlist.push_back(CR_PACK(c, range, aref));
    comedi_cmd cmd{};
    if (comedi_get_cmd_generic_timed(b.device, b.subdevice, &cmd, b.scan.channels, plan.scanPeriodNs) < 0)
        return kDaqScanFailed;
    cmd.chanlist = b.chanlist.data();
    cmd.chanlist_len = b.scan.channels;
    cmd.scan_end_arg = b.scan.channels;
    cmd.stop_src = TRIG_NONE;
    cmd.stop_arg = 0;
    // comedi_command_test adjusts arguments the board cannot meet and returns a positive stage
    // number, so it is repeated up to three times; the command must then pass unchanged.
    for (int i = 0; i < 3 && comedi_command_test(b.device, &cmd) > 0; ++i) {}
    if (comedi_command_test(b.device, &cmd) != 0) return kDaqBadRate;
    if (comedi_command(b.device, &cmd) < 0) return kDaqScanFailed;
    // The test may have rounded the period, so the rate is taken from the command: 2000000 ns
    // gives 500 scans a second.
    rate = cmd.scan_begin_arg > 0 ? 1e9 / cmd.scan_begin_arg : b.scan.ratePerChannel;
    b.buffer = buffer;
    b.delivered = 0;
    b.readErrno = 0;
    // The counters and run are set before the thread starts; a reader that found run still false
    // would leave at once.
    b.run = true;
    b.reader = std::thread(ComediReader, &b);
    return kDaqOk;
}
#endif

}  // namespace

bool ParseDaqBackend(const std::string& text, DaqBackend& backend, std::string& error) {
    if (text == "simulated") {
        backend = DaqBackend{true, ""};
        return true;
    }
    const std::string prefix = "comedi:";
    // The bare prefix is refused, since it names no device. On failure backend is left as it was.
    if (text.compare(0, prefix.size(), prefix) == 0 && text.size() > prefix.size()) {
        backend = DaqBackend{false, text.substr(prefix.size())};
        return true;
    }
    error = "unknown board backend \"" + text + "\" (comedi:/dev/comediN or simulated)";
    return false;
}

// Works without a driver, so the arithmetic can be checked on its own. False means no channels, no
// rate or an unknown range code, and plan is then untouched.
bool PlanComediScan(const DaqScan& scan, ComediScanPlan& plan) {
    if (scan.channels == 0 || scan.ratePerChannel == 0) return false;
    const RangeCode* range = nullptr;
    for (const RangeCode& r : kRanges)
        if (r.code == scan.rangeCode) range = &r;
    if (!range) return false;
    plan = ComediScanPlan{};
    // Integer division drops the fraction: 300 scans a second give 3333333 ns, and 32 channels
    // then get 104166 ns each.
    plan.scanPeriodNs = static_cast<unsigned>(1000000000u / scan.ratePerChannel);
    plan.convertPeriodNs = plan.scanPeriodNs / scan.channels;
    plan.rangeMin = range->min;
    plan.rangeMax = range->max;
    plan.differential = scan.channels <= 32;
    for (unsigned c = 0; c < scan.channels; ++c) plan.channels.push_back(c);
    return true;
}

// The caller owns the result, even when opening failed, and releases it with CloseDaqBoard.
DaqBoard* OpenDaqBoard(const DaqBackend& backend) {
    auto* b = new DaqBoard;
    b->backend = backend;
    if (backend.simulated) {
        b->opened = true;
        return b;
    }
#ifdef TREMORA_HAVE_COMEDI
    b->device = comedi_open(backend.devicePath.c_str());
    if (!b->device) {
        b->openError = backend.devicePath + ": " + std::strerror(errno);
        return b;
    }
    b->subdevice = comedi_find_subdevice_by_type(b->device, COMEDI_SUBD_AI, 0);
    if (b->subdevice < 0) {
        b->openError = backend.devicePath + ": the board has no analog inputs";
        comedi_close(b->device);
        // Cleared so that CloseDaqBoard does not close the device a second time.
        b->device = nullptr;
        return b;
    }
    b->opened = true;
#else
    b->openError = backend.devicePath + ": this build has no Comedi support (libcomedi-dev was missing)";
#endif
    return b;
}

void CloseDaqBoard(DaqBoard* board) {
    if (!board) return;
    DaqStopScan(board);
#ifdef TREMORA_HAVE_COMEDI
    if (board->device) comedi_close(board->device);
#endif
    delete board;
}

// Accepts a null board. An unknown code gives the same empty text as success.
std::string DaqErrorText(const DaqBoard* board, int code) {
    switch (code) {
        case kDaqOk: return "";
        case kDaqNoBoard: return board && !board->openError.empty() ? board->openError : "the board cannot be opened";
        case kDaqNoAnalogInput: return "the board has no analog inputs";
        case kDaqBadRange: return "the board has no such input range";
        case kDaqBadRate: return "the board cannot scan at this rate";
        case kDaqScanFailed: return "the driver refused the scan";
        case kDaqNotScanning: return "no scan is running";
        case kDaqReadFailed: return "reading the scan failed";
    }
    return "";
}

int DaqRevision(const DaqBoard* board, float& library, float& driver) {
    library = driver = 0;
    if (!board->opened) return kDaqNoBoard;
    if (board->backend.simulated) {
        library = driver = 1.0f;
        return kDaqOk;
    }
#ifdef TREMORA_HAVE_COMEDI
    const int version = comedi_get_version_code(board->device);
    // Major and minor numbers sit in separate bytes; 0x000800 becomes 0 + 8/100 = 0.08.
    driver = static_cast<float>((version >> 16) & 0xFF) + static_cast<float>((version >> 8) & 0xFF) / 100.0f;
    library = driver;
#endif
    return kDaqOk;
}

int DaqIoAddress(const DaqBoard* board, int& address) {
    address = board->backend.simulated ? 0x300 : 0;
    return board->opened ? kDaqOk : kDaqNoBoard;
}

int DaqInterruptLevel(const DaqBoard* board, int& level) {
    level = board->backend.simulated ? 5 : 0;
    return board->opened ? kDaqOk : kDaqNoBoard;
}

int DaqStartScan(DaqBoard* board, const DaqScan& scan, uint16_t* buffer, double& rate) {
    // A running scan is ended first: its reader may still be writing to the old buffer, and
    // assigning a new thread over an unjoined one would terminate the process.
    DaqStopScan(board);
    rate = scan.ratePerChannel;
    if (!board->opened) return kDaqNoBoard;
    if (scan.channels == 0 || scan.bufferSamples == 0 || !buffer) return kDaqScanFailed;
    board->scan = scan;
    if (board->backend.simulated) {
        board->buffer = buffer;
        board->rate = scan.ratePerChannel;
        board->scanStartMicros = ClockMonotonicMicros();
        board->simulatedFilled = 0;
        // Cleared so that a stall already in force freezes the new scan at 0 instead of at the
        // previous scan's count.
        board->stalled = false;
        board->scanning = true;
        return kDaqOk;
    }
#ifdef TREMORA_HAVE_COMEDI
    int result = StartComedi(*board, buffer, rate);
    board->scanning = result == kDaqOk;
    return result;
#else
    return kDaqNoBoard;
#endif
}

// On the simulated board this call also produces the samples, so the buffer changes only when
// somebody asks for the count. After a Comedi read failure count still tells how many samples
// arrived before it.
int DaqDeliveredSamples(DaqBoard* board, uint64_t& count) {
    count = 0;
    if (!board->scanning) return board->opened ? kDaqNotScanning : kDaqNoBoard;
    if (board->backend.simulated) {
        std::lock_guard<std::mutex> lock(board->simulatedLock);
        count = SimulatedCount(*board);
        FillSimulated(*board, count);
        return kDaqOk;
    }
#ifdef TREMORA_HAVE_COMEDI
    count = board->delivered.load();
    if (board->readErrno.load() != 0) return kDaqReadFailed;
#endif
    return kDaqOk;
}

// Harmless on a null or idle board. The reader is told to stop and joined before the command is
// cancelled, so once this returns nothing writes to the caller's buffer.
void DaqStopScan(DaqBoard* board) {
    if (!board || !board->scanning) return;
    board->scanning = false;
#ifdef TREMORA_HAVE_COMEDI
    if (!board->backend.simulated) {
        board->run = false;
        if (board->reader.joinable()) board->reader.join();
        comedi_cancel(board->device, board->subdevice);
    }
#endif
}

// Channel 2 in scan 10000 gives 2062 + 70000 = 72062, which wraps to 6526.
uint16_t SimulatedDaqSample(unsigned channel, uint64_t scan) {
    // A slow ramp per channel, offset by the channel: values span the whole
    // unsigned range, so the conversion to signed counts is visible.
    return static_cast<uint16_t>((channel * 1031u + scan * 7u) & 0xFFFFu);
}

void SetSimulatedDaqStalled(bool stalled) { g_simulatedStall = stalled; }

}  // namespace tremora
