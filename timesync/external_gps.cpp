// The receiver is only ever listened to. It may be switched off, unplugged or
// babble at any time; the reader keeps trying forever and reports only changes
// (data lost and back, fix lost and back, pulse missing and back), so that a
// station that runs for months logs a handful of lines a day.
#include "timesync/external_gps.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <strings.h>

#include "core/eventlog.h"
#include "core/message_record.h"
#include "core/messages.h"
#include "core/settings.h"
#include "timesync/time_source.h"
#include "platform/clock.h"
#include "platform/serial.h"
#include "timesync/chrony.h"
#include "timesync/gps_reader.h"
#include "timesync/kernel_pps.h"
#include "timesync/parallel_port.h"
#include "timesync/time_sync_status.h"

namespace tremora {

namespace {

const std::string kName = "External GPS";
constexpr uint32_t kReaderStopWaitMs = 2000;
constexpr int kReaderAboveNormalNice = -1;

// Written by the interrupt handler, read by the reader.
std::mutex g_ppsMutex;
PpsStampValue g_ppsStamp;
// Written by the External GPS thread, read by the reader and the handler.
std::atomic<ThreadId> g_gpsThreadId{0};
std::atomic<bool> g_ppsMissing{false};

std::atomic<bool> g_ppsHooked{false};

std::mutex g_lifeMutex;
std::atomic<ThreadId> g_running{0};

void PpsInterrupt(uint32_t) {
    {
        std::lock_guard<std::mutex> lock(g_ppsMutex);
        g_ppsStamp.systemMicros = ClockNowMicros();
        g_ppsStamp.time = MicrosToTimeStamp(g_ppsStamp.systemMicros);
        g_ppsStamp.tick = static_cast<uint32_t>(ClockTickCount());
    }
    PostThreadMessage(g_gpsThreadId.load(), TM_PPS_PULSE, 0, 0);
}

// A kernel pulse carries its own time stamp; the tick count is taken back by
// the pulse's age, so that the reader measures the same delays as with the
// parallel port's pulses.
void KernelPulseArrived(int64_t systemMicros) {
    {
        std::lock_guard<std::mutex> lock(g_ppsMutex);
        int64_t ageMs = (ClockNowMicros() - systemMicros) / 1000;
        g_ppsStamp.systemMicros = systemMicros;
        g_ppsStamp.time = MicrosToTimeStamp(systemMicros);
        g_ppsStamp.tick = static_cast<uint32_t>(ClockTickCount() - static_cast<uint64_t>(ageMs > 0 ? ageMs : 0));
    }
    PostThreadMessage(g_gpsThreadId.load(), TM_PPS_PULSE, 0, 0);
}

PpsStampValue LastPulse() {
    std::lock_guard<std::mutex> lock(g_ppsMutex);
    return g_ppsStamp;
}

// Handed to the reader; owned by the External GPS thread for the reader's life.
struct GpsReaderParams {
    bool toTimeDaemon = false;
    int shmUnit = 0;
    SerialPort* serial = nullptr;
    std::mutex serialMutex;  // the reader reopens a port that failed while the thread may wake it
    std::string portName;
    ThreadId gpsThread = 0;
    char threadName[65] = {};
    std::atomic<uint32_t>* run = nullptr;
};

void SetUpLine(SerialPort* serial) {
    SerialTimeouts timeouts;
    timeouts.readTotalConstant = 1500;
    SetSerialTimeouts(serial, timeouts);
    SetSerialBufferSizes(serial, 2048, 0);
    std::string error;
    SetSerialMode(serial, "baud=4800 parity=N data=8 stop=1", error);
    PurgeSerial(serial, kPurgeInput);
}

// A port that failed (an adapter pulled out) is opened again, once a pause.
void ReopenLine(GpsReaderParams& p) {
    std::lock_guard<std::mutex> lock(p.serialMutex);
    if (p.run->load() == 0) return;
    if (p.serial) CloseSerialPort(p.serial);
    std::string error;
    p.serial = OpenSerialPort(SerialDevicePath(p.portName), error);
    if (p.serial) SetUpLine(p.serial);
}

void PauseUnlessStopped(const std::atomic<uint32_t>& run, uint32_t ms) {
    for (uint32_t slept = 0; slept < ms && run.load() != 0; slept += 100) ClockSleep(100);
}

// The daemon's segments, attached by the reader when the first sample is due;
// one that cannot be attached is tried again a minute later.
struct TimeDaemonSegments {
    std::string name;
    int firstUnit = 0;
    ChronyShm units[2];
    uint64_t lastTry[2] = {0, 0};
    bool tried[2] = {false, false};
    bool failureLogged[2] = {false, false};
};

constexpr uint64_t kShmRetryMs = 60000;
constexpr int kSentencePrecision = -4;  // about 60 ms: the line's jitter
constexpr int kPulsePrecision = -20;    // about a microsecond

void SendSample(TimeDaemonSegments& d, int64_t referenceMicros, int64_t systemMicros, bool fix, bool pulse) {
    int i = pulse ? 1 : 0;
    ChronyShm& shm = d.units[i];
    if (!ChronyShmOpen(shm)) {
        uint64_t now = ClockTickCount();
        if (d.tried[i] && now - d.lastTry[i] < kShmRetryMs) return;
        d.tried[i] = true;
        d.lastTry[i] = now;
        std::string error;
        if (!OpenChronyShm(shm, d.firstUnit + i, error)) {
            if (!d.failureLogged[i])
                LogPost(d.name + ": Unable to attach chrony's shared memory segment of unit " +
                            std::to_string(d.firstUnit + i) + " (" + error + ").",
                        kLogError);
            d.failureLogged[i] = true;
            return;
        }
        if (d.failureLogged[i])
            LogPost(d.name + ": Attached chrony's shared memory segment of unit " + std::to_string(d.firstUnit + i) + ".",
                    kLogInformation);
        d.failureLogged[i] = false;
    }
    WriteChronyShm(shm, referenceMicros, systemMicros, fix, pulse ? kPulsePrecision : kSentencePrecision);
}

void ReaderThread(GpsReaderParams* p) {
    SetCurrentThreadPriority(kReaderAboveNormalNice);
    SetUpLine(p->serial);
    GpsReader reader;
    GpsReaderSettings settings;
    settings.name = p->threadName;
    settings.meanTimeBeforeGprmc = Settings().gpsMeanTimeBeforeGPRMC;
    settings.gpsDebug = Settings().gpsDebug;
    GpsReaderHooks hooks;
    hooks.now = ClockNowUtc;
    hooks.setClock = SetComputerClock;
    hooks.post = [target = p->gpsThread](uint32_t message) { PostThreadMessage(target, message, 0, 0); };
    hooks.ppsHooked = [] { return g_ppsHooked.load(); };
    hooks.ppsMissing = [] { return g_ppsMissing.load(); };
    hooks.ppsStamp = LastPulse;
    TimeDaemonSegments segments;
    segments.name = p->threadName;
    segments.firstUnit = p->shmUnit;
    settings.toTimeDaemon = p->toTimeDaemon;
    hooks.reference = [&segments](int64_t reference, int64_t system, bool fix, bool pulse) {
        SendSample(segments, reference, system, fix, pulse);
    };
    while (p->run->load() != 0) {
        uint8_t bytes[2] = {};
        size_t got = 0;
        bool lineOk = p->serial && ReadSerial(p->serial, bytes, sizeof bytes, got);
        TimeStamp now = ClockNowUtc();
        uint32_t tick = static_cast<uint32_t>(ClockTickCount());
        if (p->run->load() == 0) break;
        if (!lineOk) got = 0;
        if (GpsReaderTake(reader, settings, hooks, bytes, got, now, tick)) {
            PauseUnlessStopped(*p->run, 1000);
            if (!lineOk) ReopenLine(*p);
        }
    }
    for (ChronyShm& shm : segments.units) CloseChronyShm(shm);
}

// Reads a kernel PPS device for as long as the External GPS thread runs; a
// device that is missing or fails is opened again every ten seconds, and
// meanwhile the pulse counts as missing.
struct KernelPpsParams {
    std::string path;
    std::atomic<uint32_t> run{0};
};

constexpr uint32_t kPpsReopenMs = 10000;

void KernelPpsThread(KernelPpsParams* p) {
    bool failureLogged = false;
    while (p->run.load() != 0) {
        std::string error;
        KernelPps* pps = OpenKernelPps(p->path, error);
        if (!pps) {
            if (!failureLogged)
                LogPost(kName + ": Unable to open PPS device " + p->path + " (" + error + ").", kLogError);
            failureLogged = true;
            PauseUnlessStopped(p->run, kPpsReopenMs);
            continue;
        }
        failureLogged = false;
        while (p->run.load() != 0) {
            KernelPulse pulse;
            PpsWait got = WaitKernelPps(pps, 1000, pulse, error);
            if (got == PpsWait::Pulse) KernelPulseArrived(pulse.systemMicros);
            if (got == PpsWait::Failed) {
                LogPost(kName + ": PPS device " + p->path + " failed (" + error + ").", kLogError);
                failureLogged = true;
                break;
            }
        }
        CloseKernelPps(pps);
        if (p->run.load() != 0 && failureLogged) PauseUnlessStopped(p->run, kPpsReopenMs);
    }
}

// Asks the time daemon every little while whether the clock follows the
// receiver; it runs apart, so that a daemon or chronyc that hangs never
// holds the External GPS thread.
struct ChronyWatchParams {
    ThreadId gpsThread = 0;
    std::atomic<uint32_t> run{0};
    std::mutex detailMutex;
    std::string detail;  // the reference, or why chrony could not be asked
};

constexpr uint32_t kChronyPollMs = 16000;

// TM_CHRONY_VIEW carries the view in place of a sender.
bool PostChronyView(ThreadId gps, ChronyView view) {
    return PostThreadMessage(gps, TM_CHRONY_VIEW, static_cast<uintptr_t>(view), 0);
}
ChronyView PostedChronyView(const Message& m) { return static_cast<ChronyView>(m.wParam); }

void ChronyWatchThread(ChronyWatchParams* p) {
    while (p->run.load() != 0) {
        std::string reference, error;
        ChronyView view = AskChrony(reference, error);
        {
            std::lock_guard<std::mutex> lock(p->detailMutex);
            p->detail = view == ChronyView::Unknown ? error : reference;
        }
        PostChronyView(p->gpsThread, view);
        PauseUnlessStopped(p->run, kChronyPollMs);
    }
}

struct ExternalGps {
    ThreadId self = 0;
    uint8_t syncStatus = kSyncCommError;
    bool fix = false;
    bool pinReserved = false;
    uint8_t port = 1;
    bool usePps = false;
    std::string serialName;
    std::string lptName;
    uint8_t gpsDebug = 0;
    bool toTimeDaemon = false;
    ChronyView chronyView = ChronyView::Unknown;
    bool chronyUnreadableLogged = false;
    bool kernelPps = false;
    ThreadId ppsReader = 0;
    KernelPpsParams ppsParams;
    ThreadId chronyWatch = 0;
    ChronyWatchParams chronyParams;
    ThreadId reader = 0;
    bool readerAbandoned = false;  // did not stop: it keeps this state, never freed
    std::atomic<uint32_t> run{0};
    SubscriberList subscribers;
    GpsReaderParams params;
};

void ShowStatus(const ExternalGps& gps) {
    // A pulse that could not be hooked counts as missing, not as OK.
    bool ppsOk = g_ppsHooked.load() && !g_ppsMissing.load();
    ShowTimeSyncStatus(gps.syncStatus, kName, gps.usePps ? 1 : 0, ppsOk ? 1 : 0);
}

void Announce(ExternalGps& gps) {
    PublishSyncStatus(gps.subscribers, gps.syncStatus);
    ShowStatus(gps);
}

bool IsLpt2(const std::string& name) {
    return name.size() == 4 && (name[0] == 'L' || name[0] == 'l') && (name[1] == 'P' || name[1] == 'p') &&
           (name[2] == 'T' || name[2] == 't') && name[3] == '2';
}

bool IsParallelSource(const std::string& source) {
    return source.empty() || ::strcasecmp(source.c_str(), "parallel") == 0;
}

void HookKernelPps(ExternalGps& gps, const std::string& path) {
    gps.kernelPps = true;
    gps.lptName = path;  // the pulse's source in the log lines
    gps.ppsParams.path = path;
    gps.ppsParams.run = 1;
    g_ppsHooked = true;
    KernelPpsParams* params = &gps.ppsParams;
    gps.ppsReader = StartThread([params] { KernelPpsThread(params); }, kName + " PPS");
}

void HookPps(ExternalGps& gps) {
    const std::string& source = Settings().gpsPpsSource;
    if (!IsParallelSource(source)) {
        HookKernelPps(gps, source);
        return;
    }
    gps.port = IsLpt2(gps.lptName) ? 2 : 1;
    if (!ReservePin(gps.port, kLptPpsPin)) {
        LogPost(kName + ": Unable to reserve pin 10 on LPT port.", kLogError);
        return;
    }
    gps.pinReserved = true;
    if (HookIrq(gps.port, PpsInterrupt) != 0) g_ppsHooked = true;
    else LogPost(kName + ": Unable to unmask interrupt.", kLogError);
}

void StartReader(ExternalGps& gps) {
    std::string error;
    SerialPort* serial = OpenSerialPort(SerialDevicePath(gps.serialName), error);
    if (!serial) {
        LogPost(kName + ": Unable to open communication port " + gps.serialName + ".", kLogError);
        LogPost(kName + ": " + gps.serialName + " is " + error + ".", kLogError);
        return;
    }
    GpsReaderParams& p = gps.params;
    p.serial = serial;
    p.portName = gps.serialName;
    p.gpsThread = gps.self;
    std::strncpy(p.threadName, kName.c_str(), sizeof p.threadName - 1);
    p.run = &gps.run;
    p.toTimeDaemon = gps.toTimeDaemon;
    p.shmUnit = static_cast<int>(Settings().gpsChronyShmUnit);
    gps.run = 1;
    if (g_ppsHooked.load()) ClockSleep(1100);
    gps.reader = StartThread([&p] { ReaderThread(&p); }, kName + " reader");
}

bool WaitReader(ThreadId reader, uint32_t ms) {
    uint64_t start = ClockTickCount();
    while (ThreadExists(reader)) {
        if (ClockTickCount() - start >= ms) return false;
        ClockSleep(10);
    }
    return true;
}

void StopHelper(ThreadId& thread, std::atomic<uint32_t>& run) {
    if (thread == 0) return;
    run = 0;
    JoinThread(thread);
    thread = 0;
}

void Stop(ExternalGps& gps) {
    if (gps.kernelPps) {
        StopHelper(gps.ppsReader, gps.ppsParams.run);
        g_ppsHooked = false;
    }
    StopHelper(gps.chronyWatch, gps.chronyParams.run);
    if (gps.pinReserved) {
        if (g_ppsHooked.load()) UnhookIrq(gps.port);
        ReleasePin(gps.port, kLptPpsPin);
        gps.pinReserved = false;
        g_ppsHooked = false;
    }
    bool readerGone = true;
    if (gps.reader) {
        gps.run = 0;
        // Waking the reader's read spares the wait for its time-out.
        {
            std::lock_guard<std::mutex> lock(gps.params.serialMutex);
            if (gps.params.serial) InterruptSerial(gps.params.serial);
        }
        readerGone = WaitReader(gps.reader, kReaderStopWaitMs) || WaitReader(gps.reader, kReaderStopWaitMs);
        if (!readerGone) {
            LogPost(kName + ": Reader did not stop.", kLogError);
            gps.readerAbandoned = true;
        }
    }
    // A reader that did not stop keeps its port: closing it under the reader
    // could hand the descriptor to somebody else.
    if (readerGone && gps.params.serial) {
        CloseSerialPort(gps.params.serial);
        gps.params.serial = nullptr;
    }
    ClearTimeSyncStatus();
    static const char kReady[] = " Ready";
    PostStatusText(kReady);
    DrainQueue();
    LogThreadStopped(kName);
    PostQuitMessage();
}

// With the time daemon's view at hand it decides; otherwise the receiver's
// fix does. A silent receiver (status 2) stays silent whatever was said before.
void UpdateSyncStatus(ExternalGps& gps) {
    if (gps.syncStatus == kSyncCommError) return;
    if (gps.toTimeDaemon && gps.chronyView != ChronyView::Unknown)
        gps.syncStatus = gps.chronyView == ChronyView::FollowsReceiver ? kSyncFixOk : kSyncNoFix;
    else gps.syncStatus = gps.fix ? kSyncFixOk : kSyncNoFix;
}

void HandleFix(ExternalGps& gps, bool fix) {
    gps.fix = fix;
    UpdateSyncStatus(gps);
    Announce(gps);
    if (fix) LogPost(kName + ": Satellite fix OK.", kLogInformation);
    else LogPost(kName + ": Satellite fix lost.", kLogWarning);
}

void HandleChronyView(ExternalGps& gps, ChronyView view, const std::string& detail) {
    if (view == ChronyView::Unknown) {
        if (!gps.chronyUnreadableLogged)
            LogPost(kName + ": Unable to ask chrony how it keeps the clock (" + detail +
                        "); the status follows the receiver.",
                    kLogWarning);
        gps.chronyUnreadableLogged = true;
    } else {
        gps.chronyUnreadableLogged = false;
    }
    if (view != gps.chronyView && view == ChronyView::FollowsReceiver)
        LogPost(kName + ": chrony keeps the clock on the receiver's time (" + detail + ").", kLogInformation);
    if (view != gps.chronyView && view == ChronyView::Elsewhere)
        LogPost(kName + ": chrony does not keep the clock on the receiver's time (" + detail + ").", kLogWarning);
    gps.chronyView = view;
    uint8_t before = gps.syncStatus;
    UpdateSyncStatus(gps);
    if (gps.syncStatus != before) Announce(gps);
}

void HandleMessage(ExternalGps& gps, const Message& m, const MessageRecord& request, MessageRecord& reply) {
    switch (m.message) {
    case TM_SUBSCRIBE: HandleSubscribe(gps.subscribers, request, reply); break;
    case TM_UNSUBSCRIBE: HandleUnsubscribe(gps.subscribers, request); break;
    case TM_GET_SYNC_STATUS: reply.code = gps.syncStatus; break;
    case TM_COMM_LOST:
        // What the receiver said about its fix before it fell silent no longer holds.
        gps.fix = false;
        gps.syncStatus = kSyncCommError;
        Announce(gps);
        LogPost(kName + ": Not receiving data from " + gps.serialName + ".", kLogError);
        break;
    case TM_COMM_OK:
        gps.syncStatus = kSyncNoFix;
        UpdateSyncStatus(gps);
        Announce(gps);
        LogPost(kName + ": Receiving data from " + gps.serialName + ".", kLogInformation);
        break;
    case TM_GPS_FIX_LOST: HandleFix(gps, false); break;
    case TM_GPS_FIX_OK: HandleFix(gps, true); break;
    case TM_CHRONY_VIEW: {
        std::string detail;
        {
            std::lock_guard<std::mutex> lock(gps.chronyParams.detailMutex);
            detail = gps.chronyParams.detail;
        }
        HandleChronyView(gps, PostedChronyView(m), detail);
        break;
    }
    case TM_PPS_MISSING:
        g_ppsMissing = true;
        LogPost(kName + ": Not receiving PPS signal from " + gps.lptName + ". Switching to Non-PPS algorithm.", kLogWarning);
        ShowStatus(gps);
        break;
    case TM_PPS_PULSE:
        if (g_ppsMissing.load()) {
            g_ppsMissing = false;
            LogPost(kName + ": Receiving PPS signal from " + gps.lptName + ". Switching to PPS based algorithm.", kLogInformation);
            ShowStatus(gps);
        }
        if (gps.gpsDebug != 0)
            LogPost(kName + ": Interrupt call from " + gps.lptName + ", System time is " +
                        FormatTimeOfDay(LastPulse().time),
                    kLogInformation);
        break;
    case TM_QUIT: Stop(gps); break;
    default: break;
    }
}

void ExternalGpsThread() {
    auto owned = std::make_unique<ExternalGps>();
    ExternalGps& gps = *owned;
    gps.self = CurrentThreadId();
    g_gpsThreadId = gps.self;
    g_ppsMissing = false;
    g_ppsHooked = false;
    {
        std::lock_guard<std::mutex> lock(g_ppsMutex);
        g_ppsStamp = PpsStampValue{};
    }
    const ProgramSettings& s = Settings();
    gps.usePps = s.gpsUse1ppsSignal != 0;
    gps.serialName = s.gpsSerialPort;
    gps.lptName = s.gpsParallelPort;
    gps.gpsDebug = s.gpsDebug;
    gps.toTimeDaemon = ::strcasecmp(s.gpsClockDiscipline.c_str(), "chrony") == 0;
    if (!gps.toTimeDaemon && !s.gpsClockDiscipline.empty() && ::strcasecmp(s.gpsClockDiscipline.c_str(), "station") != 0)
        LogPost(kName + ": Unknown GPSClockDiscipline '" + s.gpsClockDiscipline + "', the station sets the clock.",
                kLogWarning);
    if (gps.usePps) HookPps(gps);
    if (gps.toTimeDaemon) {
        gps.chronyParams.gpsThread = gps.self;
        gps.chronyParams.run = 1;
        ChronyWatchParams* params = &gps.chronyParams;
        gps.chronyWatch = StartThread([params] { ChronyWatchThread(params); }, kName + " chrony");
    }
    StartReader(gps);
    ShowStatus(gps);
    LogThreadStarted(kName);
    RunMessageLoop(kName, [&gps](const Message& m, const MessageRecord& request, MessageRecord& reply) {
        HandleMessage(gps, m, request, reply);
    });
    if (gps.readerAbandoned) owned.release();
}

}  // namespace

bool StartGps() {
    std::lock_guard<std::mutex> lock(g_lifeMutex);
    ThreadId running = g_running.load();
    if (running != 0 && ThreadExists(running)) return true;
    ThreadId id = StartThread(ExternalGpsThread, kName);
    SetTimeSourceThread(id);
    WaitQueueReady(id);
    g_running = id;
    return true;
}

void StopGps() {
    std::lock_guard<std::mutex> lock(g_lifeMutex);
    ThreadId id = g_running.exchange(0);
    if (id == 0) return;
    PostThreadMessage(id, TM_QUIT, 0, 0);
    JoinThread(id);
    // Devices that start later must not join a source that is gone.
    if (TimeSourceThread() == id) SetTimeSourceThread(0);
}

bool GpsRunning() {
    ThreadId id = g_running.load();
    return id != 0 && ThreadExists(id);
}

ThreadId GpsThread() { return g_running.load(); }

void GpsAtSystemStart() {
    if (Settings().gpsSynchronization == 1 && !GpsRunning()) StartGps();
}

void GpsAtSystemStop() {
    if (Settings().gpsSynchronization != 1) StopGps();
}

void GpsAfterEditor() {
    if (Settings().gpsSynchronization != 1) {
        StopGps();
        return;
    }
    if (GpsRunning()) StopGps();
    StartGps();
}

void StartTimeSyncServices() { StartParallelPortManager(); }

void StopTimeSyncServices() { StopParallelPortManager(); }

}  // namespace tremora
