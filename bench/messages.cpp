// Message throughput between two threads and the request round trip.
// Run with --benchmark_repetitions=9 --benchmark_report_aggregates_only=true
// and read the medians.
#include <benchmark/benchmark.h>

#include <atomic>

#include "core/message_record.h"
#include "platform/runtime.h"

namespace tremora {
namespace {

constexpr uint32_t kWork = 1100;
constexpr uint32_t kStop = 1101;
constexpr int kBatch = 1000;

// Posts batches to a receiver thread and counts a batch only once the
// receiver has taken every message of it, so that posting and receiving are
// both inside the time.
void PostAndReceive(benchmark::State& state) {
    std::atomic<uint64_t> received{0};
    ThreadId receiver = StartThread([&] {
        Message m;
        uint64_t count = 0;
        while (GetMessage(m) && m.message != kStop) {
            benchmark::DoNotOptimize(m.lParam);
            received.store(++count, std::memory_order_release);
        }
    });
    uint64_t posted = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) PostThreadMessage(receiver, kWork, 0, ++posted);
        while (received.load(std::memory_order_acquire) < posted) {
        }
    }
    PostThreadMessage(receiver, kStop, 0, 0);
    JoinThread(receiver);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBatch);
}
BENCHMARK(PostAndReceive)->UseRealTime();

// Several senders to one receiver; each sender counts a batch once the
// receiver has taken all of it.
constexpr int kMaxSenders = 8;
std::atomic<ThreadId> g_sharedReceiver{0};
std::atomic<uint64_t> g_receivedFrom[kMaxSenders];

void PostFromSeveralSenders(benchmark::State& state) {
    const int sender = state.thread_index();
    if (sender == 0) {
        for (auto& count : g_receivedFrom) count = 0;
        g_sharedReceiver = StartThread([] {
            Message m;
            while (GetMessage(m) && m.message != kStop)
                g_receivedFrom[m.wParam].fetch_add(1, std::memory_order_release);
        });
    }
    while (g_sharedReceiver.load() == 0) {
    }
    ThreadId receiver = g_sharedReceiver.load();
    uint64_t posted = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) PostThreadMessage(receiver, kWork, sender, ++posted);
        while (g_receivedFrom[sender].load(std::memory_order_acquire) < posted) {
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBatch);
}
BENCHMARK(PostFromSeveralSenders)->Threads(4)->UseRealTime();

// One SyncRequest: post with an event, the receiver's loop handles it and
// answers, the requester wakes.
void SyncRequestRoundTrip(benchmark::State& state) {
    ThreadId receiver = StartThread([] {
        RunMessageLoop("Bench", [](const Message& m, const MessageRecord& request, MessageRecord& reply) {
            if (m.message == kStop) PostQuitMessage();
            reply.value = request.value + 1;
        });
    });
    MessageRecord record;
    uint32_t value = 0;
    for (auto _ : state) {
        record.value = value;
        SyncRequest(receiver, kWork, record);
        value = record.value;
    }
    benchmark::DoNotOptimize(value);
    PostThreadMessage(receiver, kStop, 0, 0);
    JoinThread(receiver);
}
BENCHMARK(SyncRequestRoundTrip)->UseRealTime();

}  // namespace
}  // namespace tremora

BENCHMARK_MAIN();
