#pragma once
// Listening TCP sockets of the station's servers (SeedLink, the web pages):
// an address as the settings write it, "HOST:PORT", "[::1]:PORT"; port 0
// takes a free one.
#include <cstdint>
#include <string>

namespace tremora {

// False when the text is not HOST:PORT with a port of at most 65535.
bool ParseHostPort(const std::string& text, std::string& host, uint16_t& port);
// A non-blocking listening socket on host (an IPv4 or IPv6 address, or
// "localhost"), -1 with the reason. bound is the port it got.
int ListenTcp(const std::string& host, uint16_t port, uint16_t& bound, std::string& error);
// "127.0.0.1:18000", "[::1]:18000".
std::string HostPortText(const std::string& host, uint16_t port);

}  // namespace tremora
