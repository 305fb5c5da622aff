/*
 * Drives a monitor thread from both sides without sleeping. Publish writes a block into slot
 * memory on the test's thread, then has the channel thread send TM_DATA with the slot number to
 * its subscribers. The monitor draws the block and calls the view's functions, which store
 * pictures and titles under a mutex for the test to read. Synchronous requests keep the steps in
 * order: a reply means that the thread has handled what was queued before. The thread registry
 * must be running before a channel is made, and the view must exist before a monitor opens its
 * window and outlive that monitor.
 */
#pragma once
// A channel of the tests' own for the monitors: it answers the requests a
// monitor sends, holds a block memory, and publishes a block when the test
// has written it. The view stands in for the user interface: it keeps the
// picture each monitor window shows and posts the size changes a user makes.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <cmath>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "channels/channel_types.h"
#include "core/message_record.h"
#include "core/messages.h"
#include "core/registry.h"
#include "devices/framework/sample_block.h"
#include "monitors/monitor_view.h"

namespace tremora::test {

// Sent as a request because the subscriber list is local to the channel's loop and only that
// thread may touch it.
constexpr uint32_t kPublishBlock = 0x7F01;  // a test's request: publish the slot in value

// Replies carry pointers to device and memory, not copies, and nothing here is locked. A monitor
// must therefore have ended before its channel is destroyed, and fields are best changed only
// while no request is under way.
class MonitoredChannel {
public:
    MonitoredChannel(uint16_t samplesPerBlock, uint32_t slotCount = 60, bool registerAsChannel = false) {
        registered = registerAsChannel;
        std::snprintf(info.name, sizeof info.name, "Channel01");
        info.number = 1;
        std::snprintf(info.station, sizeof info.station, "BER");
        // Rate and block length are equal, so a block lasts one second whatever its size.
        device.sampleRate = samplesPerBlock;
        device.samplesPerBlock = samplesPerBlock;
        device.slotSize = static_cast<uint16_t>(SampleBlockSize(samplesPerBlock));
        device.blockDuration = 1000;
        device.channelCount = 1;
        slotTotal = slotCount;
        // Sized once and never again: a resize could move the slots away from under the pointers
        // handed out in replies.
        memory.assign(size_t(device.slotSize) * slotTotal, 0);
        // Started last, because Run reads the members set above.
        id = StartThread([this] { Run(); }, "MonitoredChannel");
        // Its loop answers once it has registered: a monitor started next finds it.
        MessageRecord ping;
        SyncRequest(id, TM_PING, ping);
    }
    ~MonitoredChannel() {
        // Quit and join come before the members go, since the loop works on them until it ends.
        PostThreadMessage(id, TM_QUIT, 0, 0);
        JoinThread(id);
    }

    // Writes the block into the next slot and publishes it; returns the slot.
    uint32_t Publish(const std::vector<int32_t>& samples, double mean = 0, uint8_t timeQuality = 2,
                     TimeStamp time = MakeTime(2026, 12, 18, 12, 0, 0)) {
        // Slots are reused in a ring: with 60 slots, the 61st block goes into slot 0 again, over
        // the first one.
        const uint32_t slot = next % slotTotal;
        ++next;
        uint8_t* s = memory.data() + size_t(device.slotSize) * slot;
        SampleBlock h;
        h.slot = slot;
        h.time = time;
        h.timeQuality = timeQuality;
        h.mean = mean;
        EncodeSampleBlockHeader(h, s);
        // Extra samples are cut off at the block length. A shorter vector leaves the rest of the
        // slot as its last use left it.
        for (size_t i = 0; i < samples.size() && i < device.samplesPerBlock; ++i) PutSample(s, i, samples[i]);
        MessageRecord record;
        record.value = slot;
        // Comes after the slot is written, so a subscriber never learns of a half-filled block.
        // When it returns, TM_DATA has gone out.
        SyncRequest(id, kPublishBlock, record);
        return slot;
    }

