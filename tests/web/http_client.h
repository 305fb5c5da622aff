/*
 * Sends one request through a SeedLinkClient, waits for the server to close the connection and
 * cuts the received bytes at the first blank line. HttpGet only builds the text for
 * HttpRequestRaw, which tests can also call with malformed requests. The status stays 0 when no
 * complete HTTP/1.1 head arrived.
 */
#pragma once
// One HTTP GET over a raw socket on 127.0.0.1, the answer split into its
// status, headers and body; every wait bounded in real time.
#include <cstdlib>
#include <string>

#include "tests/seed/seedlink_client.h"

namespace tremora::test {

struct HttpAnswer {
    int status = 0;
    std::string head;
    std::string body;
    std::string Header(const std::string& name) const {
        std::string lower;
        for (char c : head) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Starting at a line break keeps the name from matching inside a value. Lowercasing keeps
        // the length, so the offset found also holds in head.
        std::string wanted = "\r\n";
        for (char c : name) wanted += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        wanted += ": ";
        size_t at = lower.find(wanted);
        if (at == std::string::npos) return "";
        at += wanted.size();
        // The last header has no line break after it; the length is then huge and substr stops at
        // the end.
        return head.substr(at, head.find("\r\n", at) - at);
    }
};

inline HttpAnswer HttpRequestRaw(uint16_t port, const std::string& request) {
    SeedLinkClient client(port);
    HttpAnswer answer;
    if (!client.connected()) return answer;
    client.Send(request);
    client.WaitClosed(30);
    const std::string& all = client.buffer();
    size_t end = all.find("\r\n\r\n");
    if (all.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos) return answer;
    answer.status = std::atoi(all.c_str() + 9);
    answer.head = all.substr(0, end);
    answer.body = all.substr(end + 4);
    return answer;
}

inline HttpAnswer HttpGet(uint16_t port, const std::string& target) {
    return HttpRequestRaw(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

}  // namespace tremora::test
