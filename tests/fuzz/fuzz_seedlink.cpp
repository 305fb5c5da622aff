// What SeedLink clients send: command lines, selectors and times of 3.1 and
// 4.0, the WebSocket handshake and frames; and what a DataLink server answers.
#include <cstddef>
#include <cstdint>
#include <string>

#include "seed/datalink_push.h"
#include "seed/seed_names.h"
#include "seed/seedlink_protocol.h"

using namespace tremora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    SeedLinkCommand command = ParseSeedLinkCommand(text);
    // Each argument goes to every parser, whatever the command was, so selectors, times and names
    // are tried on text meant for something else.
    for (const std::string& a : command.args) {
        StreamSelector selector;
        ParseSelector(a, selector);
        SeedTime t;
        ParseSeedLinkTime(a, t);
        ParseSeedLink4Time(a, t);
        StreamSelector4 selector4;
        if (ParseSelector4(a, selector4)) StreamSelected4({selector4}, SeedStreamName{"XX", "ABC", "00", "HHZ"});
        SeedStreamName name;
        ParseStreamText(a, name);
        WildcardMatch(a, text);
    }
    size_t length = 0;
    // The handshake is answered only for a complete request, and gets just the request's own
    // length, without the bytes that follow.
    if (HttpRequestComplete(text, length)) {
        bool accepted = false;
        WebSocketHandshakeReply(text.substr(0, length), accepted);
    }
    std::string bytes = text;
    WebSocketMessage message;
    // The calls themselves do the work. The limit of 64 bounds an input that holds very many small
    // frames.
    for (int i = 0; i < 64 && TakeWebSocketFrame(bytes, 65536, message) > 0; ++i) {
    }
    // Starts again from the whole input, as the loop above works on the same string.
    bytes = text;
    std::string header, payload;
    for (int i = 0; i < 64 && TakeDataLinkMessage(bytes, header, payload) > 0; ++i) {
    }
    return 0;
}
