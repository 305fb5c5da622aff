// One block's way through a station: the reader posts it to its device
// thread, which publishes it to its channels (on its own thread, through their
// direct subscriptions); each channel copies it, runs its mean and STA/LTA
// detector, writes it into its ring buffer and publishes it to a subscriber
// standing for the network trigger. Wall time is until the
// trigger's stand-in holds the block of every channel; CPU time is the whole
// process's, ring buffers included. "Spaced" leaves 2 ms between blocks, so
// that every thread goes to sleep between two of them as in a station (where
// they come a second apart); "BackToBack" sends the next block at once.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "channels/channel_config.h"
#include "channels/channel_thread.h"
#include "channels/channel_types.h"
#include "core/files.h"
#include "core/message_record.h"
#include "core/messages.h"
#include "core/registry.h"
#include "core/settings.h"
#include "devices/framework/sample_block.h"
#include "ringbuffer/ring_create.h"
#include "ringbuffer/ringbuffer_thread.h"
#include "bench/scratch_dir.h"

namespace tremora {
namespace {

constexpr uint16_t kRate = 250;
constexpr uint16_t kSlots = 60;

struct BenchDevice {
    DeviceInfo info;
    std::vector<std::vector<uint8_t>> rings;
    ThreadId thread = 0;
};

// A device thread as the framework runs it, without a reader: it answers the
// channel's questions and publishes what the benchmark posts.
ThreadId StartBenchDevice(BenchDevice& device, uint16_t channels) {
    DeviceInfo& info = device.info;
    info.sampleRate = info.samplesPerBlock = kRate;
    info.channelCount = channels;
    info.slotSize = static_cast<uint16_t>(SampleBlockSize(kRate));
    info.blockDuration = 1000;
    info.slotCount = kSlots;
    device.rings.assign(channels, std::vector<uint8_t>(size_t(kSlots) * info.slotSize));
    for (uint16_t c = 0; c < channels; ++c) info.rings[c] = device.rings[c].data();
    std::atomic<bool> ready{false};
    device.thread = StartThread([&device, &ready] {
        auto subscribers = std::make_unique<SubscriberList>();
        RegisterThread("Bench device", kThreadDevice, CurrentThreadId());
        ready = true;
        RunMessageLoop("Bench device", [&](const Message& m, const MessageRecord& request, MessageRecord& reply) {
            switch (m.message) {
                case TM_GET_DEVICE_INFO: reply.data = &device.info; break;
                case TM_SUBSCRIBE: HandleSubscribe(*subscribers, request, reply); break;
                case TM_UNSUBSCRIBE: HandleUnsubscribe(*subscribers, request); break;
                case TM_DATA: subscribers->Publish(TM_DATA, CurrentThreadId(), BlockSlot(m)); break;
                case TM_QUIT: PostQuitMessage(); break;
                default: break;
            }
        });
        UnregisterThread(CurrentThreadId());
    });
    while (!ready) std::this_thread::yield();
    return device.thread;
}

// The network trigger's part of a block: it reads the block's trigger flag
// in the channel's memory, and tells the benchmark when all have come.
struct TriggerStandIn {
    std::atomic<uint32_t> blocks{0};  // blocks received from every channel
    ThreadId thread = 0;
};

void WriteBlock(BenchDevice& device, uint32_t slot, uint64_t n) {
    const DeviceInfo& info = device.info;
    SampleBlock header;
    header.slot = slot;
    header.time = MakeTime(2026, 12, 18, 12, int(n / 60 % 60), int(n % 60));
    header.timeQuality = 2;
    for (uint16_t c = 0; c < info.channelCount; ++c) {
        uint8_t* p = info.rings[c] + size_t(slot) * info.slotSize;
        EncodeSampleBlockHeader(header, p);
        for (uint16_t i = 0; i < kRate; ++i)
            PutSample(p, i, int32_t(1000 * std::sin(0.05 * double(n * kRate + i) * (c % 7 + 1))));
    }
}

void BlockPath(benchmark::State& state, bool spaced) {
    const uint16_t channels = static_cast<uint16_t>(state.range(0));
    static bool prepared = [] {
        ProgramSettings& s = Settings();
        s.progDir = ScratchDir("tremora-bench-path");
        DeriveDirectories(s);
        s.rngBufDir = JoinPath(s.progDir, "Ringbuffers");
        StartThreadRegistry();
        SetRingBufferStarter(StartRingBufferThread);
        return true;
    }();
    (void)prepared;
    BenchDevice device;
    StartBenchDevice(device, channels);

    std::vector<ThreadId> channelThreads;
    for (uint16_t c = 1; c <= channels; ++c) {
        std::string name = ChannelDirName(c);
        ChannelConfig config;
        config.station = "BNCH";
        config.deviceName = "Bench device";
        config.deviceChannel = static_cast<uint8_t>(c);
        config.triggerEnabled = 1;
        config.staLength = 1.0f;
        config.ltaLength = 60.0f;
        config.ringBufferEnabled = 1;
        config.memoryMinutes = 1;
        ChannelStart start;
        start.number = static_cast<uint8_t>(c);
        start.channelDir = ChannelDirPath(name);
        start.ringBufferDir = RingBufferDirPath(name);
        start.deviceThread = device.thread;
        CreateDirectoryTree(start.channelDir);
        CreateDirectoryTree(start.ringBufferDir);
        WriteChannelConfig(start.channelDir, config);
        std::string sts = JoinPath(start.ringBufferDir, "RingBuffer.sts");
        if (!PathExists(sts)) {
            RingBufferStartInfo ring;
            ring.ringDir = start.ringBufferDir;
            ring.channelDir = start.channelDir;
            ring.channelNumber = start.number;
            ring.blockDuration = 1000;
            ring.samplesPerBlock = kRate;
            ring.slotSize = static_cast<uint16_t>(SampleBlockSize(kRate));
            ring.sampleRate = kRate;
            RingBufferConfig ringConfig;
            ringConfig.bytesPerSample = 2;
            ComputeRingGeometry(1000, kRate, ringConfig);
            RingBufferStatus status;
            CreateRing(ring, ringConfig, status, nullptr);
        }
        channelThreads.push_back(StartChannelThread(start));
    }

    TriggerStandIn trigger;
    std::atomic<bool> subscribed{false};
    trigger.thread = StartThread([&] {
        for (ThreadId c : channelThreads) Subscribe(TM_DATA, c, CurrentThreadId(), 0);
        subscribed = true;
        std::vector<MemoryInfo> memory(channelThreads.size());
        for (size_t i = 0; i < channelThreads.size(); ++i) {
            MessageRecord r;
            r.data = &memory[i];
            SyncRequest(channelThreads[i], TM_GET_MEMORY_INFO, r);
        }
        Message m;
        uint32_t flags = 0;
        size_t received = 0;
        while (GetMessage(m) && m.message != TM_QUIT) {
            if (m.message != TM_DATA) continue;
            for (size_t i = 0; i < channelThreads.size(); ++i)
                if (channelThreads[i] == BlockSender(m)) flags += ChannelSlot(memory[i], BlockSlot(m))[29];
            if (++received % channelThreads.size() != 0) continue;
            trigger.blocks.fetch_add(1, std::memory_order_release);
            trigger.blocks.notify_one();
        }
        benchmark::DoNotOptimize(flags);
        for (ThreadId c : channelThreads) Unsubscribe(TM_DATA, c, CurrentThreadId(), 0);
    });
    while (!subscribed) std::this_thread::yield();
    for (ThreadId c : channelThreads) PostThreadMessage(c, TM_START, 0, 0);
    for (ThreadId c : channelThreads) {
        MessageRecord r;
        SyncRequest(c, TM_PING, r);  // started and subscribed
    }

    uint64_t n = 0;
    for (auto _ : state) {
        uint32_t slot = uint32_t(n % kSlots);
        WriteBlock(device, slot, n++);
        uint32_t before = trigger.blocks.load(std::memory_order_acquire);
        PostBlock(device.thread, TM_DATA, slot);
        // Blocked, not spinning, so that the process's CPU time is the station's.
        for (uint32_t seen = before; seen == before; seen = trigger.blocks.load(std::memory_order_acquire))
            trigger.blocks.wait(before, std::memory_order_acquire);
        if (spaced) {
            state.PauseTiming();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.counters["channels"] = channels;

    PostThreadMessage(trigger.thread, TM_QUIT, 0, 0);
    JoinThread(trigger.thread);
    PostThreadMessage(device.thread, TM_QUIT, 0, 0);
    JoinThread(device.thread);
    for (ThreadId c : channelThreads) {
        PostThreadMessage(c, TM_STOP, 0, 0);
        PostThreadMessage(c, TM_QUIT, 0, 0);
    }
    for (ThreadId c : channelThreads) WaitThreadGone(c, 10);
    PostThreadMessage(RegistryThread(), TM_REGISTRY_CLEAR, 0, 0);
}

void Spaced(benchmark::State& state) { BlockPath(state, true); }
void BackToBack(benchmark::State& state) { BlockPath(state, false); }

BENCHMARK(Spaced)->Arg(1)->Arg(52)->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BackToBack)->Arg(1)->Arg(52)->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tremora

BENCHMARK_MAIN();
