/*
 * Runs the thread behind the activity window: it asks channels, ring buffers and triggers for
 * their state once, then keeps the table current from the messages they publish. Those messages
 * change the ActivityMonitor and mark rows, while drawing waits for the timer tick, which asks for
 * outstanding channel values and sends one piece of picture to the view. Messages about showing,
 * scrolling and painting draw at once. Close ends the message loop, and the pin and the
 * registration are given back after it.
 */
#include "monitors/activity_monitor_thread.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "core/eventlog.h"
#include "core/files.h"
#include "core/message_record.h"
#include "core/messages.h"
#include "core/settings.h"
#include "core/window_placement.h"
#include "monitors/activity_monitor.h"
#include "monitors/monitor_view.h"
#include "ringbuffer/ringbuffer_thread.h"
#include "timesync/parallel_port.h"

namespace tremora {
namespace {

constexpr uint8_t kPinPort = 1;
constexpr uint8_t kPin = 3;
constexpr char kPlacementFile[] = "MainMonitor.wnd";

struct ActivityThread {
    ActivityMonitor monitor;
    MonitorView view;
    WindowHandle window = 0;
    ThreadId self = 0;
    uint32_t timer = 0;
    bool pinReserved = false;
    bool started = false;
    // What the window shows: nothing is drawn while it is hidden, and only the rows in view.
    bool shown = true;
    // Both ends belong to the band. The first values cover the whole table until a band message
    // arrives; lastRow may lie past the table's end, so AskStates cuts it.
    int firstRow = 0, lastRow = kActivityMaxRows;
    // One flag per index of monitor.rows: 1 means that blocks came for the row and its detector
    // values are still to be asked for. ReadTables stops at kActivityMaxRows rows, so a row's
    // index fits.
    std::vector<uint8_t> stateWanted = std::vector<uint8_t>(kActivityMaxRows, 0);
};

std::string PlacementPath() { return JoinPath(Settings().progDir, kPlacementFile); }

// The changes since the last tick go to the window as one piece: a few
// pictures a second however many blocks arrive.
void Show(ActivityThread& t) {
    ActivityMonitor& a = t.monitor;
    if (!t.view.show || !t.shown) return;
    QRect changed;
    for (const QRect& r : DrawChangedRows(a, t.firstRow, t.lastRow)) changed |= r;
    if (!changed.isEmpty()) t.view.show(t.window, a.picture.copy(changed), changed.topLeft(), a.picture.size());
}

void VisibleBand(ActivityThread& t, const Message& m) {
    const int top = VisibleTop(m), bottom = VisibleBottom(m);
    const int rowHeight = std::max(1, t.monitor.rowHeight);
    // With a header of 20, rows of 15 and a band from 50 to 140, firstRow is 30 / 15 = 2 and
    // lastRow 120 / 15 + 1 = 9; the added row covers one cut off at the bottom. A band that starts
    // inside the header gives row 0.
    t.firstRow = std::max(0, (top - t.monitor.layout.headerHeight) / rowHeight);
    t.lastRow = std::max(t.firstRow, (bottom - t.monitor.layout.headerHeight) / rowHeight + 1);
}

// The threads a start subscribes the window to, with their messages.
template <typename F>
void ForEachSubscription(const ActivityMonitor& a, F f) {
    // StartWindow and Close both walk this list, so what was subscribed is taken back as long as
    // rows, devices and sets stay as ReadTables left them. A ring buffer or trigger thread of 0
    // means there is none; sets are counted from 1.
    for (const ChannelRow& r : a.rows) {
        if (r.ringBufferThread)
            for (uint32_t m : {TM_RB_DATA_WRITTEN, TM_RB_NEW_FILE, TM_RB_HALTED}) f(m, r.ringBufferThread);
        for (uint32_t m : {TM_DATA, TM_CHANNEL_TRIGGER_ON, TM_CHANNEL_TRIGGER_OFF}) f(m, r.channelThread);
    }
    for (ThreadId device : a.devices) f(TM_COMM_LOST, device);
    for (int s = 1; s <= kActivityTriggerSets; ++s)
        if (a.sets[s].thread)
            for (uint32_t m : {TM_TRIGGER_ON, TM_TRIGGER_OFF}) f(m, a.sets[s].thread);
}

void StartWindow(ActivityThread& t) {
    t.timer = SetThreadTimer(kActivityTimerMs);
    ForEachSubscription(t.monitor, [&t](uint32_t m, ThreadId producer) { Subscribe(m, producer, 0, t.window); });
    t.started = true;
}

// Reached from TM_QUIT and from the window. Timer and subscriptions go first so that their
// messages stop, the placement is read while the window still exists, and the quit message is
// posted after the drain, since a later drain could remove it.
void Close(ActivityThread& t) {
    if (t.timer) KillThreadTimer(t.timer);
    t.timer = 0;
    if (t.started)
        ForEachSubscription(t.monitor, [&t](uint32_t m, ThreadId producer) { Unsubscribe(m, producer, 0, t.window); });
    t.started = false;
    WindowPlacement placement;
    if (t.view.placement && t.view.placement(t.window, placement)) {
        placement.length = kWindowPlacementSize;
        WriteWindowPlacement(PlacementPath(), placement);
    }
    if (t.view.close) t.view.close(t.window);
    DestroyWindowHandle(t.window);
    DrainQueue();
    PostQuitMessage();
}

// The detector's values of a channel with new blocks are asked for once a
// tick, for the rows in view: the window shows no more often than that.
void Data(ActivityThread& t, ThreadId channel, uint32_t slot) {
    ActivityMonitor& a = t.monitor;
    const int row = RowOfChannel(a, channel);
    if (row < 0) return;
    ActivityData(a, channel, slot, nullptr);
    if (a.rows[row].info.triggerEnabled) t.stateWanted[row] = 1;
}

void AskStates(ActivityThread& t) {
    ActivityMonitor& a = t.monitor;
    if (!t.shown) return;
    // The size becomes an int before 1 is taken off: an empty table gives -1 and no pass, where an
    // unsigned size would wrap.
    const int end = std::min<int>(static_cast<int>(a.rows.size()) - 1, t.lastRow);
    for (int row = t.firstRow; row <= end; ++row) {
        if (!t.stateWanted[row]) continue;
        // Cleared before asking, so a channel that does not answer is asked again after its next
        // block, not at each tick. Flags of rows out of view stay set until the band reaches them.
        t.stateWanted[row] = 0;
        ChannelState state;
        MessageRecord record;
        record.data = &state;
        if (SyncRequest(a.rows[row].channelThread, TM_GET_CHANNEL_STATE, record) == 0) continue;
        a.rows[row].state = state;
        a.dirty[row] |= kPartValues;
    }
}

uintptr_t Procedure(ActivityThread& t, const Message& m) {
    ActivityMonitor& a = t.monitor;
    const ThreadId from = Publisher(m);
    switch (m.message) {
        case TM_FRAME_INIT: StartWindow(t); break;
        case TM_DATA: Data(t, BlockSender(m), BlockSlot(m)); break;
        case TM_COMM_LOST: ActivityCommLost(a, from); break;
        case TM_RB_DATA_WRITTEN: ActivityDataWritten(a, from); break;
        case TM_RB_NEW_FILE: ActivityNewFile(a, from, RingFileNumber(m)); break;
        case TM_RB_HALTED: ActivityHalted(a, from); break;
        case TM_CHANNEL_TRIGGER_ON: ActivityChannelTrigger(a, from, true); break;
        case TM_CHANNEL_TRIGGER_OFF: ActivityChannelTrigger(a, from, false); break;
        case TM_TRIGGER_ON: ActivityTrigger(a, from, true); break;
        case TM_TRIGGER_OFF: ActivityTrigger(a, from, false); break;
        case kWindowPaint:
            DrawChangedRows(a);
            if (t.view.show) t.view.show(t.window, a.picture, QPoint(0, 0), a.picture.size());
            return 0;
        case kWindowShowState:
            // Set first, because AskStates and Show both return at once while it is false.
            t.shown = WindowShown(m);
            AskStates(t);
            Show(t);
            return 0;
        case kWindowVisibleBand:
            VisibleBand(t, m);
            AskStates(t);
            Show(t);
            return 0;
        case kWindowClose:
        case kWindowSysCommand:
            if (m.message == kWindowClose || SysCommand(m) == kSysCommandClose) Close(t);
            return 0;
        default: return 0;
    }
    return 0;
}

// Fills devices, rows and trigger sets by synchronous requests before the window exists. The ids
// array serves three lists in turn, so each is used up before the next call; a uint8_t count is at
// most 255 and fits its 256 places.
void ReadTables(ActivityMonitor& a) {
    ThreadId ids[256] = {};
    const uint8_t devices = ListDevices(ids);
    a.devices.assign(ids, ids + devices);
    const uint8_t channels = ListChannels(ids);
    for (uint8_t i = 0; i < channels && a.rows.size() < kActivityMaxRows; ++i) {
        ChannelRow r;
        r.channelThread = ids[i];
        MessageRecord record;
        record.data = &r.info;
        SyncRequest(r.channelThread, TM_GET_CHANNEL_INFO, record);
        r.info.deviceInfo = nullptr;
        record = MessageRecord{};
        record.data = &r.state;
        SyncRequest(r.channelThread, TM_GET_CHANNEL_STATE, record);
        record = MessageRecord{};
        record.data = &r.memory;
        SyncRequest(r.channelThread, TM_GET_MEMORY_INFO, record);
        record = MessageRecord{};
        SyncRequest(r.channelThread, TM_GET_RINGBUFFER_THREAD, record);
        r.ringBufferThread = record.value;
        r.fileName = "N/A";
        if (r.ringBufferThread) {
            record = MessageRecord{};
            if (SyncRequest(r.ringBufferThread, TM_GET_FILE_NAME, record)) r.fileName = record.text;
        }
        a.rows.push_back(r);
    }
    const uint8_t triggers = ListTriggers(ids);
    for (uint8_t i = 0; i < triggers; ++i) {
        MessageRecord record;
        // The number indexes sets, so it is read after a successful request and skipped when
        // outside 1 to kActivityTriggerSets.
        if (!SyncRequest(ids[i], TM_TRIGGER_GET_NUMBER, record) || record.value < 1 || record.value > kActivityTriggerSets)
            continue;
        TriggerSetEntry& set = a.sets[record.value];
        set.thread = ids[i];
        record = MessageRecord{};
        set.inEvent = SyncRequest(ids[i], TM_TRIGGER_IN_EVENT, record) != 0;
        set.trigChannels.fill(0);
        record = MessageRecord{};
        record.data = set.trigChannels.data();
        SyncRequest(ids[i], TM_TRIGGER_GET_CHANNELS, record);
    }
}

void ActivityMonitorThread(EventHandle ready) {
    auto state = std::make_unique<ActivityThread>();
    ActivityThread& t = *state;
    ActivityMonitor& a = t.monitor;
    t.self = CurrentThreadId();
    t.view = CurrentMonitorView();
    ReadTables(a);
    PrepareActivityMonitor(a, t.view.font ? &*t.view.font : nullptr);
    t.window = CreateWindowHandle([&t](const Message& m) { return Procedure(t, m); });
    MonitorWindowShape shape;
    shape.title = kActivityMonitorName;
    shape.clientWidth = 494;
    shape.clientHeight = 270;
    shape.headerHeight = a.layout.headerHeight;
    shape.lineStep = a.rowHeight;
    shape.placementValid = ReadWindowPlacement(PlacementPath(), shape.placement);
    if (t.view.open) t.view.open(t.window, shape);
    if (t.view.show) t.view.show(t.window, a.picture, QPoint(0, 0), a.picture.size());

    t.pinReserved = ReservePin(kPinPort, kPin);
    if (t.pinReserved) a.setPin = [](bool high) { SetPin(kPinPort, kPin, high ? 1 : 0); };
    else
        LogPost(std::string(kActivityMonitorName) + ": Unable to reserve pin 3 on LPT 1.",
                ParallelPortNeeded(kPinPort) ? kLogError : kLogInformation);

    RegisterThread(kActivityMonitorName, kThreadActivityMonitor, t.self);
    PostWindowMessage(t.window, TM_FRAME_INIT, 0, 0);
    LogThreadStarted(kActivityMonitorName);
    // The starter waits for this event, so a new early return above it would have to set it too.
    SetEvent(ready);
    RunMessageLoop(kActivityMonitorName, [&t](const Message& message, const MessageRecord&, MessageRecord&) {
        if (message.message == TM_QUIT) Close(t);
        if (message.message == kTimerMessage && message.timerId == t.timer) {
            // AskStates marks the rows whose values it fetched, so it runs before Show to have
            // them drawn in the same tick.
            ActivityTick(t.monitor);
            AskStates(t);
            Show(t);
        }
    });
    if (t.pinReserved) {
        SetPin(kPinPort, kPin, 0);
        ReleasePin(kPinPort, kPin);
    }
    UnregisterThread(t.self);
    LogThreadStopped(kActivityMonitorName);
}

}  // namespace

ThreadId StartActivityMonitor() {
    if (!HaveMonitorView()) return 0;
    return StartThreadAndWait([](EventHandle ready) { ActivityMonitorThread(ready); }, kActivityMonitorName);
}

}  // namespace tremora
