/*
 * Sets up a raw pseudo-terminal pair and moves bytes across it. OpenPtyLine enters the slave's
 * path in the settings under the port name; the send and receive calls then work on the master,
 * and PtyWaitDelivered watches the slave.
 */
#include "tests/support/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "core/settings.h"

namespace tremora::test {

PtyLine::~PtyLine() { ClosePtyLine(*this); }

bool OpenPtyLine(PtyLine& line, const std::string& portName) {
    // Lets an open line be opened again without leaking its descriptors.
    ClosePtyLine(line);
    char name[256] = {};
    termios raw{};
    ::cfmakeraw(&raw);
    raw.c_cflag |= CLOCAL | CREAD;
    if (::openpty(&line.master, &line.slave, name, &raw, nullptr) != 0) return false;
    ::fcntl(line.master, F_SETFD, FD_CLOEXEC);
    ::fcntl(line.slave, F_SETFD, FD_CLOEXEC);
    line.slavePath = name;
    line.portName = portName;
    // An empty name opens the pair without a mapping.
    if (!portName.empty()) Settings().serialPorts[portName] = line.slavePath;
    return true;
}

void ClosePtyLine(PtyLine& line) {
    if (line.master >= 0) ::close(line.master);
    if (line.slave >= 0) ::close(line.slave);
    // Makes a second close, such as the destructor's, do nothing.
    line.master = line.slave = -1;
}

bool PtySend(const PtyLine& line, const void* data, size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(line.master, bytes, size);
        // A write may be interrupted or take only part of the bytes, so the loop goes on with the
        // rest.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool PtySend(const PtyLine& line, const std::string& bytes) {
    return PtySend(line, bytes.data(), bytes.size());
}

std::string PtyReceive(const PtyLine& line, size_t maxBytes, int realMs) {
    std::string out;
    int wait = realMs;
    while (out.size() < maxBytes) {
        pollfd fd{line.master, POLLIN, 0};
        if (::poll(&fd, 1, wait) != 1 || !(fd.revents & POLLIN)) break;
        char buffer[4096];
        ssize_t n = ::read(line.master, buffer, std::min(sizeof buffer, maxBytes - out.size()));
        if (n <= 0) break;
        out.append(buffer, static_cast<size_t>(n));
        // After the first bytes, 20 ms of silence ends the reading.
        wait = 20;
    }
    return out;
}

bool PtyWaitDelivered(const PtyLine& line, int realMs) {
    // Only polls, so the bytes stay there for the station to read.
    pollfd fd{line.slave, POLLIN, 0};
    return ::poll(&fd, 1, realMs) == 1 && (fd.revents & POLLIN);
}

}  // namespace tremora::test
