// The web pages over a real socket: on the SeedLink listener beside SeedLink
// itself, and on a listener of their own.
#include <gtest/gtest.h>

#include <memory>

#include "seed/packet_buffer.h"
#include "seed/seedlink_server.h"
#include "tests/support/temp_dir.h"
#include "tests/web/http_client.h"
#include "web/web_service.h"

namespace tremora {
namespace {

using test::HttpGet;
using test::HttpRequestRaw;

// The first function supplies the body of /status.json, the second that of /status.txt; the tests
// compare both word for word.
WebSources FakeHealth() {
    return {[] { return std::string("{\"running\":true,\"healthy\":true}\n"); },
            [] { return std::string("Tremora: system running\n"); }};
}

// A SeedLink server with one stream, and the pages on its port. dir is declared first and so
// destroyed last, after the buffer whose file lies in it.
struct SeedLinkWithPages {
    test::TempDir dir;
    PacketBuffer buffer;
    SeedLinkServer* server = nullptr;
    SeedSettings settings;
    SeedLinkWithPages() {
        settings.seedLinkServer = true;
        // Port 0 lets the system pick a free port, which port() then reads back from the server.
        settings.seedLinkListen = "127.0.0.1:0";
        std::string error;
        EXPECT_TRUE(OpenPacketBuffer(buffer, dir.Sub("packets.buf"), 1, error)) << error;
        server = StartSeedLinkServer(settings, {{"XX", "ABC", "", "HHZ"}}, {""}, &buffer, error);
        EXPECT_NE(server, nullptr) << error;
        EXPECT_TRUE(StartWebService(FakeHealth(), settings, error)) << error;
    }
    ~SeedLinkWithPages() {
        // The reverse of the start: the server holds a pointer to the buffer, so it must stop
        // before the buffer is closed.
        StopWebService();
        StopSeedLinkServer(server);
        ClosePacketBuffer(buffer);
    }
    uint16_t port() const { return SeedLinkServerPort(server); }
};

TEST(WebService, AnswersPlainHttpOnTheSeedLinkPortAndSeedLinkStillSpeaks) {
    SeedLinkWithPages s;
    // With webListen unset the pages have no listener of their own, which shows as port 0.
    EXPECT_EQ(WebServicePort(), 0);
    struct Case {
        std::string request;
        int status;
        std::string type;
    };
    const Case cases[] = {
        {"GET /status.json HTTP/1.1\r\n\r\n", 200, "application/json"},
        {"GET /status.txt HTTP/1.1\r\n\r\n", 200, "text/plain; charset=utf-8"},
        {"GET /nothing HTTP/1.1\r\n\r\n", 404, "text/plain; charset=utf-8"},
        {"GET /../../etc/passwd HTTP/1.1\r\n\r\n", 404, "text/plain; charset=utf-8"},
        {"GET /%2e%2e/%00 HTTP/1.1\r\n\r\n", 400, "text/plain; charset=utf-8"},
        {"GET nothing-absolute HTTP/1.1\r\n\r\n", 400, "text/plain; charset=utf-8"},
        {"POST /status.json HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 405, "text/plain; charset=utf-8"},
    };
    for (const Case& c : cases) {
        test::HttpAnswer a = HttpRequestRaw(s.port(), c.request);
        EXPECT_EQ(a.status, c.status) << c.request;
        EXPECT_EQ(a.Header("Content-Type"), c.type) << c.request;
        // Holds for the error answers too: the length announced is the number of body bytes
        // received.
        EXPECT_EQ(a.Header("Content-Length"), std::to_string(a.body.size())) << c.request;
    }
    EXPECT_EQ(HttpGet(s.port(), "/status.json").body, "{\"running\":true,\"healthy\":true}\n");
    test::HttpAnswer head = HttpRequestRaw(s.port(), "HEAD /status.txt HTTP/1.1\r\n\r\n");
    EXPECT_EQ(head.status, 200);
    EXPECT_TRUE(head.body.empty());

    // Same port as the requests above: a first line of HELLO gets the SeedLink greeting instead of
    // an HTTP answer.
    test::SeedLinkClient seedlink(s.port());
    seedlink.Line("HELLO");
    EXPECT_EQ(seedlink.TakeLine().rfind("SeedLink v", 0), 0u);
}

TEST(WebService, WithoutThePagesTheSeedLinkPortStillRefusesPlainHttp) {
    SeedLinkWithPages s;
    // The destructor stops the service again, so a second stop must do no harm.
    StopWebService();
    test::HttpAnswer a = HttpGet(s.port(), "/status.json");
    EXPECT_EQ(a.status, 400);
    EXPECT_NE(a.body.find("SeedLink"), std::string::npos);
}

TEST(WebService, WebListenOpensAListenerOfItsOwn) {
    SeedSettings settings;
    settings.webListen = "127.0.0.1:0";
    std::string error;
    ASSERT_TRUE(StartWebService(FakeHealth(), settings, error)) << error;
    // Here the pages do have a port of their own, and no SeedLink server is running.
    ASSERT_NE(WebServicePort(), 0);
    EXPECT_EQ(HttpGet(WebServicePort(), "/status.txt").body, "Tremora: system running\n");
    StopWebService();

    // An address without a port is refused, and the message names the form expected. Nothing was
    // started, so there is nothing to stop afterwards.
    settings.webListen = "192.0.2.1";
    EXPECT_FALSE(StartWebService(FakeHealth(), settings, error));
    EXPECT_NE(error.find("HOST:PORT"), std::string::npos) << error;
}

}  // namespace
}  // namespace tremora