    DeviceInfo device;
    uint32_t slotTotal = 0;
    uint32_t next = 0;
    std::vector<uint8_t> memory;
    ThreadId id = 0;
    std::string station = "BER", component = "S  Z";
    ChannelInfo info;         // what TM_GET_CHANNEL_INFO answers
    bool registered = false;  // registered as info.name, a channel

private:
    void Run() {
        SubscriberList subscribers;
        // Registered before the loop starts, so an answered ping proves that the name can be
        // found.
        if (registered) RegisterThread(info.name, kThreadChannel, CurrentThreadId());
        RunMessageLoop("MonitoredChannel", [&](const Message& m, const MessageRecord& request, MessageRecord& reply) {
            switch (m.message) {
                case TM_QUIT: PostQuitMessage(); break;
                case TM_SUBSCRIBE: HandleSubscribe(subscribers, request, reply); break;
                case TM_UNSUBSCRIBE: HandleUnsubscribe(subscribers, request); break;
                case TM_GET_DEVICE_INFO: reply.data = &device; break;
                case TM_GET_STATION: SetRecordText(reply, station); break;
                case TM_GET_COMPONENT: SetRecordText(reply, component); break;
                case TM_GET_BLOCK_MEMORY: reply.data = memory.data(); break;
                case TM_GET_SLOT_COUNT: reply.value = slotTotal; break;
                case TM_GET_CHANNEL_INFO:
                    // The caller brings the struct to fill in; without one the request is answered
                    // with nothing written.
                    if (request.data) *static_cast<ChannelInfo*>(request.data) = info;
                    break;
                case TM_GET_CHANNEL_STATE:
                    if (request.data) *static_cast<ChannelState*>(request.data) = ChannelState{};
                    break;
                case TM_GET_MEMORY_INFO:
                    if (request.data) {
                        MemoryInfo& memoryInfo = *static_cast<MemoryInfo*>(request.data);
                        memoryInfo.blockMemory = memory.data();
                        memoryInfo.slotCount = slotTotal;
                        memoryInfo.slotSize = device.slotSize;
                        memoryInfo.samplesPerBlock = device.samplesPerBlock;
                        memoryInfo.sampleRate = device.sampleRate;
                    }
                    break;
                case TM_GET_RINGBUFFER_THREAD: reply.value = 0; break;
                case kPublishBlock: subscribers.Publish(TM_DATA, CurrentThreadId(), request.value); break;
                default: break;
            }
        });
    }
};

// What the user interface would show of each monitor window.
class PictureView {
public:
    // The functions set here are called from the monitor's thread while the test reads from its
    // own, so each takes the mutex.
    explicit PictureView(QSize client) : client_(client) {
        MonitorView view;
        view.open = [this](WindowHandle w, const MonitorWindowShape& shape) {
            std::lock_guard<std::mutex> lock(mutex_);
            shapes_[w] = shape;
            window_ = w;
            // The size message gives the monitor its client area, as a real window would on
            // opening.
            PostWindowMessage(w, kWindowSize, 0, PackClientSize(client_.width(), client_.height()));
        };
        view.show = [this](WindowHandle w, const QImage& piece, QPoint at, QSize size) {
            std::lock_guard<std::mutex> lock(mutex_);
            QImage& picture = pictures_[w];
            // A new size starts a new picture, and the old contents are dropped. Magenta is
            // neither green nor white, so an area that the monitor failed to paint fails both
            // colour checks.
            if (picture.size() != size) {
                picture = QImage(size, QImage::Format_RGB32);
                picture.fill(Qt::magenta);
            }
            QPainter p(&picture);
            p.drawImage(at, piece);
        };
        view.setTitle = [this](WindowHandle w, const std::string& title) {
            std::lock_guard<std::mutex> lock(mutex_);
            titles_[w] = title;
        };
        view.placement = [this](WindowHandle, WindowPlacement& placement) {
            std::lock_guard<std::mutex> lock(mutex_);
            placement = closingPlacement;
            return true;
        };
        view.close = [this](WindowHandle w) {
            std::lock_guard<std::mutex> lock(mutex_);
            closed_.push_back(w);
        };
        view.screen = QSize(1280, 800);
        SetMonitorView(view);
    }
    // The functions hold this object's address, so they are replaced by empty ones before it goes.
    ~PictureView() { SetMonitorView(MonitorView{}); }

    // Waits until a newly opened window has started (titled and subscribed).
    WindowHandle WaitForNewWindow(WindowHandle old, ThreadId monitor) {
        // Each ping waits for one turn of the monitor's loop, which paces the tries. After 1000 of
        // them the result is 0, no window.
        for (int i = 0; i < 1000; ++i) {
            {
                // The inner block releases the mutex before the ping. Holding it would leave the
                // monitor waiting in a view function and this thread waiting for the monitor.
                std::lock_guard<std::mutex> lock(mutex_);
                if (window_ != old && !titles_[window_].empty()) return window_;
            }
            MessageRecord record;
            SyncRequest(monitor, TM_PING, record);
        }
        return 0;
    }
    WindowHandle Window() {
        std::lock_guard<std::mutex> lock(mutex_);
        return window_;
    }
    QImage Picture(WindowHandle w) {
        std::lock_guard<std::mutex> lock(mutex_);
        // A copy of its own, which later painting does not change. A window that has shown nothing
        // gives a null image.
        return pictures_[w].copy();
    }
    std::string Title(WindowHandle w) {
        std::lock_guard<std::mutex> lock(mutex_);
        return titles_[w];
    }
    MonitorWindowShape Shape(WindowHandle w) {
        std::lock_guard<std::mutex> lock(mutex_);
        return shapes_[w];
    }
    size_t Closed() {
        std::lock_guard<std::mutex> lock(mutex_);
        return closed_.size();
    }
    WindowPlacement closingPlacement;

private:
    QSize client_;
    std::mutex mutex_;
    WindowHandle window_ = 0;
    std::map<WindowHandle, MonitorWindowShape> shapes_;
    std::map<WindowHandle, QImage> pictures_;
    std::map<WindowHandle, std::string> titles_;
    std::vector<WindowHandle> closed_;
};

// Waits until the thread has handled everything posted to it before.
inline void Settle(ThreadId thread) {
    MessageRecord record;
    SyncRequest(thread, TM_PING, record);
}

inline std::vector<int32_t> Sine(int n, double amplitude, double cycles, int32_t offset = 0) {
    std::vector<int32_t> v(n);
    // With n 100, amplitude 1000, one cycle and offset 500, sample 25 is the peak, 1500, and
    // sample 75 the trough, -500.
    for (int i = 0; i < n; ++i) v[i] = offset + static_cast<int32_t>(std::lround(amplitude * std::sin(2 * M_PI * cycles * i / n)));
    return v;
}

// An exact match: a pixel blended between trace and background counts as neither green nor white.
inline bool IsGreen(QRgb c) { return c == qRgb(0, 128, 0); }
inline bool IsWhite(QRgb c) { return c == qRgb(255, 255, 255); }

}  // namespace tremora::test
