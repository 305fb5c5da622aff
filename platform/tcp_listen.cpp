/*
 * Turns address texts into listening TCP sockets and back into text. ParseHostPort strips the
 * brackets of an IPv6 host, ListenTcp takes that bare form, and HostPortText puts the brackets
 * back.
 */
#include "platform/tcp_listen.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tremora {

bool ParseHostPort(const std::string& text, std::string& host, uint16_t& port) {
    // The last colon separates the port, since an IPv6 host has colons of its own: "[::1]:18000"
    // gives host "::1" and port 18000.
    size_t colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    char* end = nullptr;
    unsigned long p = std::strtoul(text.c_str() + colon + 1, &end, 10);
    // host is already written when the port is refused, so callers must not use it after false.
    if (!end || *end != '\0' || p > 65535 || colon + 1 == text.size()) return false;
    port = static_cast<uint16_t>(p);
    return !host.empty();
}

int ListenTcp(const std::string& host, uint16_t port, uint16_t& bound, std::string& error) {
    sockaddr_storage address{};
    socklen_t length;
    int family;
    // A colon can only mean IPv6 here. inet_pton reads numeric addresses and looks up no names;
    // "localhost" is replaced by the IPv4 loopback address.
    if (host.find(':') != std::string::npos) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&address);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        if (::inet_pton(AF_INET6, host.c_str(), &a->sin6_addr) != 1) {
            error = "\"" + host + "\" is not an IP address";
            return -1;
        }
        length = sizeof *a;
        family = AF_INET6;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&address);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        std::string h = host == "localhost" ? "127.0.0.1" : host;
        if (::inet_pton(AF_INET, h.c_str(), &a->sin_addr) != 1) {
            error = "\"" + host + "\" is not an IP address";
            return -1;
        }
        length = sizeof *a;
        family = AF_INET;
    }
    int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::strerror(errno);
        return -1;
    }
    // Lets a restarted server bind its port while old connections are still in TIME_WAIT.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 64) != 0) {
        // The reason is taken before close, which could change errno.
        error = std::strerror(errno);
        ::close(fd);
        return -1;
    }
    // With port 0 the kernel picks the port at bind, so the real number has to be asked for.
    sockaddr_storage actual{};
    socklen_t actualLength = sizeof actual;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&actual), &actualLength);
    bound = family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&actual)->sin_port)
                              : ntohs(reinterpret_cast<sockaddr_in6*>(&actual)->sin6_port);
    // The caller owns the descriptor and must close it.
    return fd;
}

std::string HostPortText(const std::string& host, uint16_t port) {
    return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

}  // namespace tremora
