/*
 * Runs one thread per channel monitor window. It asks the channel for its geometry and block
 * memory, reads the saved settings, prepares the drawing and opens the window; TM_FRAME_INIT then
 * subscribes to the blocks. Each TM_DATA goes through MonitorBlock, and the pieces it reports as
 * changed are copied to the view. The ways to end meet in Close, which puts the placement into the
 * settings, and these are written once the message loop has returned.
 */
#include "monitors/channel_monitor_thread.h"

#include <memory>

#include "core/eventlog.h"
#include "core/message_record.h"
#include "core/messages.h"
#include "devices/framework/sample_block.h"
#include "monitors/channel_monitor.h"
#include "monitors/monitor_view.h"
#include "platform/clock.h"

namespace tremora {
namespace {

struct MonitorThread {
    ChannelMonitor monitor;
    MonitorView view;
    WindowHandle window = 0;
    ThreadId self = 0;
    bool subscribed = false;
    bool shown = true;  // a hidden window gets no pieces; it is painted whole when it shows again
};

void Log(const MonitorThread& t, const std::string& text, LogLevel level) { LogPost(t.monitor.name + ": " + text, level); }

void Show(MonitorThread& t, const std::vector<QRect>& changed) {
    ChannelMonitor& m = t.monitor;
    // Callers draw into the picture before calling this, so it stays current while nothing is
    // sent.
    if (!t.view.show || !t.shown) return;
    for (const QRect& r : changed)
        if (!r.isEmpty()) t.view.show(t.window, m.picture.copy(r), r.topLeft(), m.picture.size());
}

void Repaint(MonitorThread& t) {
    PaintMonitor(t.monitor);
    Show(t, {t.monitor.picture.rect()});
}

// The placement has to be read before the window is closed; it is stored here and written to the
// file by ChannelMonitorThread. The quit message comes after the drain, which could otherwise
// remove it.
void Close(MonitorThread& t) {
    ChannelMonitor& m = t.monitor;
    if (t.subscribed) Unsubscribe(TM_DATA, m.channelThread, 0, t.window);
    t.subscribed = false;
    WindowPlacement placement;
    if (t.view.placement && t.view.placement(t.window, placement)) {
        placement.length = kWindowPlacementSize;
        m.settings.placement = placement;
    }
    if (t.view.close) t.view.close(t.window);
    DestroyWindowHandle(t.window);
    DrainQueue();
    PostQuitMessage();
}

void SettingsChanged(MonitorThread& t, const Message& message) {
    // The message hands over ownership: the settings are deleted when this function returns, so
    // the sender must not use them again. Without settings the current ones are applied anew,
    // which still restarts the trace.
    std::unique_ptr<MonitorSettings> settings(ChangedSettings(message));
    ChannelMonitor& m = t.monitor;
    ApplyMonitorSettings(m, settings ? *settings : m.settings);
    if (t.view.setTitle) t.view.setTitle(t.window, MonitorTitle(m));
    Repaint(t);
}

uintptr_t Procedure(MonitorThread& t, const Message& message) {
    ChannelMonitor& m = t.monitor;
    switch (message.message) {
        case TM_FRAME_INIT:
            // Layout comes before the subscription, so the first block finds rows and columns set.
            // The size is the requested one unless a size message came earlier.
            LayOutMonitor(m, m.clientWidth, m.clientHeight);
            if (t.view.setTitle) t.view.setTitle(t.window, MonitorTitle(m));
            Subscribe(TM_DATA, m.channelThread, 0, t.window);
            t.subscribed = true;
            break;
        case TM_DATA: Show(t, MonitorBlock(m, BlockSlot(message))); break;
        case TM_MONITOR_SETTINGS_CHANGED: SettingsChanged(t, message); break;
        case kWindowSize:
            ResizeMonitor(m, ClientWidth(message), ClientHeight(message));
            Repaint(t);
            break;
        case kWindowPaint: Repaint(t); break;
        case kWindowShowState:
            t.shown = WindowShown(message);
            if (t.shown) Repaint(t);
            break;
        case kWindowSysCommand:
            if (SysCommand(message) == kSysCommandProperties && t.view.editProperties) {
                m.settings.window = t.window;
                t.view.editProperties(t.window, m.settings, !m.reduction.empty());
            }
            if (SysCommand(message) == kSysCommandClose) {
                // Closing by this command clears open, so OpenSavedChannelMonitor will not bring
                // the window back. TM_QUIT and kWindowClose leave it at 1, and the monitor opens
                // again from its file.
                m.settings.open = 0;
                Close(t);
            }
            break;
        case kWindowClose: Close(t); break;
        default: break;
    }
    return 0;
}

// Asks the channel for what the monitor draws from; false when it does not answer.
bool AskChannel(MonitorThread& t) {
    ChannelMonitor& m = t.monitor;
    MessageRecord record;
    if (!SyncRequest(m.channelThread, TM_GET_DEVICE_INFO, record) || !record.data) return false;
    // Copied at once, since the record is reused for the requests that follow.
    const DeviceInfo device = *static_cast<const DeviceInfo*>(record.data);
    m.sampleRate = device.sampleRate;
    m.samplesPerBlock = device.samplesPerBlock;
    m.slotSize = device.slotSize;
    RegisterThread(m.name, kThreadChannelMonitor, t.self);
    AddParent(t.self, m.channelThread);
    record = MessageRecord{};
    SyncRequest(m.channelThread, TM_GET_STATION, record);
    m.station = record.text;
    record = MessageRecord{};
    SyncRequest(m.channelThread, TM_GET_COMPONENT, record);
    m.component = record.text;
    record = MessageRecord{};
    SyncRequest(m.channelThread, TM_GET_BLOCK_MEMORY, record);
    // The blocks are read in place through this pointer; the monitor does not own the memory and
    // frees nothing.
    m.blockMemory = static_cast<const uint8_t*>(record.data);
    record = MessageRecord{};
    SyncRequest(m.channelThread, TM_GET_SLOT_COUNT, record);
    m.slotCount = record.value;
    // Zero values would leave nothing to draw. The slot size must hold a block of samplesPerBlock
    // samples, so that reading them does not run into the next slot.
    return m.blockMemory && m.slotCount && m.samplesPerBlock && m.sampleRate &&
           m.slotSize >= SampleBlockSize(m.samplesPerBlock);
}

void ChannelMonitorThread(ChannelMonitorStart start) {
    auto state = std::make_unique<MonitorThread>();
    MonitorThread& t = *state;
    ChannelMonitor& m = t.monitor;
    t.self = CurrentThreadId();
    t.view = CurrentMonitorView();
    m.channelNumber = start.channelNumber;
    m.channelThread = start.channelThread;
    m.channelDir = start.channelDir;
    m.name = ChannelMonitorName(start.channelNumber);
    if (!t.view.open) return;
    if (!AskChannel(t)) {
        Log(t, "The channel gives no data to monitor. The monitor is not opened.", kLogError);
        UnregisterThread(t.self);
        return;
    }
    const MonitorFileRead read = ReadMonitorSettings(m.channelDir, m.settings);
    PrepareChannelMonitor(m, t.view.screen.width(), t.view.screen.height(), t.view.font ? &*t.view.font : nullptr);
    // Follows PrepareChannelMonitor, which fills the reduction buffer, and replaces whatever the
    // file held.
    m.settings.buffer = m.reduction.empty() ? 0 : 1;

    // Inside the lambda m is the message, not the monitor.
    t.window = CreateWindowHandle([&t](const Message& m) { return Procedure(t, m); });
    MonitorWindowShape shape;
    shape.title = m.name;
    shape.clientWidth = m.initialWidth;
    shape.clientHeight = m.layout.MinimumHeight();
    shape.minimumClientWidth = m.initialWidth;
    shape.minimumClientHeight = m.layout.MinimumHeight();
    shape.placementValid = read == MonitorFileRead::Whole;
    shape.placement = m.settings.placement;
    shape.propertiesItem = true;
    // The requested size until the window tells its own.
    LayOutMonitor(m, shape.clientWidth, shape.clientHeight);
    t.view.open(t.window, shape);
    m.settings.open = 1;
    LogThreadStarted(m.name);
    PostWindowMessage(t.window, TM_FRAME_INIT, 0, 0);
    RunMessageLoop(m.name, [&t](const Message& message, const MessageRecord&, MessageRecord&) {
        if (message.message == TM_QUIT) Close(t);
    });
    // After the loop, when Close has stored the placement and the final open flag is known.
    WriteMonitorSettings(m.channelDir, m.settings);
    UnregisterThread(t.self);
    LogThreadStopped(m.name);
}

}  // namespace

ThreadId StartChannelMonitor(const ChannelMonitorStart& start) {
    // The thread's queue exists once StartThread returns.
    return StartThread([start]() { ChannelMonitorThread(start); }, ChannelMonitorName(start.channelNumber));
}

void OpenSavedChannelMonitor(unsigned channelNumber, const std::string& channelDir, ThreadId channelThread) {
    if (!HaveMonitorView() || !channelThread) return;
    MonitorSettings settings;
    // A file that was not read whole opens nothing, whatever its open flag says.
    if (ReadMonitorSettings(channelDir, settings) != MonitorFileRead::Whole || !settings.open) return;
    ChannelMonitorStart start;
    start.channelNumber = static_cast<uint8_t>(channelNumber);
    start.channelThread = channelThread;
    start.channelDir = channelDir;
    StartChannelMonitor(start);
}

}  // namespace tremora
