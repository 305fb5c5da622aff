#include "shell/system_controller.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <vector>

#include "core/message_record.h"
#include "core/messages.h"
#include "platform/clock.h"

namespace tremora {
namespace {

// On a clock running 10 times faster, the ticker's 25 ms poll spans a quarter of a
// second of the station's time; it must still tick once for every second.
TEST(SecondTicker, TicksOncePerClockSecond) {
    setenv("TREMORA_CLOCK_SPEED", "10", 1);
    setenv("TREMORA_CLOCK_START", "2026-01-01T00:00:00.100Z", 1);
    ClockReinitialise();
    ThreadId self = AdoptCurrentThread();
    ThreadId ticker = StartSecondTicker();
    PostThreadMessage(ticker, TM_SUBSCRIBE, 0, self);
    std::vector<uint16_t> seconds;
    Message m;
    while (seconds.size() < 12 && WaitMessage(m, 3000)) {
        if (m.message != TM_TRIGGER_TICK) continue;
        EXPECT_EQ(Publisher(m), ticker);
        seconds.push_back(ClockNowLocal().second);
    }
    PostThreadMessage(ticker, TM_QUIT, 0, 0);
    JoinThread(ticker);
    ASSERT_EQ(seconds.size(), 12u);
    for (size_t i = 1; i < seconds.size(); ++i) EXPECT_EQ((seconds[i - 1] + 1) % 60, seconds[i]) << i;
    EndCurrentThreadQueue();
}

}  // namespace
}  // namespace tremora
