// The station's page in a real browser (Debian's headless Chromium): served
// on the SeedLink port of a whole station, it shows the verdict and draws a
// live trace of every channel with seisplotjs over the station's own
// SeedLink WebSocket. The screenshot goes to TREMORA_SCREENSHOTS.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

#include "seed/seedlink_server.h"
#include "tests/support/program_runner.h"
#include "tests/web/http_client.h"
#include "tests/web/web_station.h"
#include "web/page.h"

namespace tremora {
namespace {

TEST(WebPage, ChromiumShowsTheVerdictAndDrawsALiveTraceOfEveryChannel) {
    std::string chromium = test::FindInPath("chromium"), node = test::FindInPath("node");
    std::string driver = std::string(TREMORA_SOURCE_DIR) + "/tests/web/js/page_check.mjs";
    if (chromium.empty()) GTEST_SKIP() << "chromium is not installed (Debian package chromium): the page is not tried";
    if (node.empty() || !std::filesystem::exists(std::string(TREMORA_SOURCE_DIR) + "/tests/seed/js/node_modules/ws"))
        GTEST_SKIP() << "node or the npm packages of tests/seed/js are missing: the page is not tried";
    if (FindSeisplotjsBundle().empty())
        GTEST_SKIP() << "the seisplotjs bundle was not built (tools/setup.sh installs web/js): the page is not tried";
    test::UseSimulatedClock(20, "2026-12-18T10:59:30.000Z");
    test::Station station;
    ASSERT_NO_FATAL_FAILURE(test::ConfigureWebStation(station, "", false));
    station.Start();
    std::string error;
    ASSERT_TRUE(StartWebService(test::FakeHealthSources(), CurrentSeedSettings(), error)) << error;
    SeedLinkServerState server = SeedLinkServerSnapshot();
    ASSERT_TRUE(server.running);
    uint16_t port = static_cast<uint16_t>(std::atoi(server.address.substr(server.address.rfind(':') + 1).c_str()));
    // Until both channels have sent SeedLink packets, so that the page has data to draw at once.
    ASSERT_TRUE(test::WaitUntil([] { return SeedLinkServerSnapshot().packetsHeld >= 4; }, 30));
    std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
    test::HttpAnswer page = test::HttpGet(port, "/");
    EXPECT_EQ(page.Header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(page.Header("Content-Security-Policy").find("default-src 'self'"), std::string::npos);
    EXPECT_EQ(test::HttpGet(port, "/js/seisplotjs.mjs").Header("Content-Type"), "text/javascript; charset=utf-8");

    test::TempDir dir;
    const char* screenshots = std::getenv("TREMORA_SCREENSHOTS");
    std::string shot = screenshots && *screenshots ? std::string(screenshots) + "/web-page.png" : "";
    if (!shot.empty()) CreateDirectoryTree(screenshots);
    std::vector<std::string> args = {driver, chromium, dir.Sub("profile"), url, "2", shot};
    // Chromium's sandbox refuses to run as root.
    if (::geteuid() == 0) args.push_back("--no-sandbox");
    test::ProgramResult seen = test::RunProgram(node, args);
    ASSERT_EQ(seen.status, 0) << seen.out << seen.err;
    EXPECT_NE(seen.out.find("\"verdict\":\"verdict healthy\",\"text\":\"Healthy: everything configured records."),
              std::string::npos) << seen.out;
    EXPECT_NE(seen.out.find("\"helicorder\":1200"), std::string::npos) << seen.out;  // today's picture is shown
    for (const char* stream : {"XX.WAV1..EHZ", "XX.WAV2..EHZ"}) {
        std::smatch m;
        std::regex drawn(std::string("\\[\"") + stream + "\",([0-9]+)\\]");
        ASSERT_TRUE(std::regex_search(seen.out, m, drawn)) << stream << "\n" << seen.out;
        EXPECT_GT(std::stoi(m[1]), 100) << stream;
    }
    StopWebService();
    station.Stop();
}

}  // namespace
}  // namespace tremora
