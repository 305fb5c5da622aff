// An event whose recording starts in the last seconds of a month: its S-file
// is named for that month and must lie in that month's directory, where the
// analysis package looks for it, although the event itself is declared in the
// new month.
#include <gtest/gtest.h>

#include <memory>

#include "channels/channel_config.h"
#include "core/files.h"
#include "core/settings.h"
#include "devices/wavegen/wavegen.h"
#include "tests/support/station.h"
#include "tests/support/wave_station.h"
#include "tests/trigger/event_check.h"
#include "trigger/triggerset.h"

namespace tremora {
namespace {

TEST(EventSFileMonth, AnEventRecordedFromDecemberHasItsSFileInDecember) {
    // The generator's first event comes 31 s after its start, the recording
    // 10 s before it: at about 23:59:51, the event itself after midnight.
    test::UseSimulatedClock(20, "2026-12-31T23:59:30.000Z");
    test::Station station("CreateSFileSubDirs=1\n");
    WaveGenConfig generator = DefaultWaveGenConfig();
    for (int c = 0; c < 4; ++c) generator.channel[c] = {static_cast<uint16_t>(c + 1), 30, 5};
    ASSERT_TRUE(test::WriteWaveGenerator(generator));
    TriggerSet set;
    set.name = "Waves";
    set.minChannels = 2;
    for (unsigned n = 1; n <= 4; ++n) {
        ChannelConfig c = test::WaveChannel(n);
        c.triggerEnabled = 1;
        c.staLength = 0.5f;
        c.ltaLength = 30.0f;
        c.triggerRatio = 2.0f;
        c.detriggerRatio = 1.2f;
        ASSERT_TRUE(test::WriteChannel(n, c));
        set.trigChannels[n - 1] = set.dumpChannels[n - 1] = 1;
    }
    ASSERT_TRUE(WriteTriggerSet(TriggerSetPath(set.name), set));

    station.Start();
    ASSERT_TRUE(station.log().WaitFor("Tremora: Event dumped.", 30));
    station.Stop();
    std::vector<std::string> events = test::FileNamesIn(Settings().eventFileDir);
    ASSERT_EQ(events.size(), 1u);
    const std::string& name = events[0];
    ASSERT_EQ(name.substr(0, 14), "2026-12-31-235") << "the recording must start before midnight";
    std::string sfile = name.substr(8, 2) + "-" + name.substr(11, 4) + "-" + name.substr(16, 2) + "L.S202612";
    std::vector<std::string> december = test::FileNamesIn(Settings().sFileDir + "/2026/12");
    EXPECT_EQ(december, std::vector<std::string>{sfile});
    EXPECT_TRUE(test::FileNamesIn(Settings().sFileDir + "/2027/01").empty());
}

}  // namespace
}  // namespace tremora
